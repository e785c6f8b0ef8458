#pragma once
// The data acquisition module's implementation: buffers every subscribed node, feeds
// the trigger source's events through its trigger, cuts a segment around each trigger
// event once per buffer period, hands the segments through the FFT worker to the grid
// output, and returns the grids through the read hand-over.
#include "CoreBaseImpl.h"
#include "DataAcquisitionGrid.h"
#include "DataAcquisitionParams.h"
#include "DataAcquisitionSpectrumSettings.h"
#include "QMAPIVersion.h"
#include "TriggerEvent.h"
#include "qmTrigger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class FFTCalc;
class LogThrottle;
class ModuleSave;
class SaveBackground;
class TimeTracker;
struct QMEvent;

namespace impl {

class MetaDataQueues;

/// Threads: everything runs on the module's worker thread except the API slots trigger,
/// progress, hasNewData, readSpecifics and save, which touch only atomics, the read
/// hand-over (transfer mutex) and the framework's queued sets.
class DataAcquisitionModuleImpl : public CoreBaseImpl, public DataAcquisitionParams {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  DataAcquisitionModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                            const std::string& directory, const std::string& sessionName);
  ~DataAcquisitionModuleImpl() override;

  using CoreBaseImpl::connection;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  /// API thread: one forced trigger, served by the next running pass.
  void trigger() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  /// The "finish" grant: completes the result of a running measurement
  /// (completeMeasurement), then drops the trigger source's subscription.
  void onFinish() override;
  SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode) override;
  void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode) override;
  void resetState() override;
  /// Started before its nodes are subscribed it waits for them (each subscription restarts
  /// it); an execute with none says so in the log.
  UnsubscribedExecute unsubscribedExecute() const override { return UnsubscribedExecute::Warned; }
  void save(const std::string& filename) override;
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second) override;

 protected:
  void restartIfRunning() override;
  /// "enable" 0 ends a running measurement as finish does, its result completed.
  void setFinishedFlag(bool finished) override;
  void readDevice() override;
  void applyAutoBandwidth() override;
  void applyBufferCount() override;
  void bufferPeriodChanged() override;
  void restartFrameClock() override;
  void requestForcedTrigger() override;

 private:
  /// Drives the worker steps of a module whose worker never runs; defined by the tests.
  friend struct DataAcquisitionTestAccess;
  using Clock = std::chrono::steady_clock;
  using InputTree = std::map<std::string, qmNode::Ptr_t>;
  using TriggerMap = std::map<std::string, qmTrigger::Ptr_t>;

  // Run loop (DataAcquisitionRunLoop.cpp).
  void clearHistoryIfRequested();
  void idlePass();
  void runGridOutput();
  GridOutputSettings gridOutputSettings() const;
  bool lookupGridSignals(const std::string& nodePath, std::vector<GridSignal>& signals);
  /// What a read leaves of a node of the output (serveSaveAndRead), and what it resets.
  ReadKeep keptAfterRead(const qmNode& node) const;
  void resetAfterRead();
  void publishProgress();

  // Hooks (DataAcquisitionModuleHooks.cpp).
  void transferTriggerSettings();
  void addLowpassEntry();
  void readDemodSettings(const std::string& device, std::size_t demod);
  void forceDemodulatorRates();
  void adjustColumnsForSpectra();
  std::string lowpassPath() const;

  // Engine (DataAcquisitionModuleEngine.cpp).
  void recordData();
  void intakeEvent(const std::string& path);
  bool addNode(const std::string& path, uint32_t valueType, bool append);
  void applyTimestampRule(qmNode& node);
  void watchModuleNode(const std::string& path);
  void onRateUpdate(const std::string& path, const std::string& device, const std::string& indexText);
  void onFilterUpdate(const std::string& path, const std::string& device, const std::string& indexText, bool order);
  void feedTrigger(const std::string& path);
  void handBackFoundLevel(qmTrigger& trigger);
  bool warnUnknownTypeOnce(const std::string& path, uint32_t valueType);

  // Trigger and segment step (DataAcquisitionModuleSegments.cpp).
  void processTriggers();
  /// The work of a buffer period: segments of the ready events; with heldWhole also of
  /// the events whose frames the input buffers hold whole (the last step of a finish).
  void periodStep(bool heldWhole);
  /// The smallest of(node) over the input nodes of streams (not the low-pass node, not a
  /// node without chunks); false when there is none.
  bool smallestOverStreams(const std::function<uint64_t(const qmNode&)>& of, uint64_t& smallest) const;
  /// The data time up to which every stream's input node holds its samples; 0 without one.
  uint64_t inputsHeldUpTo() const;
  /// A measurement the user ends (finish, "enable" 0) gets what it took in: a last
  /// period step cuts every event whose frame the buffers hold whole, the FFT worker
  /// passes every queued segment on, and the grid output writes them. Only once per
  /// run: a measurement that ended by its count, or was completed, keeps its result.
  void completeMeasurement();
  void runFrameClock();
  /// Drops the frame events made so far and has the frame clock start again.
  void restartFrameClockAfresh();
  bool periodStepDue();
  void copyLowpassSamples();
  void checkSampleSpacing();
  void makeSegments(std::size_t count, bool previewPass, uint64_t limit);
  void makeSegment(const TriggerEvent& event, bool previewPass, uint64_t limit);
  void endPeriod();

  QMAPIVersion_enum m_apiLevel;
  std::shared_ptr<QMEvent> m_event;  // worker thread; filled by every poll
  InputTree m_inputTree;             // worker thread
  CoreNodeTree m_transfer;           // guarded by m_transferMutex
  TriggerMap m_triggerMap;           // worker thread
  TriggerEventQueue m_triggerEvents;  // worker thread
  std::shared_ptr<TimeTracker> m_timeTracker;  // worker thread
  std::shared_ptr<MetaDataQueues> m_queues;    // shared with the FFT worker
  DataAcquisitionGrid m_grid;                   // worker thread; holds the output tree
  Clock::time_point m_now;
  Clock::time_point m_periodStart;
  Clock::time_point m_periodDeadline;
  std::atomic<bool> m_forceTriggerRequest{false};  // set by API threads and reactions, taken by the worker
  uint64_t m_lastDataTimestamp = 1;
  /// m_lastDataTimestamp has come from data since the last resetState; worker thread.
  bool m_dataSinceReset = false;
  uint64_t m_ringPosition = 0;
  std::vector<uint64_t> m_ringTimestamps;
  bool m_triggeredState = false;
  bool m_continuousStarted = false;
  uint64_t m_continuousStart = 0;
  uint64_t m_continuousSpan = 0;
  bool m_transferringSettings = false;
  /// A run has started whose result no end has completed yet; worker thread.
  bool m_runOpen = false;
  DAQDemodSettingsMap m_demodInfos;  // worker thread
  double m_loadFactor = 1.0;
  std::set<std::string> m_unknownTypePaths;  // worker thread: warned about once
  std::unique_ptr<LogThrottle> m_throttle;   // worker thread
  // What progress and hasNewData read, mirrored by the worker once per pass.
  std::atomic<uint64_t> m_progressSegments{0};
  std::atomic<double> m_progressFill{0.0};
  std::atomic<uint64_t> m_progressDone{0};
  std::atomic<uint64_t> m_progressCells{1};
  std::atomic<uint64_t> m_progressCount{1};
  std::atomic<bool> m_progressEndless{false};
  std::atomic<uint64_t> m_lastSegmentTimestamp{0};
  std::shared_ptr<FFTCalc> m_fftCalc;       // child thread
  std::shared_ptr<SaveBackground> m_saver;  // shared with the module's children (its saver thread)
  std::unique_ptr<ModuleSave> m_save;       // worker thread
};

/// (cells filled + fill of the current row) / cells, and over count grids unless endless;
/// at most 1.
double dataAcquisitionProgress(uint64_t segments, double rowFill, uint64_t cells, uint64_t gridsDone,
                               uint64_t count, bool endless);

}  // namespace impl
}  // namespace quelmar
