#pragma once
// The module side's view of a background saver: modules queue result trees, the
// saver writes them on its own thread.
#include "CoreNodeTree.h"
#include "FileFormatProperties.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quelmar {

/// What the group needs of the module's background saver (its jobs are written in
/// order on the saver's own thread; the queue operations lock the saver's own mutex).
class ModuleSaveQueue {
 public:
  virtual ~ModuleSaveQueue() = default;
  /// Queues a job taking the chunks of result; returns the number of queued jobs.
  virtual uint64_t queueSave(CoreNodeTree& result, const std::string& fileName,
                             const FileFormatProperties& properties) = 0;
  /// Queues a job with a copy of result and the two texts; returns the number of queued jobs.
  virtual uint64_t queueResult(const CoreNodeTree& result, const std::string& fileName,
                               const FileFormatProperties& properties, const std::string& first,
                               const std::string& second) = 0;
  /// Jobs queued or being written.
  virtual uint64_t pendingCount() = 0;
  /// The failure of the last save that failed since the previous call ("Could not write
  /// '<path>': <reason>"), empty when none did.
  virtual std::string takeFailure() { return std::string(); }
  /// Called on the saver's thread after each job, once it no longer counts as pending
  /// (its file closed, or its failure kept for takeFailure), with no lock of the queue
  /// held; null removes it. Replacing it waits for a call in progress. None by default.
  virtual void setDoneListener(std::function<void()> /*listener*/) {}
};

}  // namespace quelmar
