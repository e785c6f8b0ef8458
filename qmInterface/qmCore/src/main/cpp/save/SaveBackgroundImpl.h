#pragma once
// The worker of SaveBackground: the job queue and the save step.
#include "CoreNodeTree.h"
#include "FileFormatProperties.h"
#include "QMBaseImpl.h"
#include "SaveInterface.h"
#include "WorkerWake.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quelmar {

/// One queued save.
struct SaveJob {
  std::string saveName;
  FileFormatProperties properties;
  CoreNodeTree data;  ///< owns its nodes
  std::string moduleName;
  std::string deviceType;
};

namespace impl {

class SaveBackgroundImpl : public QMBaseImpl {
 public:
  /// Jobs waiting beyond which a save in mode 2 drops the oldest.
  static constexpr std::size_t kAutosaveQueueLimit = 20;

  SaveBackgroundImpl(const std::string& threadName, ThreadExceptionSlot* exceptionSlot,
                     const std::string& sessionFolder, SaveFormatWriters writers);
  ~SaveBackgroundImpl() override;

  void onThreadStart() override {}
  /// One save step; pauses up to 10 ms when nothing is left to do (a queued job ends
  /// the pause).
  void run() override;
  /// Requests the stop and ends the idle pause.
  void stop() override;
  /// Writes the jobs still queued, so that a stop loses no data.
  void onThreadExit() override;

  uint64_t queueSave(CoreNodeTree& tree, const std::string& saveName, const FileFormatProperties& properties);
  uint64_t queueResult(const CoreNodeTree& tree, const std::string& saveName, const FileFormatProperties& properties,
                       const std::string& moduleName, const std::string& deviceType);
  uint64_t pendingCount();
  /// The failure text of the last failed job since the previous call; empty when none.
  std::string takeFailure();
  /// See ModuleSaveQueue::setDoneListener.
  void setDoneListener(std::function<void()> listener);
  /// Takes the oldest job and writes it (errors logged); returns the jobs left
  /// after it was taken (0 when there was none).
  uint64_t saveNext();

  /// The dispatcher, for the saver's thread only (tests may set it up before the start).
  SaveInterface& saveInterface() { return m_saveInterface; }

 private:
  /// Writes the job; the failure text, empty when it was written.
  std::string saveJob(SaveJob& job);

  std::string m_sessionFolder;
  std::mutex m_mutex;
  std::deque<SaveJob> m_jobs;  // guarded by m_mutex
  uint64_t m_pending = 0;      // guarded by m_mutex
  std::string m_failure;       // guarded by m_mutex
  WorkerWake m_wake;           // a queued job ends the idle pause
  // Held around each call, so that a listener removed is never called afterwards.
  std::mutex m_listenerMutex;
  std::function<void()> m_doneListener;  // guarded by m_listenerMutex
  SaveInterface m_saveInterface;  // saver thread only
};

}  // namespace impl
}  // namespace quelmar
