#pragma once
// The recorder's implementation: buffers every polled node, keeps one trigger per node
// and once per buffer period cuts segments (or grid rows) around the trigger events.
#include "CoreBaseImpl.h"
#include "QMAPIVersion.h"
#include "RecorderParams.h"
#include "RecorderRecording.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace quelmar {

class ChildExceptionSlot;
class LogThrottle;
class ModuleSave;
class SaveBackground;
class TimeTracker;
struct QMEvent;

namespace impl {

/// Threads: everything runs on the module's worker thread except the API slots trigger,
/// progress, hasNewData, readSpecifics and save, which touch only atomics, the read
/// hand-over (transfer mutex) and the framework's queued sets.
class RecorderModuleImpl : public CoreBaseImpl, public RecorderParams {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  RecorderModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                     const std::string& directory, const std::string& sessionName, double duration, int32_t flags);
  ~RecorderModuleImpl() override;

  /// The module's own connection: worker thread (tests while the worker is idle).
  using CoreBaseImpl::connection;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  /// API thread: one forced trigger, served by the next running pass.
  void trigger() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  /// The "finish" grant: a continuous recording moves its running period into the
  /// result, so that the finished result is whole.
  void onFinish() override;
  /// A restart of a running measurement keeps what the buffers and the event queue hold;
  /// a run started after the last one ended begins without them (they are the ended run's).
  void resetState() override;
  /// Started before its nodes are subscribed it waits for them (each subscription restarts
  /// it); an execute with none says so in the log.
  UnsubscribedExecute unsubscribedExecute() const override { return UnsubscribedExecute::Warned; }
  void save(const std::string& filename) override;
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second) override;

 protected:
  void restartIfRunning() override;
  void readDevice() override;
  void bufferPeriodChanged() override;
  void dropPendingTriggerEvents() override;
  void requestForcedTrigger() override;

 private:
  /// Drives the worker steps of a module whose worker never runs; defined by the tests.
  friend struct RecorderTestAccess;
  using Clock = std::chrono::steady_clock;

  // Run loop (RecorderRunLoop.cpp).
  void clearHistoryIfRequested();
  void idlePass();
  /// The running pass's handling of the polled event.
  void intakeEvent();
  bool takeIntoInputNode(const std::string& path);
  void addNode(const std::string& path, uint32_t valueType, bool append);
  void applyTimestampRule(qmNode& node);
  void feedTrigger(const std::string& path);
  void handBackFoundLevel(qmTrigger& trigger);
  void queueForcedTrigger();
  void runFrameClock();
  void markTriggered();
  /// What a period step reads of the module besides the recording state.
  RecorderPeriodContext periodContext();
  void runPeriodStepIfDue(bool polledNothing);
  void startNextPeriod();
  void serveSaveAndRead();
  void publishProgress();

  QMAPIVersion_enum m_apiLevel;
  std::shared_ptr<QMEvent> m_event;  // worker thread; filled by every poll
  RecorderRecording m_recording;     // worker thread, but for its atomics
  CoreNodeTree m_transfer;           // guarded by m_transferMutex
  std::set<std::string> m_ignoredPaths;  // worker thread: value types without an input node, warned about once
  std::atomic<bool> m_forceTriggerRequest{false};  // set by API threads, taken by the worker
  bool m_inputsAligned = false;
  bool m_triggeredState = false;
  bool m_frameClockStarted = false;
  uint64_t m_lastFrameTimestamp = 0;
  uint64_t m_framePeriod = 0;
  Clock::time_point m_now;
  Clock::time_point m_periodStart;
  Clock::time_point m_periodDeadline;
  // What progress reads of the settings, mirrored by the worker.
  std::atomic<uint64_t> m_progressRows{1};
  std::atomic<uint64_t> m_progressCount{1};
  std::atomic<bool> m_progressEndless{false};
  std::shared_ptr<TimeTracker> m_clock;    // worker thread, for the throttled warnings
  std::unique_ptr<LogThrottle> m_throttle;  // worker thread
  std::shared_ptr<SaveBackground> m_saver;  // shared with the module's children (its saver thread)
  std::unique_ptr<ModuleSave> m_save;       // worker thread
};

}  // namespace impl
}  // namespace quelmar
