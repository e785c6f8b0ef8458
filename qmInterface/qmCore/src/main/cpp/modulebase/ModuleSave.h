#pragma once
// The save parameter group of modules with results to save: seven parameters under
// "save/" and the hand-over of result trees to the module's background saver.
#include "CoreNodeTree.h"
#include "FileFormatProperties.h"
#include "ModuleSaveQueue.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quelmar {

class ModuleParamRegistry;

/// A member of the module implementation, used only on the module's worker thread
/// (save operations and on-change actions). It writes save/save directly under the
/// parameter mutex, and holds the module's error mutex while it resets it.
class ModuleSave {
 public:
  /// Declares save/fileformat, save/directory (bound to directory), save/filename
  /// (starting as defaultFileName), save/csvseparator, save/csvlocale, save/save and
  /// save/saveonread in the registry. directory, errorMutex, the registry and
  /// resetStateIfRunning (resets the module unless it has finished) must outlive the group.
  ModuleSave(std::shared_ptr<ModuleSaveQueue> saver, ModuleParamRegistry& params, std::mutex& errorMutex,
             std::string& directory, const std::string& defaultFileName, std::function<void()> resetStateIfRunning);
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  /// Every worker pass: queues the result when a save was requested (a result without
  /// data also keeps "Nothing to save: ..." for the user), then checkSaveDone.
  void saveIfRequested(const CoreNodeTree& result);
  /// Before a read takes the result: queues it when save/saveonread is on.
  void saveOnRead(const CoreNodeTree& result);
  /// Finished results of the module kinds: queued in autosave modes (2, 3) or when no
  /// save is outstanding, into the module's directory; dropped otherwise.
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second);
  /// Resets save/save to 0 once the saver has nothing pending, after keeping the failure
  /// of a save that failed in the registry (ModuleParamRegistry::keepSaveFailure).
  void checkSaveDone();

  bool saveRequested() const { return m_saveRequested; }
  bool saveIdle() const { return m_saveIdle; }
  const std::string& fileName() const { return m_fileName; }

  std::shared_ptr<ModuleParamInt> fileFormatParam;
  std::shared_ptr<ModuleParamString> directoryParam;
  std::shared_ptr<ModuleParamString> fileNameParam;
  std::shared_ptr<ModuleParamString> csvSeparatorParam;
  std::shared_ptr<ModuleParamString> csvLocaleParam;
  std::shared_ptr<ModuleParamInt> saveParam;
  std::shared_ptr<ModuleParamInt> saveOnReadParam;

 private:
  void onSaveChange();
  void onFileNameChange();
  void writeSaveDirectly(int64_t value);
  FileFormatProperties currentProperties() const;

  std::shared_ptr<ModuleSaveQueue> m_saver;
  ModuleParamRegistry& m_params;  // keeps the save failures for the user
  std::recursive_mutex& m_paramMutex;
  std::mutex& m_errorMutex;
  std::string& m_directory;
  std::function<void()> m_resetStateIfRunning;
  bool m_saveRequested = false;
  bool m_saveIdle = true;
  bool m_saveOnReadEnabled = false;
  int64_t m_fileFormat = 0;
  std::string m_fileName;
  std::string m_csvSeparator = ";";
  std::string m_csvLocale = "C";
  CoreNodeTree m_pendingResult;
};

}  // namespace quelmar
