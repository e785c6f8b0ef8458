#pragma once
// The device settings module's implementation: seven parameters, and the commands
// "read", "save" and "load", each run once per execute on the worker thread.
#include "CoreBaseImpl.h"
#include "CoreNodeTree.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleParamInt;
class ModuleParamString;

namespace impl {

/// Threads: the commands, the on-change actions, resetState and the end of an
/// operation run on the worker thread; readSpecifics, progress and hasNewData on the
/// API thread. The result tree is the worker's while a command runs (finished flag
/// clear) and is handed out only while the flag is set, under errorMutex.
class DeviceSettingsSaveImpl : public CoreBaseImpl {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  /// Throws QMException when the user's home folder is unknown.
  DeviceSettingsSaveImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                         const std::string& directory, const std::string& sessionName);
  ~DeviceSettingsSaveImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override { return 0.0; }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  /// Refuses an empty device list (QMAPIException), then clears "finished".
  void resetState() override;

  /// The file that "save" writes and "load" reads (worker thread).
  const std::string& fullFilePath() const { return m_fullFilePath; }
  /// Operations completed so far, failed and unknown commands included.
  uint64_t completedCount() const { return m_completedCount.load(); }

 private:
  friend struct DeviceSettingsTestAccess;

  void onChangeDevice();
  void onChangeFilename();
  std::vector<std::string> deviceIds() const;
  void readSettings(const std::vector<std::string>& ids);
  void saveSettings(const std::vector<std::string>& ids);
  void loadSettings(const std::vector<std::string>& ids);
  /// A command other than the three (the empty one aside): "errortext" names it and the
  /// three, and errorOrException reports it; nothing is read, written or loaded.
  void reportUnknownCommand();
  /// Under errorMutex: sets the finished flag, counts the operation, "finished" = 1.
  void endOfOperation();
  void setErrorText(const std::string& text);
  /// "errortext" = message + "." and, on a line of its own, the exception's message;
  /// then errorOrException(message + ": " + report).
  void reportError(const std::string& message, const std::exception& error);
  /// By "throwonerror": 0 logs text, 1 throws QMAPIException with it, 2 does nothing.
  void errorOrException(const std::string& text);

  std::string m_device;      // bound to "device"; worker thread
  CoreNodeTree m_results;    // worker thread while a command runs; else guarded by errorMutex
  std::string m_folder;      // bound to "path"; worker thread
  std::string m_fileName = "settings";  // bound to "filename"; worker thread
  std::string m_command;     // bound to "command"; worker thread
  std::string m_fullFilePath;  // worker thread (and construction)
  std::shared_ptr<ModuleParamString> m_deviceParam;
  std::shared_ptr<ModuleParamInt> m_finishedParam;
  std::shared_ptr<ModuleParamString> m_pathParam;
  std::shared_ptr<ModuleParamString> m_filenameParam;
  std::shared_ptr<ModuleParamString> m_commandParam;
  std::shared_ptr<ModuleParamInt> m_throwOnErrorParam;
  std::shared_ptr<ModuleParamString> m_errorTextParam;
  std::atomic<uint64_t> m_completedCount{0};
};

}  // namespace impl
}  // namespace quelmar
