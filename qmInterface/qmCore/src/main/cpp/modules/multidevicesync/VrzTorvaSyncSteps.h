#pragma once
// The device protocol that VRZ and TORVA groups synchronise through: a command register
// per device, a readiness word, registers for the measured and applied trigger-line
// delays, the timestamp to load and the device's place in the group. Both strategies
// are staged state machines over it; the steps they share live here, with the pure
// computations beside them so that tests can reach those without a server.
#include "MultiDeviceSyncStrategyBase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace mds_protocol {

// Command codes written to the command register; the comment names who gets each.
constexpr int64_t kStop = 0;                   // every device
constexpr int64_t kCalibrateDelay = 2;         // every device
constexpr int64_t kMeasureDelay = 3;           // every device
constexpr int64_t kSyncClockFirst = 5;         // VRZ, the first device
constexpr int64_t kSyncClockOthers = 6;        // VRZ, every other device
constexpr int64_t kTimestampTrigger = 7;       // the first device
constexpr int64_t kTakeTimestamp = 8;          // VRZ, every device but the first
constexpr int64_t kMonitor = 9;                // every device
constexpr int64_t kPrepareTimestamp = 10;      // every device, the last one first
constexpr int64_t kArmFirst = 11;              // the first device
constexpr int64_t kArmOthers = 12;             // every other device
constexpr int64_t kPhasePrepareFirst = 13;     // TORVA, the first device
constexpr int64_t kPhasePrepareOthers = 14;    // TORVA, every other device
constexpr int64_t kPhasePulse = 15;            // TORVA, the first device
constexpr int64_t kCheckTriggerLoop = 17;      // TORVA, every device
constexpr int64_t kPhaseSyncFailed = 18;       // TORVA, every device

// Device nodes, "$device$" standing for the device id.
constexpr const char* kStartPath = "/$device$/raw/mds/start";
constexpr const char* kReadyPath = "/$device$/raw/mds/ready";
constexpr const char* kMeasurePath = "/$device$/raw/mds/measure";
constexpr const char* kTrigDelayPath = "/$device$/raw/mds/trigdelay";
constexpr const char* kVrzTimestampPath = "/$device$/raw/mds/timestamp";
// Upper case as the devices' own documentation writes it; the server ignores case.
constexpr const char* kTorvaTimestampPath = "/$device$/RAW/SYSTEM/MDS/TIMESTAMP";
constexpr const char* kIndexPath = "/$device$/raw/mds/index";
constexpr const char* kTriggerPath = "/$device$/raw/mds/trigger";
constexpr const char* kModePath = "/$device$/raw/system/mds/mode";
constexpr const char* kExtClkPath = "/$device$/system/extclk";
constexpr const char* kRefClockSourcePath = "/$device$/system/clocks/referenceclock/source";
constexpr const char* kRefClockStatusPath = "/$device$/system/clocks/referenceclock/status";
constexpr const char* kTimePath = "/$device$/status/time";

// Bits of the readiness word (only its low byte counts).
constexpr int64_t kReadyBit = 4;
constexpr int64_t kErrorBit = 8;
// Bits of a TORVA trigger node.
constexpr int64_t kTriggerActivityBit = 1;
constexpr int64_t kPhasePulseBit = 2;

/// Ticks ahead of the newest device clock at which the common timestamps start, so that
/// no device's time runs backwards.
constexpr uint64_t kTimestampLead = uint64_t{1} << 37;

/// What a readiness word says.
struct Readiness {
  bool ready;  ///< bit value 4 of the low byte
  bool error;  ///< bit value 8 of the low byte
};
Readiness readinessOf(int64_t word);

/// A delay a device reported, limited to the 32-bit range the protocol keeps it in, so
/// that a wild value saturates instead of wrapping into one of the other sign.
int32_t toMeasuredDelay(int64_t reported);

/// The trigger delays that make the timestamp trigger, sent by the first device around
/// the ring, reach every device at once: device d (d >= 1) gets the first device's
/// measured delay plus those of devices d+1 .. n-1; the first device gets 0. Summed in
/// 64 bits, so that no sum wraps.
std::vector<int64_t> ringTriggerDelays(const std::vector<int32_t>& measured);

/// The largest of the times as unsigned values (0 for none) plus kTimestampLead, with
/// unsigned wrap-around as the devices' 64-bit registers have.
uint64_t timestampBase(const std::vector<int64_t>& times);

}  // namespace mds_protocol

/// The steps both the VRZ and the TORVA strategy take, on the strategy's own stage
/// fields. Runs on the module's worker thread only; node errors propagate to the
/// module's loop.
class VrzTorvaSyncSteps : public MultiDeviceSyncStrategyBase {
 protected:
  /// waitStage runs waitDevicesReady; errorStage is where every failure goes.
  VrzTorvaSyncSteps(MultiDeviceSyncModuleImpl* module, int waitStage, int errorStage);

  /// Writes code to every device's command register, in list order.
  void broadcastMdsCommand(int64_t code);
  /// Writes code to one device's command register (a synchronising set).
  void sendCommand(std::size_t device, int64_t code);
  /// Whether the device is locked to the external clock or reference.
  bool isDeviceLocked(std::size_t device);

  struct GroupReadiness {
    bool allReady = true;
    bool errorSeen = false;
  };
  /// Reads every device's readiness word (all of them, also after one failed) and logs
  /// each device that is not ready or reports an error.
  GroupReadiness allDevicesReady();

  /// Arms the timed wait for every device's ready bit and returns MDS_SYNCING.
  int armWait(int32_t timeoutMs, int32_t nextStage, const std::string& timeoutMessage);
  /// One pass of the armed wait: the next stage once all are ready, the error stage on
  /// the time-out (posting its message) or at once on an error bit (MDS_FAILED then).
  int waitDevicesReady();

  /// Posts the lock time-out with one line per device that is still not locked, and
  /// moves to the error stage.
  void reportLockTimeout();
  /// Reads device i's measured delay into its scratch record and posts it.
  int32_t readMeasuredDelay(std::size_t device);
  /// Reads and logs every device's time; the common timestamp base ahead of all of them.
  uint64_t readTimestampBase();

  /// Ring trigger delays (VRZ groups only) and command 10 to every device, the last first.
  void prepareTimestampSync();
  /// Command 11 to the first device, 12 to the others.
  void armTimestampTrigger();
  /// Command 9 to every device.
  void startMonitoring();

  int32_t m_stage = 0;
  std::string m_timeoutMessage;
  int32_t m_timeoutMs = 0;
  int32_t m_nextStage = 0;
  const int32_t m_waitStage;
  const int32_t m_errorStage;
};

}  // namespace impl
}  // namespace quelmar
