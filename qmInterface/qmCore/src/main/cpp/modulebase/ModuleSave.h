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

/// A member of the module implementation, used on the module's worker thread (save
/// operations and on-change actions) and on the saver's thread, which calls
/// checkSaveDone as soon as a file is closed. It writes save/save directly under the
/// parameter mutex; the request and idle state are guarded by its own mutex.
/// Saved results are not copied: the saver shares the result's chunks (see
/// shareNodeTree), so the module must not write into a chunk of a result it saved
/// but its newest ones, and those only when the save was told the result may grow.
class ModuleSave {
 public:
  /// Declares save/fileformat, save/directory (bound to directory), save/filename
  /// (starting as defaultFileName), save/csvseparator, save/csvlocale, save/save and
  /// save/saveonread in the registry, and has the saver call checkSaveDone after each
  /// job. directory, the registry and resetStateIfRunning (resets the module unless it
  /// has finished) must outlive the group.
  ModuleSave(std::shared_ptr<ModuleSaveQueue> saver, ModuleParamRegistry& params, std::string& directory,
             const std::string& defaultFileName, std::function<void()> resetStateIfRunning);
  /// Detaches from the saver, waiting for a checkSaveDone it is running.
  ~ModuleSave();
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  /// Every worker pass: queues the result when a save was requested (a result without
  /// data also keeps "Nothing to save: ..." for the user), then checkSaveDone. The job
  /// shares the result's chunks; each node's newest one is copied unless settled (the
  /// worker writes into none of the result's chunks: a finished module).
  void saveIfRequested(const CoreNodeTree& result, bool settled = false);
  /// Before a read takes the result: queues it when save/saveonread is on (chunks
  /// shared as by saveIfRequested).
  void saveOnRead(const CoreNodeTree& result, bool settled = false);
  /// Finished results of the module kinds: queued in autosave modes (2, 3) or when no
  /// save is outstanding, into the module's directory; dropped otherwise.
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second);
  /// Resets save/save to 0 once the saver has nothing pending and no save request waits
  /// to be queued, after keeping the failure of a save that failed in the registry
  /// (ModuleParamRegistry::keepSaveFailure). Worker or saver thread.
  void checkSaveDone();

  bool saveRequested() const;
  bool saveIdle() const;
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
  /// Queues a job sharing result's chunks; under m_stateMutex.
  void queueShared(const CoreNodeTree& result, bool settled);

  std::shared_ptr<ModuleSaveQueue> m_saver;
  ModuleParamRegistry& m_params;  // keeps the save failures for the user
  std::recursive_mutex& m_paramMutex;
  std::string& m_directory;
  std::function<void()> m_resetStateIfRunning;
  // Taken before the parameter mutex and the saver's own; the saver's thread holds its
  // listener mutex around checkSaveDone.
  mutable std::mutex m_stateMutex;
  bool m_saveRequested = false;  // guarded by m_stateMutex
  bool m_saveIdle = true;        // guarded by m_stateMutex
  uint64_t m_userSets = 0;       // stores of save/save; guarded by the parameter mutex
  uint64_t m_seenUserSets = 0;   // of them, those onSaveChange took; guarded by both mutexes
  bool m_saveOnReadEnabled = false;
  int64_t m_fileFormat = 0;
  std::string m_fileName;
  std::string m_csvSeparator = ";";
  std::string m_csvLocale = "C";
  CoreNodeTree m_pendingResult;  // guarded by m_stateMutex
};

}  // namespace quelmar
