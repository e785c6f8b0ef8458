#pragma once
// The sweeper's implementation: steps one node of one or more devices through a grid,
// waits at every point until the demodulators have settled, averages every subscribed
// signal there and publishes one result wave per signal.
#include "CoreBaseImpl.h"
#include "SweeperParams.h"
#include "SweeperRemainingTime.h"
#include "SweeperTypes.h"
#include "SweeperWorkerState.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
struct ChunkHeader;
struct CoreSweeperWave;
class ModuleSave;
class SaveBackground;
enum SweepResultType_enum : uint8_t;

namespace impl {

/// Threads: everything runs on the module's worker thread except the API slots
/// progress, hasNewData, readSpecifics and save, which touch only the read hand-over
/// (transfer mutex), the finished-state results (their mutex), the remaining time
/// (its own mutex) and the progress atomics. The worker state is private, grouped in
/// the records of SweeperWorkerState.h; tests read it through inspect().
class SweeperModuleImpl : public CoreBaseImpl, public SweeperParams {
 public:
  using StatsIter_t = StatsMap::iterator;

  /// Connects (failures propagate) and declares the parameters; starts no thread.
  SweeperModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                    const std::string& directory, const std::string& sessionName);
  ~SweeperModuleImpl() override;

  // The sweep's start and stop values, not the thread base's operations.
  using SweeperParams::start;
  using SweeperParams::stop;
  /// The module's own connection: worker thread (tests while the worker is idle).
  using CoreBaseImpl::connection;

  /// Test seam: the priority the worker thread gives itself (real-time by default;
  /// normal whenever the environment variable QM_TEST_NORMAL_PRIORITY is set non-empty).
  static void setWorkerPriorityForTest(QMPriority priority);

  /// Test seam: the worker state, read-only, for tests that look at it while the
  /// worker is idle or not started. The references live as long as the module.
  struct View {
    const std::vector<SweepDevice>& devices;
    const SweepPlan& plan;
    const SweepSchedule& schedule;
    const AppliedSettings& applied;
    const GridFeedback& gridFeedback;
    const StatsMap& statistics;
  };
  View inspect() const;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode) override;
  void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode) override;
  void resetState() override;
  /// Points advance only on the subscribed signals' data: without one a sweep would wait
  /// for ever, so execute refuses.
  UnsubscribedExecute unsubscribedExecute() const override { return UnsubscribedExecute::Refused; }
  void save(const std::string& filename) override;
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second) override;

  // --- Worker steps that tests drive directly (worker thread) ---
  /// The largest, over the devices, of the shortest time constant demodulator demod accepts.
  double probeMinTimeConstant(uint64_t demod);
  /// Makes the statistics of a path that delivers data; false for paths without any
  /// (raw nodes, filter orders, the grid node). Throws SweeperUnknownEventType when
  /// the event's value type has no statistics kind.
  bool updateStatsList(const std::string& path, StatsIter_t& entry);
  /// Requests impedance auto-suppression on the device and when to request it again.
  void enableImpedanceAutoSuppress(SweepDevice& device, uint64_t timestamp);
  /// True when every device that must has shown the grid value; then the current point
  /// is armed and settles from the latest device's change.
  bool confirmGridPoint(const QMEvent& event, uint64_t channelIndex, SweepDevice& device, double gridValue);
  /// True when the event shows frequency on a controlled channel (or the grid node of
  /// the device); stores the first sample that does in device.changeTimestamp.
  bool checkFrequencyChange(const QMEvent& event, uint64_t index, SweepDevice& device, double frequency);
  /// AWG-driven sweep: arms a point at each rising trigger edge of the current event.
  bool armPointsFromTriggers(double timeBase);
  /// Unwraps the phase signal name of a result wave, skipping missing points; any thread.
  static void unwrapSignalPhase(CoreSweeperWave& wave, const std::string& name);

 protected:
  void restartIfRunning() override;
  void rebuildDeviceList() override;

 private:
  /// Arranges the worker state of a module whose worker never runs; defined by the tests.
  friend struct SweeperTestAccess;

  // Run loop (SweeperRunLoop.cpp).
  void pollAndHandleEvent();
  bool addStatisticsOrIgnore(const std::string& path, StatsIter_t& entry);
  void ignoreUnknownEvent(const std::string& path, const std::exception& error);
  void handleStatisticsEvent(const std::string& path, StatsIter_t entry);
  SweepDevice& deviceOf(const EventStatisticsBase& stats);

  // Setting up a point (SweeperPointSetup.cpp).
  bool chooseNextPoint();
  void setUpPoint(const EventStatisticsBase& stats, SweepDevice& device);
  void applySincSetting();
  void applyTimeConstant();
  int32_t setGridValue();

  // When a point takes effect (SweeperTriggers.cpp).
  void handleEcho(const std::string& path, StatsIter_t entry, SweepDevice& device);
  void handleGridFeedback(const std::string& path);
  bool skipMissedPoints(uint64_t counter, uint64_t expected, uint64_t points);

  // Completing points and sweeps (SweeperPoints.cpp).
  void settlePoints(const std::string& path, StatsIter_t entry, SweepDevice& device);
  uint64_t samplesNeeded(const EventStatisticsBase& stats, const SweepDevice& device) const;
  bool countsTowardSteps(const EventStatisticsBase& stats) const;
  void advanceSteps(const std::string& path, const EventStatisticsBase& stats, SweepDevice& device);
  void publishRemainingTime();
  void endSweep();
  void startNextLoop();
  void restoreManualFilters();

  // Results (SweeperResults.cpp).
  void addResultPoint(const std::string& path, uint64_t gridIndex, StatsIter_t stats);
  void writeResultPoint(CoreSweeperWave& wave, ChunkHeader& header, const EventStatisticsBase& statistics,
                        uint64_t gridIndex, SweepResultType_enum resultType);
  void clearHistoryIfRequested();
  void trimResultHistory();

  // Reads and saves (SweeperReads.cpp).
  void readFinished(CoreNodeTree& out);
  void serveSaveAndRead();

  // Preparation (SweeperPreparation.cpp).
  void checkParameters() const;
  void discoverChannels();
  void subscribeGridNode();
  void relateSignals();
  void relateDemodulators(SweepDevice& device);
  void decideSetMode();
  void summariseDemodulators();
  void scanBoxcars();
  void prepareDevices();
  void discoverSynchronousSignals();
  void startTimeEstimate();

  // Filter order, bandwidth and plan (SweeperBandwidth.cpp).
  void chooseFilterOrder();
  void controlBandwidth();
  void controlFastBandwidth();
  void readManualBandwidth();
  void setSynchronousBandwidth();
  void applySynchronousFilter(double timeConstant);
  double sincPeriodOfSynchronousMode();
  void buildPlan();

  // Impedance channels (SweeperImpedance.cpp).
  void relateImpedanceChannels(SweepDevice& device);
  void readImpedanceAutoRange();
  void readFrequencyLimits();
  void setUpImpedanceRanges();
  void rearmImpedanceAutorange();

  // Device list (SweeperDeviceList.cpp).
  void onChangeDeviceList();
  /// The device ids of `device`, trimmed; throws QMAPIException for an ill-formed list.
  std::vector<std::string> checkDeviceList() const;
  void readDeviceClock(SweepDevice& device);
  bool combineDeviceLimits(const SweepDevice& device, bool combine);
  std::size_t addDeviceOf(const std::string& path, const std::string& deviceId);
  /// Index in the device list of the device with this id (any case); its size when none.
  std::size_t findDevice(const std::string& id) const;

  // Device writes (SweeperDeviceWrites.cpp).
  std::string devicePath(const SweepDevice& device, const std::string& relativePath) const;
  void setDoubleOnAllDevices(const std::string& relativePath, double value);
  void syncSetDoubleOnAllDevices(const std::string& relativePath, double value);
  void asyncSetDoubleOnAllDevices(const std::string& relativePath, double value);
  void setIntOnAllDevices(const std::string& relativePath, uint64_t value);
  void asyncSetIntOnAllDevices(const std::string& relativePath, int64_t value);
  void echoAllDevices();
  void restartAwgSweep();

  // --- State; SweeperWorkerState.h says which thread uses each group ---
  std::vector<SweepDevice> m_devices;  // worker thread
  SweepDevice m_fallbackDevice;        // worker thread; stands in for a device index out of range
  SignalIntake m_intake;
  SweepSetup m_setup;
  SweepSchedule m_schedule;
  AppliedSettings m_applied;
  TriggerState m_triggers;
  GridFeedback m_gridFeedback;
  ImpedanceRanging m_impedance;
  SweepResults m_results;
  SweepProgress m_progress;
  SweepRemainingTime m_remainingTime;
  std::shared_ptr<SaveBackground> m_saver;  // shared with the module's children (its saver thread)
  std::unique_ptr<ModuleSave> m_save;       // worker thread
};

}  // namespace impl
}  // namespace quelmar
