/*
 * Implements the steps that both synchronisation strategies share, and the protocol's pure
 * computations. A stage calls armWait, which records the time-out, the message and the next stage,
 * then switches to the wait stage. On each pass, waitDevicesReady reads every readiness word until
 * the group is ready, an error bit shows or the time-out runs out. Measured delays are kept in
 * each device's scratch record, so prepareTimestampSync can later turn them into ring delays.
 */
#include "VrzTorvaSyncSteps.h"

#include "CoreConnection.h"
#include "DeviceFamily.h"
#include "QMLog.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace mds_protocol {

// Only the low byte counts: word 0x10C has low byte 0x0C, so both ready (4) and error (8) are set.
Readiness readinessOf(int64_t word) {
  const int64_t low = word & 0xFF;
  return Readiness{(low & kReadyBit) != 0, (low & kErrorBit) != 0};
}

// The value is clamped in 64 bits before it is narrowed: a report of 3000000000 becomes
// 2147483647, and -3000000000 becomes -2147483648.
int32_t toMeasuredDelay(int64_t reported) {
  const int64_t lowest = std::numeric_limits<int32_t>::min();
  const int64_t highest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min(std::max(reported, lowest), highest));
}

// For measured {10, 20, 30}, device 2 gets 10 and device 1 gets 10 + 30 = 40; device 0's pass adds
// 20 but stores nothing, giving {0, 40, 10}. An empty list gives an empty result.
std::vector<int64_t> ringTriggerDelays(const std::vector<int32_t>& measured) {
  const std::size_t n = measured.size();
  std::vector<int64_t> delays(n, 0);
  int64_t acc = 0;
  // The last device first: each pass adds the delay of the cable into the next device.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t d = n - 1 - i;
    acc += measured[(n - i) % n];
    if (d != 0) delays[d] = acc;
  }
  return delays;
}

// Negative times count as very large unsigned values, and the sum may wrap; times {100, 50} give
// 100 + 2^37.
uint64_t timestampBase(const std::vector<int64_t>& times) {
  uint64_t largest = 0;
  for (int64_t t : times) largest = std::max(largest, static_cast<uint64_t>(t));
  return largest + kTimestampLead;
}

}  // namespace mds_protocol

namespace vrztorva_steps {

bool isVrzGroup(int family) { return family == static_cast<int>(VRZ); }

}  // namespace vrztorva_steps

VrzTorvaSyncSteps::VrzTorvaSyncSteps(MultiDeviceSyncModuleImpl* module, int waitStage, int errorStage)
    : MultiDeviceSyncStrategyBase(module), m_waitStage(waitStage), m_errorStage(errorStage) {}

void VrzTorvaSyncSteps::broadcastMdsCommand(int64_t code) {
  for (std::size_t i = 0; i < deviceCount(); ++i) sendCommand(i, code);
}

void VrzTorvaSyncSteps::sendCommand(std::size_t device, int64_t code) {
  connection().syncSetInt(devicePath(device, mds_protocol::kStartPath), code);
}

// A device past the end of the family list is judged by the group's family.
bool VrzTorvaSyncSteps::isDeviceLocked(std::size_t device) {
  namespace p = mds_protocol;
  const auto& families = deviceFamilies();
  const int family = device < families.size() ? families[device] : deviceFamily();
  if (family == static_cast<int>(TORVA)) {
    // Both are read: the status alone does not say which clock the device settled on.
    const int64_t status = connection().getInt(devicePath(device, p::kRefClockStatusPath));
    const int64_t source = connection().getInt(devicePath(device, p::kRefClockSourcePath));
    return status == 0 && source == 1;
  }
  return connection().getInt(devicePath(device, p::kExtClkPath)) == 1;
}

VrzTorvaSyncSteps::GroupReadiness VrzTorvaSyncSteps::allDevicesReady() {
  namespace p = mds_protocol;
  GroupReadiness group;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const int64_t word = connection().getInt(devicePath(i, p::kReadyPath));
    const p::Readiness readiness = p::readinessOf(word);
    if (!readiness.ready) {
      QM_LOG(logging::debug) << devicePath(i, "$device$ does not have the state ") << p::kReadyBit << " - has "
                             << (word & 0xFF) << " (" << word << ")";
      group.allReady = false;
    }
    if (readiness.error) {
      QM_LOG(logging::debug) << devicePath(i, "Error received from $device$");
      group.allReady = false;
      group.errorSeen = true;
    }
  }
  return group;
}

// The step counter is reset so that the time-out counts from this arming.
int VrzTorvaSyncSteps::armWait(int32_t timeoutMs, int32_t nextStage, const std::string& timeoutMessage) {
  m_timeoutMessage = timeoutMessage;
  m_timeoutMs = timeoutMs;
  m_nextStage = nextStage;
  m_stage = m_waitStage;
  stepCounter() = 0;
  return MDS_SYNCING;
}

int VrzTorvaSyncSteps::waitDevicesReady() {
  const GroupReadiness group = allDevicesReady();
  if (group.errorSeen) {
    // The device has given up: waiting out the time-out would only hide that.
    m_stage = m_errorStage;
    return MDS_FAILED;
  }
  if (group.allReady) {
    m_stage = m_nextStage;
    return MDS_SYNCING;
  }
  // A negative time-out counts as 0. With 5000 ms the limit is 50 and the counter starts at 0, so
  // the time-out fires on the 52nd pass without the group ready. That pass still returns
  // MDS_SYNCING, and the failure shows from the error stage on the next call.
  if (stepCounter() > static_cast<uint64_t>(std::max(m_timeoutMs, int32_t{0}) / 100)) {
    postMessage(m_timeoutMessage);
    m_stage = m_errorStage;
  }
  ++stepCounter();
  return MDS_SYNCING;
}

// Each device's lock is read again, so the list names the devices that are unlocked at the moment
// of the report.
void VrzTorvaSyncSteps::reportLockTimeout() {
  postMessage("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (!isDeviceLocked(i)) appendMessage("\nDevice " + deviceId(i));
  }
  m_stage = m_errorStage;
}

int32_t VrzTorvaSyncSteps::readMeasuredDelay(std::size_t device) {
  const int32_t delay = mds_protocol::toMeasuredDelay(
      connection().getInt(devicePath(device, mds_protocol::kMeasurePath)));
  // The value is kept here for prepareTimestampSync, which builds the ring delays from these
  // records.
  deviceScratch().at(device).measuredDelay = delay;
  const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(device);
  postMessage(text);
  QM_LOG(logging::status) << text;
  return delay;
}

uint64_t VrzTorvaSyncSteps::readTimestampBase() {
  std::vector<int64_t> times;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const int64_t t = connection().getInt(devicePath(i, mds_protocol::kTimePath));
    QM_LOG(logging::debug) << "Timestamp device " << deviceId(i) << ":" << t;
    times.push_back(t);
  }
  return mds_protocol::timestampBase(times);
}

// Walks from the last device to the first. In a VRZ group, each device's ring delay is written
// before its command 10, and device 0 gets 0 without a log line. Other groups only get the
// command.
void VrzTorvaSyncSteps::prepareTimestampSync() {
  namespace p = mds_protocol;
  const std::size_t n = deviceCount();
  const bool vrz = vrztorva_steps::isVrzGroup(deviceFamily());
  std::vector<int64_t> delays;
  if (vrz) {
    std::vector<int32_t> measured;
    for (std::size_t i = 0; i < n; ++i) measured.push_back(deviceScratch().at(i).measuredDelay);
    delays = p::ringTriggerDelays(measured);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t d = n - 1 - i;
    if (vrz) {
      if (d != 0) QM_LOG(logging::status) << "Setting delay for device " << d << " to " << delays[d];
      connection().setInt(devicePath(d, p::kTrigDelayPath), delays[d]);
    }
    sendCommand(d, p::kPrepareTimestamp);
  }
}

void VrzTorvaSyncSteps::armTimestampTrigger() {
  sendCommand(0, mds_protocol::kArmFirst);
  for (std::size_t i = 1; i < deviceCount(); ++i) sendCommand(i, mds_protocol::kArmOthers);
}

void VrzTorvaSyncSteps::startMonitoring() { broadcastMdsCommand(mds_protocol::kMonitor); }

}  // namespace impl
}  // namespace quelmar
