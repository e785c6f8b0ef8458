#pragma once
// The background saver of a module: a worker thread that writes the module's queued
// save jobs, oldest first, through its save dispatcher.
#include "CoreNodeTree.h"
#include "FileFormatProperties.h"
#include "ModuleSaveQueue.h"
#include "QMBase.h"
#include "SaveFormatWriters.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

class ThreadExceptionSlot;
namespace impl {
class SaveBackgroundImpl;
}

/// Thread names of the modules' savers.
constexpr const char* kSaveThreadSWTrigger = "SaveBackgroundSWTrigger";
constexpr const char* kSaveThreadScope = "SaveBackgroundScope";
constexpr const char* kSaveThreadSweeper = "SaveBackgroundSweeper";
constexpr const char* kSaveThreadSpectrum = "SaveBackgroundSpectrum";

/// Facade of the saver. The owning module attaches it as a child of its worker
/// (addChild starts the thread); queueSave, queueResult and pendingCount may be
/// called from any thread. Save errors are logged on the saver's thread and kept for
/// takeFailure. Jobs still queued when the thread ends are written before it
/// ends; jobs that never reach a thread are reported as discarded.
class SaveBackground : public QMBase, public ModuleSaveQueue {
 public:
  SaveBackground(const std::string& threadName, ThreadExceptionSlot* exceptionSlot, const std::string& sessionFolder,
                 SaveFormatWriters writers = defaultSaveFormatWriters());

  void onThreadStart() override;
  void run() override;

  /// Moves the chunks of tree into a new job (the tree keeps its paths, empty nodes).
  uint64_t queueSave(CoreNodeTree& tree, const std::string& saveName,
                     const FileFormatProperties& properties) override;
  /// Copies tree into a new job; in save mode 2 with more than 20 jobs waiting the
  /// oldest waiting job is dropped first.
  uint64_t queueResult(const CoreNodeTree& tree, const std::string& saveName, const FileFormatProperties& properties,
                       const std::string& moduleName, const std::string& deviceType) override;
  /// Jobs queued or being written.
  uint64_t pendingCount() override;
  std::string takeFailure() override;
  void setDoneListener(std::function<void()> listener) override;

  std::shared_ptr<impl::SaveBackgroundImpl> saver() const;
};

}  // namespace quelmar
