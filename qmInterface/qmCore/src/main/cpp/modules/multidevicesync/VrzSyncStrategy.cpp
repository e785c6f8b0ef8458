/*
 * Drives a VRZ group through its synchronisation as a state machine on m_stage, one stage per
 * runStep call. Most stages write commands and then hand over through armWait to kWait. kWait
 * polls every device's ready bit and then moves on to the stage that armWait named. The lock wait
 * and the delay readout advance m_stage themselves. The helpers chainTriggerDelays and timestampOf
 * compute the values these stages write.
 */
#include "VrzSyncStrategy.h"

#include "CoreConnection.h"
#include "QMLog.h"
#include "StrategyMakers.h"

#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace vrz_sync {

// Entry 0 stays 0 and measured[0] is never added: measured {5, 7, 9} gives {0, 7, 16}.
std::vector<int64_t> chainTriggerDelays(const std::vector<int32_t>& measured) {
  std::vector<int64_t> delays(measured.size(), 0);
  int64_t acc = 0;
  for (std::size_t b = 1; b < measured.size(); ++b) {
    acc += measured[b];
    delays[b] = acc;
  }
  return delays;
}

// A count of 0 returns base, so the modulo never divides by zero. For n = 3, device 1 gets base,
// device 2 gets base + 8 and device 0 gets base + 16.
uint64_t timestampOf(uint64_t base, std::size_t device, std::size_t count) {
  if (count == 0) return base;
  return base + 8 * static_cast<uint64_t>((device + count - 1) % count);
}

// Stages of runStep.
enum Stage : int32_t {
  kEnableClock = 0,
  kWaitLock = 1,
  kCalibrate = 3,
  kMeasure = 4,
  kReadDelays = 5,
  kSyncClocks = 6,
  kPrepareTimestamps = 7,
  kArmTrigger = 8,
  kLoadTimestamps = 9,
  kWait = 10,
  kStartMonitoring = 11,
  kDone = 12,
  kFailed = 13
};

// Lock checks the group gets (about 5 s at ten loop turns a second).
constexpr uint64_t kLockChecks = 51;
// These time-outs go to armWait, and waitDevicesReady turns them into passes by dividing by 100,
// so 5000 ms gives 50 passes.
constexpr int32_t kWaitMs = 5000;
constexpr int32_t kClockSyncWaitMs = 12000;
constexpr double kTimestampTolerance = 0.5;  // s
constexpr uint16_t kMonitorAtOnce = 1000;

}  // namespace vrz_sync

// kWait is the stage where the shared ready wait runs, and kFailed is the stage where every
// failure lands.
MultiDeviceSyncStrategyVRZ::MultiDeviceSyncStrategyVRZ(MultiDeviceSyncModuleImpl* module)
    : VrzTorvaSyncSteps(module, vrz_sync::kWait, vrz_sync::kFailed) {}

int MultiDeviceSyncStrategyVRZ::runStep() {
  namespace v = vrz_sync;
  namespace p = mds_protocol;
  switch (m_stage) {
    case v::kEnableClock:
      postMessage("Wait until all devices are locked to external clock...");
      enableExternalClock();
      return MDS_SYNCING;
    case v::kWaitLock:
      waitExternalLock();
      return MDS_SYNCING;
    case v::kCalibrate:
      postMessage("Trigger line delay calibration...");
      broadcastMdsCommand(p::kCalibrateDelay);
      return armWait(v::kWaitMs, v::kMeasure,
                     "Timeout during trigger cable delay calibration. Please check the trigger cables.");
    case v::kMeasure:
      postMessage("Measuring trigger line delay...");
      broadcastMdsCommand(p::kMeasureDelay);
      return armWait(v::kWaitMs, v::kReadDelays, "Timeout during delay measurement.");
    case v::kReadDelays:
      measureTriggerDelays();
      return MDS_SYNCING;
    case v::kSyncClocks:
      postMessage("Synchronizing slower clocks...");
      syncSlowerClocks();
      return armWait(v::kClockSyncWaitMs, v::kPrepareTimestamps, "Timeout during phase synchronization.");
    case v::kPrepareTimestamps:
      postMessage("Preparing to synchronize timestamps...");
      prepareTimestampSync();
      return armWait(v::kWaitMs, v::kArmTrigger, "Timeout during prepare timestamp sync.");
    case v::kArmTrigger:
      postMessage("Arming trigger...");
      armTimestampTrigger();
      return armWait(v::kWaitMs, v::kLoadTimestamps, "Timeout during arming of timestamp synchronization.");
    case v::kLoadTimestamps:
      postMessage("Synchronizing timestamps...");
      loadTimestamps();
      return armWait(v::kWaitMs, v::kStartMonitoring, "Timeout during timestamp synchronization.");
    // Every armWait above lands here; this stage returns MDS_FAILED at once on a device's error
    // bit, and MDS_SYNCING otherwise.
    case v::kWait:
      return waitDevicesReady();
    case v::kStartMonitoring:
      postMessage("Starting monitoring...");
      startMonitoring();
      return armWait(v::kWaitMs, v::kDone, "Timeout during finalization.");
    case v::kDone:
      postMessage("Synchronization done. Monitoring...");
      monitorCounter() = v::kMonitorAtOnce;
      return MDS_MONITORING;
    default:
      // The error stage, and any stage no table names: the run has failed.
      m_stage = v::kFailed;
      return MDS_FAILED;
  }
}

// The first loop clears every readiness word and sends command 0 to every device before the second
// loop writes any index; device i gets index i, its list position.
void MultiDeviceSyncStrategyVRZ::prepare() {
  namespace p = mds_protocol;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    connection().syncSetInt(devicePath(i, p::kReadyPath), 0);
    sendCommand(i, p::kStop);
  }
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    connection().setInt(devicePath(i, p::kIndexPath), static_cast<int64_t>(i));
  }
}

// The step counter is reset here because waitExternalLock counts its checks with it.
void MultiDeviceSyncStrategyVRZ::enableExternalClock() {
  for (std::size_t i = 0; i < deviceCount(); ++i) connection().syncSetInt(devicePath(i, mds_protocol::kExtClkPath), 1);
  stepCounter() = 0;
  m_stage = vrz_sync::kWaitLock;
}

// Each call makes one check: the first unlocked device ends the call without advancing, so the
// next loop turn checks again. After kLockChecks (51) calls without every device locked, the
// time-out is reported.
void MultiDeviceSyncStrategyVRZ::waitExternalLock() {
  if (stepCounter() < vrz_sync::kLockChecks) {
    ++stepCounter();
    for (std::size_t i = 0; i < deviceCount(); ++i) {
      if (!isDeviceLocked(i)) return;
    }
    m_stage = vrz_sync::kCalibrate;
    return;
  }
  reportLockTimeout();
}

// Delays are read in list order, and each device b >= 1 gets its chained delay as soon as its own
// value is in, computed from the values read so far. Reads of 5, 7 and 9 write 7 to device 1 and
// 16 to device 2; device 0's register is not written here.
void MultiDeviceSyncStrategyVRZ::measureTriggerDelays() {
  std::vector<int32_t> measured;
  for (std::size_t b = 0; b < deviceCount(); ++b) {
    measured.push_back(readMeasuredDelay(b));
    if (b != 0) {
      const int64_t delay = vrz_sync::chainTriggerDelays(measured)[b];
      connection().syncSetInt(devicePath(b, mds_protocol::kTrigDelayPath), delay);
    }
  }
  m_stage = vrz_sync::kSyncClocks;
}

void MultiDeviceSyncStrategyVRZ::syncSlowerClocks() {
  sendCommand(0, mds_protocol::kSyncClockFirst);
  for (std::size_t i = 1; i < deviceCount(); ++i) sendCommand(i, mds_protocol::kSyncClockOthers);
}

// Every timestamp register is loaded, and devices 1 .. n-1 are told to take their value, before
// command 7 goes to the first device; the trigger is the last write.
void MultiDeviceSyncStrategyVRZ::loadTimestamps() {
  const std::size_t n = deviceCount();
  const uint64_t base = readTimestampBase();
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t value = vrz_sync::timestampOf(base, i, n);
    const std::string path = devicePath(i, mds_protocol::kVrzTimestampPath);
    // The register holds the 64 bits as they are; the connection carries them signed.
    connection().syncSetInt(path, static_cast<int64_t>(value));
    QM_LOG(logging::debug) << path << " = " << value;
    if (i != 0) sendCommand(i, mds_protocol::kTakeTimestamp);
  }
  sendCommand(0, mds_protocol::kTimestampTrigger);
}

// The timestamp check runs first; the first device found off the external clock ends the check and
// is named in the message.
bool MultiDeviceSyncStrategyVRZ::checkSync() {
  if (!checkTimestamps(vrz_sync::kTimestampTolerance)) return false;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (connection().getInt(devicePath(i, mds_protocol::kExtClkPath)) != 1) {
      appendMessage("Lost external clock with " + deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyVRZ::stop() { broadcastMdsCommand(mds_protocol::kStop); }

void MultiDeviceSyncStrategyVRZ::syncPhases() { postMessage("Osc sync not supported on VRZ."); }

// Builds the VRZ strategy for the module; the caller owns the returned object.
std::unique_ptr<MultiDeviceSyncStrategyBase> makeVrzSyncStrategy(MultiDeviceSyncModuleImpl* module) {
  return std::make_unique<MultiDeviceSyncStrategyVRZ>(module);
}

}  // namespace impl
}  // namespace quelmar
