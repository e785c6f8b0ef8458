// The LQ family's synchronisation strategy.
#include "LqSyncStrategy.h"

#include "CoreConnection.h"
#include "CoreNodeTree.h"
#include "ModuleHelpers.h"
#include "PayloadEncoding.h"
#include "QMException.h"
#include "StrategyMakers.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace lq_sync {

// These paths keep the $device$ placeholder and are only ever used through devicePath with a
// device index, never raw.
constexpr const char* kEnable = "/$device$/raw/mds/enable";
constexpr const char* kSource = "/$device$/raw/mds/source";
constexpr const char* kExtClk = "/$device$/system/extclk";
constexpr const char* kDrive = "/$device$/raw/mds/drive";
constexpr const char* kEpsilonLow = "/$device$/raw/mds/epsilonlow";
constexpr const char* kEpsilonHigh = "/$device$/raw/mds/epsilonhigh";
constexpr const char* kSyncValid = "/$device$/raw/mds/syncvalid";
constexpr const char* kTimestamp = "/$device$/raw/mds/timestamp";
constexpr const char* kDspReset = "/$device$/raw/mds/dspreset";
constexpr const char* kArmed = "/$device$/raw/mds/armed";
constexpr const char* kOscResetMask = "/$device$/raw/mds/oscresetmask";
constexpr const char* kOscReset = "/$device$/raw/mds/oscreset";
constexpr const char* kBoardRevision = "/$device$/system/boardrevisions/0";

// Written to both epsilonlow and epsilonhigh of every device when arming.
constexpr int64_t kEpsilon = 15;
constexpr int64_t kAllOscillators = 4294967295;  // all 32 mask bits
// The common timestamp lies this far after the latest one seen, so that it is still in
// the future when every device has it.
constexpr double kTimestampLeadSeconds = 2.0;
// Poll time and timeout used in each waitForPulse turn, so one turn waits only briefly for the
// pulse.
constexpr double kPulsePollSeconds = 0.02;
constexpr uint32_t kPulsePollTimeoutMs = 20;
// Settle counts from zero: calls at 0 through 50 return MDS_SYNCING (51 turns), and the call that
// finds 51 reports done.
constexpr uint64_t kSettleTurns = 51;  // about 5 s of loop turns
constexpr double kTolerance = 0.5;  // s
// Above the module's threshold, so that the first check comes on the next loop turn.
constexpr uint16_t kMonitorCounterAfterSync = 100;
// Passed to pause after the oscillator reset in syncPhases.
constexpr int kPhaseSettleMs = 1000;
// Together these form revision 1.4: "1.3" is old, while "1.4", "1.10" and "2.0" are not.
constexpr int kMinMajor = 1;
constexpr int kMinMinor = 4;

/// a + b, held at the ends of the 64-bit range instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b) {
  // Each bound is tested before adding, because signed overflow is undefined; for example, a = max
  // - 1 and b = 5 gives max, not a negative number.
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

/// The leading integer of text as std::stoi reads it; false when there is none or it
/// does not fit an int.
bool leadingInt(const std::string& text, int& value) {
  // std::stoi skips leading blanks and stops at the first non-digit, so "4rc" reads as 4; no
  // digits or too many digits map to false.
  try {
    value = std::stoi(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  } catch (const std::out_of_range&) {
    return false;
  }
}

}  // namespace lq_sync

// Example: a timebase of 1e-8 s per tick gives 2 / 1e-8 = 200000000 ticks of lead.
int64_t lqTimestampLead(double timebase) {
  return doubleToInt64(lq_sync::kTimestampLeadSeconds / timebase);
}

bool isOldLqRevision(const std::string& revision) {
  // A text with fewer than two parts, or whose first two parts do not start with an integer,
  // counts as old.
  std::vector<std::string> parts;
  splitTextAtAnyOf(parts, revision, ".", true);
  int major = 0;
  int minor = 0;
  if (parts.size() < 2 || !lq_sync::leadingInt(parts[0], major) || !lq_sync::leadingInt(parts[1], minor)) {
    return true;
  }
  return major < lq_sync::kMinMajor || (major == lq_sync::kMinMajor && minor < lq_sync::kMinMinor);
}

std::string lqRevisionWarning(const std::vector<std::string>& revisions) {
  // not_equal_to makes adjacent_find stop at the first neighbouring pair that differs. So
  // {"1.3","1.3"} gives no warning, {"1.3","1.5"} warns "1 out of 2", and an empty list gives "".
  const auto old = std::count_if(revisions.begin(), revisions.end(), isOldLqRevision);
  // A group of one revision throughout is consistent, however old: no warning then.
  const bool mixed = std::adjacent_find(revisions.begin(), revisions.end(), std::not_equal_to<>()) != revisions.end();
  if (old == 0 || !mixed) return "";
  return "\nWarning: found " + std::to_string(old) + " out of " + std::to_string(revisions.size()) +
         " devices with hardware revision < 1.4. Degraded precision is expected.";
}

MultiDeviceSyncStrategyLQ::MultiDeviceSyncStrategyLQ(MultiDeviceSyncModuleImpl* module)
    : MultiDeviceSyncStrategyBase(module) {}

// Settle is reached through default. Each call does exactly one sub-step and returns the module
// state for that turn.
int MultiDeviceSyncStrategyLQ::runStep() {
  switch (m_subState) {
    case Arm:
      return arm();
    case WaitForValidSync:
      return waitForValidSync();
    case WaitForPulse:
      return waitForPulse();
    default:
      return settle();
  }
}

// Every device is disabled and set to source 1 before any is enabled again. Only the devices from
// index 1 on take the external clock, and only device 0 drives.
int MultiDeviceSyncStrategyLQ::arm() {
  namespace l = lq_sync;
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  for (std::size_t i = 0; i < n; ++i) {
    c.setInt(devicePath(i, l::kEnable), 0);
    c.setInt(devicePath(i, l::kSource), 1);
  }
  for (std::size_t i = 1; i < n; ++i) c.setInt(devicePath(i, l::kExtClk), 1);
  c.setInt(devicePath(0, l::kDrive), 1);
  for (std::size_t i = 0; i < n; ++i) {
    c.setInt(devicePath(i, l::kEnable), 1);
    c.setInt(devicePath(i, l::kEpsilonLow), l::kEpsilon);
    c.setInt(devicePath(i, l::kEpsilonHigh), l::kEpsilon);
  }
  postMessage("Waiting for sync pulse on all devices.");
  m_subState = WaitForValidSync;
  return MDS_SYNCING;
}

int MultiDeviceSyncStrategyLQ::waitForValidSync() {
  namespace l = lq_sync;
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  bool allValid = true;
  // Every device is read, also after one without a valid signal.
  for (std::size_t i = 0; i < n; ++i) {
    if (c.getInt(devicePath(i, l::kSyncValid)) != 1) allValid = false;
  }
  if (!allValid) return MDS_SYNCING;

  // The largest timestamp of the group, starting from 0, is kept in the base's shared
  // lastTimestamp for waitForPulse to build on.
  int64_t& latest = lastTimestamp();
  latest = 0;
  for (std::size_t i = 0; i < n; ++i) latest = std::max(latest, c.getInt(devicePath(i, l::kTimestamp)));

  m_pulseSubscribed = true;
  c.subscribe(devicePath(0, l::kTimestamp));
  // Drops whatever the connection still holds from before the subscription, such as an
  // event that reached it after an earlier run's stop: only a pulse from now on counts.
  c.sync();
  postMessage("Waiting for pulse to start sync.");
  m_subState = WaitForPulse;
  return MDS_SYNCING;
}

int MultiDeviceSyncStrategyLQ::waitForPulse() {
  namespace l = lq_sync;
  CoreConnection& c = connection();
  CoreNodeTree events;
  // Any event in the tree counts as the pulse. An empty tree leaves the state as it is, and the
  // next turn polls again.
  c.poll(l::kPulsePollSeconds, l::kPulsePollTimeoutMs, events, 0, 1);
  if (events.empty()) return MDS_SYNCING;

  unsubscribePulse();
  const std::size_t n = deviceCount();
  // Example: latest 1000 and timebase 1e-8 give 1000 + 200000000. Saturation keeps a huge latest
  // from wrapping to a past time.
  const int64_t common = l::saturatingAdd(lastTimestamp(), lqTimestampLead(timebase()));
  // All devices get the common timestamp before any of them gets the DSP reset.
  for (std::size_t i = 0; i < n; ++i) c.setInt(devicePath(i, l::kTimestamp), common);
  for (std::size_t i = 0; i < n; ++i) c.setInt(devicePath(i, l::kDspReset), 1);
  postMessage("Waiting for synchronization to complete.");
  // Reset here so that settle's count of turns starts at zero.
  stepCounter() = 0;
  m_subState = Settle;
  return MDS_SYNCING;
}

int MultiDeviceSyncStrategyLQ::settle() {
  uint64_t& turns = stepCounter();
  if (turns < lq_sync::kSettleTurns) {
    ++turns;
    return MDS_SYNCING;
  }
  postMessage("Sync Done. Monitoring...");
  monitorCounter() = lq_sync::kMonitorCounterAfterSync;
  // Reads every device's board revision after the done message, so any warning follows it.
  warnOfOldRevisions();
  return MDS_MONITORING;
}

void MultiDeviceSyncStrategyLQ::warnOfOldRevisions() {
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  std::vector<std::string> revisions(n);
  for (std::size_t i = 0; i < n; ++i) c.getString(devicePath(i, lq_sync::kBoardRevision), revisions[i]);
  const std::string warning = lqRevisionWarning(revisions);
  if (!warning.empty()) appendMessage(warning);
}

bool MultiDeviceSyncStrategyLQ::checkSync() {
  // When the times disagree, the armed states are not read at all.
  if (!checkTimestamps(lq_sync::kTolerance)) return false;
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  // n means that no unarmed device was found. The loop stops at the first device not reading 1;
  // for example, with n = 3 and device 1 unarmed, unarmed = 1 and that device's id is reported.
  std::size_t unarmed = n;
  try {
    for (std::size_t i = 0; i < n && unarmed == n; ++i) {
      if (c.getInt(devicePath(i, lq_sync::kArmed)) != 1) unarmed = i;
    }
  } catch (const QMException&) {
    postMessage("Unable to get armed state from all devices.");
    return false;
  }
  if (unarmed == n) return true;
  postMessage("Device " + deviceId(unarmed) + " not able to synchronize.");
  return false;
}

void MultiDeviceSyncStrategyLQ::stop() {
  namespace l = lq_sync;
  unsubscribePulse();
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  for (std::size_t i = 0; i < n; ++i) {
    // Enable, source and drive are cleared on every device, including drive on followers that
    // never set it.
    c.setInt(devicePath(i, l::kEnable), 0);
    c.setInt(devicePath(i, l::kSource), 0);
    c.setInt(devicePath(i, l::kDrive), 0);
  }
}

void MultiDeviceSyncStrategyLQ::syncPhases() {
  namespace l = lq_sync;
  CoreConnection& c = connection();
  const std::size_t n = deviceCount();
  for (std::size_t i = 0; i < n; ++i) {
    c.setInt(devicePath(i, l::kOscResetMask), l::kAllOscillators);
    c.setInt(devicePath(i, l::kOscReset), 1);
  }
  // Cut short only when the module is asked to stop.
  pause(l::kPhaseSettleMs);
}

void MultiDeviceSyncStrategyLQ::unsubscribePulse() {
  // The flag is cleared only after the unsubscribe call returns. If that call throws, the flag
  // stays set and a later call tries again. With no devices there is no device 0 path to use.
  if (!m_pulseSubscribed || deviceCount() == 0) return;
  connection().unsubscribe(devicePath(0, lq_sync::kTimestamp));
  m_pulseSubscribed = false;
}

// Hands the module a new LQ strategy; the caller owns the returned object.
std::unique_ptr<MultiDeviceSyncStrategyBase> makeLqSyncStrategy(MultiDeviceSyncModuleImpl* module) {
  return std::make_unique<MultiDeviceSyncStrategyLQ>(module);
}

}  // namespace impl
}  // namespace quelmar
