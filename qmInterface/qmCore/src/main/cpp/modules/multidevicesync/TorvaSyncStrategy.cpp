/*
 * Synchronises a TORVA group as a stage machine. Each module loop turn calls runStep once; it runs
 * the stage held in m_stage and returns MDS_SYNCING until the last stage hands over
 * MDS_MONITORING, or returns MDS_FAILED. The stages move the devices to the external reference
 * clock, wait for lock, find the trigger ring by pulsing from one device at a time, calibrate the
 * cable delays and load a common timestamp. The ring search reorders the module's device list in
 * place, so every later call addresses the devices in ring order.
 */
#include "TorvaSyncStrategy.h"

#include "CoreConnection.h"
#include "QMLog.h"
#include "StrategyMakers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace impl {

namespace torva_sync {

// Gives the text that checkTriggerLoop posts. None and Interrupted get empty text, and Interrupted
// never reaches this function because checkTriggerLoop returns before posting it.
std::string ringFaultText(RingFault fault) {
  switch (fault) {
    case RingFault::SeveralActive:
      return "Error: Check if devices are correctly connected! (activity found at more than 1 device)";
    case RingFault::NoActivity:
      return "Error: Check if devices are correctly connected! (no activity found)";
    case RingFault::LoopNotClosed:
      return "Error: Check if devices are correctly connected! (loop not closed)";
    default:
      return "";
  }
}


// Follows the ring from device 0. Each pulse from the current sender must light exactly one
// device, which becomes the next sender. For example, with count 3, a pulse from 0 lights 2 and a
// pulse from 2 lights 1, so found is {0, 2, 1}. A device found twice ends the search as
// LoopNotClosed. A count of 0 or 1 sends no pulse and returns {0}.
RingSearch searchRing(std::size_t count, const PulseProbe& pulse) {
  RingSearch search;
  search.found.push_back(0);
  std::size_t sender = 0;
  while (search.found.size() < count) {
    // No value means a stop cut the probe short; the partial search is returned as Interrupted.
    const std::optional<std::vector<bool>> activity = pulse(sender);
    if (!activity) {
      search.fault = RingFault::Interrupted;
      return search;
    }
    std::vector<std::size_t> active;
    // Entries past count are ignored, and a shorter vector is read only as far as it goes.
    for (std::size_t j = 0; j < std::min(count, activity->size()); ++j) {
      if ((*activity)[j]) active.push_back(j);
    }
    if (active.size() > 1) {
      search.fault = RingFault::SeveralActive;
      return search;
    }
    if (active.empty()) {
      search.fault = RingFault::NoActivity;
      return search;
    }
    sender = active.front();
    if (std::find(search.found.begin(), search.found.end(), sender) != search.found.end()) {
      search.fault = RingFault::LoopNotClosed;
      return search;
    }
    search.found.push_back(sender);
  }
  return search;
}

// front() is read only when exactly one entry is set, so an empty vector passes as None.
RingFault checkClosingPulse(const std::vector<bool>& activity) {
  const auto active = std::count(activity.begin(), activity.end(), true);
  if (active > 1) return RingFault::SeveralActive;
  if (active == 1 && !activity.front()) return RingFault::LoopNotClosed;
  // No activity passes: the cable back into the first device carries nothing the
  // timestamp trigger needs.
  return RingFault::None;
}

// Device 0 gets 0. Device i gets 3333 for each device after it, plus the measured delays of device
// 0 and of the devices after i. For example, measured {10, 20, 30} has sum 60 and gives {0, 6666 +
// 60 - 20 = 6706, 3333 + 60 - 50 = 3343}.
std::vector<int64_t> triggerDelays(const std::vector<int32_t>& measured) {
  const std::size_t n = measured.size();
  int64_t sum = 0;
  for (int32_t d : measured) sum += d;
  std::vector<int64_t> delays(n, 0);
  int64_t cum = 0;
  for (std::size_t i = 1; i < n; ++i) {
    cum += measured[i];
    delays[i] = 3333 * static_cast<int64_t>(n - i) + sum - cum;
  }
  return delays;
}

// Stages of runStep.
enum Stage : int32_t {
  kSwitchReference = 0,
  kWaitLock = 1,
  kCheckLoop = 2,
  kCalibrate = 4,
  kMeasure = 5,
  kReadDelays = 6,
  // Passes straight on to kPrepareTimestamps on the next call and writes nothing.
  kSpare = 7,
  kPrepareTimestamps = 8,
  kArmTrigger = 9,
  kLoadTimestamps = 10,
  kWait = 11,
  kStartMonitoring = 12,
  kDone = 13,
  kFailed = 14
};

// Scans of the reference clocks before the switch (about 10 s at 100 ms each).
constexpr int kReferenceScans = 101;
// Lock checks the group gets (about 20 s at ten loop turns a second).
constexpr uint64_t kLockChecks = 201;
// The timeout handed to armWait by each stage that waits on the devices.
constexpr int32_t kWaitMs = 5000;
constexpr int kScanPauseMs = 100;
constexpr int kPulsePauseMs = 500;
constexpr int kAfterRingPauseMs = 100;
// Above the module's threshold of 20 turns, so checkSync runs on the first monitoring turn.
constexpr uint16_t kMonitorAtOnce = 1000;

}  // namespace torva_sync

MultiDeviceSyncStrategyTORVA::MultiDeviceSyncStrategyTORVA(MultiDeviceSyncModuleImpl* module)
    : VrzTorvaSyncSteps(module, torva_sync::kWait, torva_sync::kFailed) {}

int MultiDeviceSyncStrategyTORVA::runStep() {
  namespace t = torva_sync;
  namespace p = mds_protocol;
  // Stages that send a command return whatever armWait gives for the timeout, the following stage
  // and the timeout message.
  switch (m_stage) {
    case t::kSwitchReference:
      postMessage("Wait until all devices are locked to external clock...");
      switchToExternalReference();
      return MDS_SYNCING;
    case t::kWaitLock:
      waitExternalLock();
      return MDS_SYNCING;
    case t::kCheckLoop:
      checkTriggerLoop();
      return MDS_SYNCING;
    case t::kCalibrate:
      postMessage("Trigger line delay calibration...");
      broadcastMdsCommand(p::kCalibrateDelay);
      return armWait(t::kWaitMs, t::kMeasure,
                     "Timeout during trigger cable delay calibration. Please check the trigger cables.");
    case t::kMeasure:
      postMessage("Measuring trigger line delay...");
      broadcastMdsCommand(p::kMeasureDelay);
      return armWait(t::kWaitMs, t::kReadDelays, "Timeout during delay measurement.");
    case t::kReadDelays:
      measureTriggerDelays();
      m_stage = t::kSpare;
      return MDS_SYNCING;
    case t::kSpare:
      m_stage = t::kPrepareTimestamps;
      return MDS_SYNCING;
    case t::kPrepareTimestamps:
      postMessage("Preparing to synchronize timestamps...");
      prepareTimestampSync();
      return armWait(t::kWaitMs, t::kArmTrigger, "Timeout during prepare timestamp sync.");
    case t::kArmTrigger:
      postMessage("Arming trigger...");
      armTimestampTrigger();
      return armWait(t::kWaitMs, t::kLoadTimestamps, "Timeout during arming of timestamp synchronization.");
    case t::kLoadTimestamps:
      postMessage("Synchronizing timestamps...");
      loadTimestamps();
      m_stage = t::kStartMonitoring;
      return MDS_SYNCING;
    case t::kWait:
      return waitDevicesReady();
    case t::kStartMonitoring:
      postMessage("Starting monitoring...");
      startMonitoring();
      return armWait(t::kWaitMs, t::kDone, "Timeout during finalization.");
    case t::kDone:
      postMessage("Synchronization done. Monitoring...");
      monitorCounter() = t::kMonitorAtOnce;
      return MDS_MONITORING;
    default:
      // The error stage, and any stage no table names: the run has failed.
      m_stage = t::kFailed;
      return MDS_FAILED;
  }
}

// Blocks the worker within one turn. It scans every device's reference clock status every 100 ms
// until all of them read 0, and fails the run after kReferenceScans + 1 scans. Only then is each
// device switched to clock source 1. stepCounter is zeroed so that waitExternalLock counts its
// checks from the start.
void MultiDeviceSyncStrategyTORVA::switchToExternalReference() {
  namespace p = mds_protocol;
  for (int polls = 0;; ++polls) {
    bool settled = true;
    for (std::size_t i = 0; i < deviceCount() && settled; ++i) {
      if (connection().getInt(devicePath(i, p::kRefClockStatusPath)) != 0) {
        QM_LOG(logging::debug) << "Waiting for reference clock to finish.";
        settled = false;
      }
    }
    // A stop leaves m_stage at kSwitchReference.
    if (!pause(torva_sync::kScanPauseMs)) return;  // the module is stopping
    if (settled) break;
    if (polls == torva_sync::kReferenceScans) {
      postMessage("Timeout while waiting for extclock to be ready.");
      m_stage = torva_sync::kFailed;
      return;
    }
  }
  for (std::size_t i = 0; i < deviceCount(); ++i) connection().syncSetInt(devicePath(i, p::kRefClockSourcePath), 1);
  stepCounter() = 0;
  m_stage = torva_sync::kWaitLock;
}

// Checks the lock once per loop turn; one unlocked device ends this turn's check. After
// kLockChecks turns, reportLockTimeout takes over. Once every device is locked, each device is put
// in mode 1.
void MultiDeviceSyncStrategyTORVA::waitExternalLock() {
  if (stepCounter() < torva_sync::kLockChecks) {
    ++stepCounter();
    for (std::size_t i = 0; i < deviceCount(); ++i) {
      if (!isDeviceLocked(i)) return;
    }
    for (std::size_t i = 0; i < deviceCount(); ++i) connection().syncSetInt(devicePath(i, mds_protocol::kModePath), 1);
    m_stage = torva_sync::kCheckLoop;
    return;
  }
  reportLockTimeout();
}

std::vector<bool> MultiDeviceSyncStrategyTORVA::readTriggerActivity() {
  std::vector<bool> activity;
  for (std::size_t j = 0; j < deviceCount(); ++j) {
    const int64_t bits = connection().getInt(devicePath(j, mds_protocol::kTriggerPath));
    activity.push_back((bits & mds_protocol::kTriggerActivityBit) != 0);
  }
  return activity;
}

// One probe of the ring search. Every device gets the loop-check command with its trigger cleared,
// only the sender's trigger is raised, and the activity is read 500 ms later.
std::optional<std::vector<bool>> MultiDeviceSyncStrategyTORVA::searchPulse(std::size_t sender) {
  namespace p = mds_protocol;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    connection().setInt(devicePath(i, p::kStartPath), p::kCheckTriggerLoop);
    connection().setInt(devicePath(i, p::kTriggerPath), 0);
  }
  connection().setInt(devicePath(sender, p::kTriggerPath), 1);
  if (!pause(torva_sync::kPulsePauseMs)) return std::nullopt;
  return readTriggerActivity();
}

void MultiDeviceSyncStrategyTORVA::checkTriggerLoop() {
  namespace t = torva_sync;
  namespace p = mds_protocol;
  const std::size_t n = deviceCount();
  const t::RingSearch search = t::searchRing(n, [this](std::size_t sender) { return searchPulse(sender); });
  // An interrupted search keeps m_stage at kCheckLoop, so the next call runs the whole search
  // again.
  if (search.fault == t::RingFault::Interrupted) return;
  if (search.fault != t::RingFault::None) {
    postMessage(t::ringFaultText(search.fault));
    m_stage = t::kFailed;
    return;
  }
  // The closing pulse goes out from the last device of the list as it was given.
  for (std::size_t i = 0; i < n; ++i) connection().setInt(devicePath(i, p::kTriggerPath), 0);
  connection().syncSetInt(devicePath(n - 1, p::kTriggerPath), 1);
  if (!pause(t::kPulsePauseMs)) return;
  const t::RingFault closing = t::checkClosingPulse(readTriggerActivity());
  if (closing != t::RingFault::None) {
    postMessage(t::ringFaultText(closing));
    m_stage = t::kFailed;
    return;
  }
  // On success, found holds every device once and starts with device 0, so the reference stays
  // first. Each device is told its place in the ring.
  std::vector<PlaceholderList> ordered;
  for (std::size_t k = 0; k < search.found.size(); ++k) {
    connection().setInt(devicePath(search.found[k], p::kIndexPath), static_cast<int64_t>(k));
    ordered.push_back(deviceSubstitutions().at(search.found[k]));
  }
  deviceSubstitutions() = std::move(ordered);
  m_stage = t::kCalibrate;
  pause(t::kAfterRingPauseMs);
}

// Reads the measured delays in ring order and writes each derived delay to the same index, so the
// ring's first device gets 0.
void MultiDeviceSyncStrategyTORVA::measureTriggerDelays() {
  std::vector<int32_t> measured;
  for (std::size_t l = 0; l < deviceCount(); ++l) measured.push_back(readMeasuredDelay(l));
  const std::vector<int64_t> delays = torva_sync::triggerDelays(measured);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    connection().syncSetInt(devicePath(i, mds_protocol::kTrigDelayPath), delays[i]);
    QM_LOG(logging::status) << "Set delay of " << delays[i] << " for device " << i;
  }
}

// Writes one base to every device, then after 500 ms sends the trigger from device 0. A stop
// during the first pause skips the trigger.
void MultiDeviceSyncStrategyTORVA::loadTimestamps() {
  const uint64_t base = readTimestampBase();
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const std::string path = devicePath(i, mds_protocol::kTorvaTimestampPath);
    // The register holds the 64 bits as they are; the connection carries them signed.
    connection().syncSetInt(path, static_cast<int64_t>(base));
    QM_LOG(logging::debug) << path << " = " << base;
  }
  if (!pause(torva_sync::kPulsePauseMs)) return;
  sendCommand(0, mds_protocol::kTimestampTrigger);
  pause(torva_sync::kPulsePauseMs);
}

// Fails at the first device whose clock source no longer reads 1 and appends that device's id to
// the message. The module then marks the run as failed.
bool MultiDeviceSyncStrategyTORVA::checkSync() {
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (connection().getInt(devicePath(i, mds_protocol::kRefClockSourcePath)) != 1) {
      appendMessage("Lost external clock with " + deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyTORVA::stop() {
  for (std::size_t i = 0; i < deviceCount(); ++i) connection().syncSetInt(devicePath(i, mds_protocol::kModePath), 0);
  broadcastMdsCommand(mds_protocol::kStop);
}

// Runs only if every device's start node reads the monitor command; an empty group does not count
// as ready. Device 0 and the other devices get different prepare commands, device 0 then sends the
// pulse, and every trigger node must show the phase pulse bit. Whatever the result, all devices
// are set back to monitor, unless a stop cuts a pause short.
void MultiDeviceSyncStrategyTORVA::syncPhases() {
  namespace p = mds_protocol;
  postMessage("");
  bool allMonitoring = deviceCount() > 0;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (connection().getInt(devicePath(i, p::kStartPath)) != p::kMonitor) allMonitoring = false;
  }
  if (!allMonitoring) {
    postMessage("Not all devices were ready for oscillator linking, stopped\n");
    return;
  }
  sendCommand(0, p::kPhasePrepareFirst);
  for (std::size_t i = 1; i < deviceCount(); ++i) sendCommand(i, p::kPhasePrepareOthers);
  if (!pause(torva_sync::kPulsePauseMs)) return;
  sendCommand(0, p::kPhasePulse);
  if (!pause(torva_sync::kPulsePauseMs)) return;
  bool allReceived = true;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if ((connection().getInt(devicePath(i, p::kTriggerPath)) & p::kPhasePulseBit) == 0) allReceived = false;
  }
  if (allReceived) {
    postMessage("Osc phase sync done.\n");
  } else {
    postMessage("Not all devices received sync. pulse, review cabling and retry!\n");
    broadcastMdsCommand(p::kPhaseSyncFailed);
  }
  broadcastMdsCommand(p::kMonitor);
  appendMessage("Monitoring...");
}

std::unique_ptr<MultiDeviceSyncStrategyBase> makeTorvaSyncStrategy(MultiDeviceSyncModuleImpl* module) {
  return std::make_unique<MultiDeviceSyncStrategyTORVA>(module);
}

}  // namespace impl
}  // namespace quelmar
