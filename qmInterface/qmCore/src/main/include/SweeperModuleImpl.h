#pragma once
// The sweeper's implementation: steps one node of one or more devices through a grid,
// waits at every point until the demodulators have settled, averages every subscribed
// signal there and publishes one result wave per signal.
#include "CoreBaseImpl.h"
#include "Placeholders.h"
#include "SweeperParams.h"
#include "SweeperPlan.h"
#include "SweeperTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
struct CoreSweeperWave;
class EventStatisticsBase;
class ModuleSave;
class SaveBackground;
struct QMEvent;

namespace impl {

/// The message of an event whose value type has no statistics kind.
constexpr const char* kUnknownEventType = "Unknown event type.";

/// Threads: everything runs on the module's worker thread except the API slots
/// progress, hasNewData, readSpecifics and save, which touch only the read hand-over
/// (transfer mutex), the results mutex (finished state), the progress mutex and atomics.
/// The public state below is worker-thread data; tests read it while the worker is
/// idle or not started.
class SweeperModuleImpl : public CoreBaseImpl, public SweeperParams {
 public:
  using StatsMap = std::map<std::string, std::shared_ptr<EventStatisticsBase>>;
  using StatsIter_t = StatsMap::iterator;
  using Clock = std::chrono::steady_clock;

  /// Connects (failures propagate) and declares the parameters; starts no thread.
  SweeperModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                    const std::string& directory, const std::string& sessionName);
  ~SweeperModuleImpl() override;

  // The sweep's start and stop values, not the thread base's operations.
  using SweeperParams::start;
  using SweeperParams::stop;
  using CoreBaseImpl::checkTimestampChange;
  /// The module's own connection: worker thread (tests while the worker is idle).
  using CoreBaseImpl::connection;

  /// Test seam: the priority the worker thread gives itself (real-time by default;
  /// normal whenever the environment variable QM_TEST_NORMAL_PRIORITY is set non-empty).
  static void setWorkerPriorityForTest(QMPriority priority);

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode) override;
  void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode) override;
  void resetState() override;
  void save(const std::string& filename) override;
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second) override;

  // --- Device list and subscriptions ---
  void onChangeDeviceList();
  /// The device ids of `device`, trimmed; throws QMAPIException for an ill-formed list.
  std::vector<std::string> checkDeviceList() const;
  /// The largest, over the devices, of the shortest time constant demodulator demod accepts.
  double probeMinTimeConstant(uint64_t demod);
  /// Index in devices of the device with this id (any case); devices.size() when none.
  std::size_t findDevice(const std::string& id) const;

  // --- Statistics list and device helpers ---
  bool updateStatsList(const std::string& path, StatsIter_t& entry);
  void enableImpedanceAutoSuppress(SweepDevice& device, uint64_t timestamp);
  void restartAwgSweep();

  // --- Device writes and point confirmation ---
  void setDoubleOnAllDevices(const std::string& relativePath, double value);
  void syncSetDoubleOnAllDevices(const std::string& relativePath, double value);
  void asyncSetDoubleOnAllDevices(const std::string& relativePath, double value);
  void setIntOnAllDevices(const std::string& relativePath, uint64_t value);
  void asyncSetIntOnAllDevices(const std::string& relativePath, int64_t value);
  void rearmImpedanceAutorange();
  bool confirmGridPoint(const QMEvent& event, uint64_t channelIndex, SweepDevice& device, double gridValue);

  // --- Frequency change and AWG triggers ---
  bool checkFrequencyChange(const QMEvent& event, uint64_t index, SweepDevice& device, double frequency);
  bool armPointsFromTriggers(double timeBase);
  [[noreturn]] static void throwStructValueMissing();

  // --- Results ---
  void addResultPoint(const std::string& path, uint64_t gridIndex, StatsIter_t stats);
  static void unwrapSignalPhase(CoreSweeperWave& wave, const std::string& name);
  /// The new-data check: refreshes remainingtime every eleventh call.
  bool checkTimestampChange(uint64_t& lastSeen);

  using Findings = SweepFindings;


  // --- Worker state ---
  std::vector<SweepDevice> devices;
  std::unique_ptr<QMEvent> eventBuffer;
  uint64_t eventSampleIndex = 0;
  CoreNodeTree results;          // worker; finished-state reads under m_resultsMutex
  CoreNodeTree transferResults;  // guarded by the transfer mutex
  StatsMap statsMap;
  double appliedTimeConstant;
  std::vector<double> grid;
  std::vector<double> bandwidths;
  std::vector<double> timeConstants;
  std::vector<double> settlingTimes;
  std::vector<uint8_t> sincPerPoint;
  std::vector<double> effectiveTimeConstants;
  std::vector<uint64_t> pointOrder;
  std::vector<uint64_t> setTimestamps;
  std::vector<uint64_t> nextTimestamps;
  std::vector<uint8_t> pointSkipped;
  uint64_t lastDemodTimestamp = 0;
  uint64_t armedPointCount = 0;
  uint32_t lastTriggerBits = 0;
  uint64_t lastTriggerTimestamp = 0;
  uint64_t filterOrder = 1;
  uint64_t loopIndex = 0;
  double deviceGridValue = 0;
  bool gridEventSeen = false;
  double gridEventValue = 0;
  uint64_t gridOscIndex = 0;
  uint64_t currentPoint = 0;
  bool sincActive = false;
  bool logAutoBandwidth = false;
  bool impAutoRangeUsed = false;
  bool impAutoRangeOn = false;
  bool impTwoTerminal = false;
  bool impCurrentInputsDirect = true;
  bool impVoltageInputsDirect = true;
  std::vector<std::pair<double, double>> frequencyLimits;
  int32_t sweepState = SWEEP_STATE_NEXT;
  double pointOverhead = 0;
  double estimatedSweepTime;
  Findings findings;

  // Read by API threads.
  std::atomic<uint64_t> stepIndex{0};
  std::atomic<uint64_t> pointCount{0};
  std::atomic<uint64_t> resultTimestamp{0};

  // The remaining-time group, written by the worker and by the new-data check.
  struct RemainingTime {
    double remaining;
    double factor = 1.0;
    uint64_t pollCount = 0;
    Clock::time_point sweepStart{};
    Clock::time_point lastUpdate{};
  };
  RemainingTime remainingTimeState() const;

 protected:
  void restartIfRunning() override;
  void rebuildDeviceList() override;

 private:
  // Run loop (SweeperRunLoop.cpp).
  void clearResultHistory();
  void pollAndHandleEvent();
  void handleStatisticsEvent(const std::string& path, StatsIter_t entry);
  bool chooseNextPoint();
  void setUpPoint(const EventStatisticsBase& stats, SweepDevice& device);
  void setUpImpedanceRanges();
  void applyPointSettings();
  int32_t setGridValue();
  void handleEcho(const std::string& path, StatsIter_t entry, SweepDevice& device);
  void settlePoints(const std::string& path, StatsIter_t entry, SweepDevice& device);
  uint64_t samplesNeeded(const EventStatisticsBase& stats, const SweepDevice& device) const;
  bool countsTowardSteps(const EventStatisticsBase& stats) const;
  void advanceSteps(const std::string& path, const EventStatisticsBase& stats, SweepDevice& device);
  void endSweep();
  void handleGridFeedback(const std::string& path);
  void publishRemainingTime();
  void serveSaveAndRead();
  void grantRead();
  bool ignoreUnknownEvent(const std::string& path, const std::exception& error);

  // Preparation (SweeperPreparation.cpp, SweeperBandwidth.cpp).
  void checkParameters() const;
  void discoverChannels();
  void subscribeGridNode();
  void relateSignals();
  void relateImpedanceChannels(SweepDevice& device);
  void decideSetMode();
  void chooseFilterOrder();
  void controlBandwidth();
  void controlFastBandwidth();
  void readManualBandwidth();
  void setSynchronousBandwidth();
  void summariseDemodulators();
  void scanBoxcars();
  double sincPeriodOfSynchronousMode();
  void buildPlan();
  void readImpedanceAutoRange();
  void readFrequencyLimits();
  void prepareDevices();
  void trimResultHistory();
  void discoverSynchronousSignals();
  void startTimeEstimate();

  // Device writes.
  std::string devicePath(const SweepDevice& device, const std::string& relativePath) const;
  SweepDevice& deviceOf(const EventStatisticsBase& stats);

  std::shared_ptr<SaveBackground> m_saver;
  std::unique_ptr<ModuleSave> m_save;
  SweepDevice m_fallbackDevice;          // stands in for a device index out of range
  std::set<std::string> m_ignoredPaths;  // paths of events without a statistics kind
  std::mutex m_resultsMutex;             // guards results in the finished state
  mutable std::mutex m_progressMutex;    // guards m_remaining
  RemainingTime m_remaining;
};

/// The device family of a device: its "features/devtype" text's family.
DeviceFamily_enum readDeviceType(CoreConnection& connection, const std::string& deviceId);

/// The placeholder list ("$name$", decimal value), to fill numbered node paths.
PlaceholderList makeNumberPlaceholder(const std::string& name, uint64_t value);
void setNumberVariable(PlaceholderList& list, const std::string& name, uint64_t value);

}  // namespace impl
}  // namespace quelmar
