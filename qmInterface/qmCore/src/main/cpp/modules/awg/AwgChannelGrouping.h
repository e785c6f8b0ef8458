#pragma once
// The rules that decide which AWG cores one compile and upload address and in which
// order those cores are started and stopped. They reach the devices through a small
// interface, so the module serves them from its connection and tests from a table.
#include "AwgModuleImpl.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace quelmar {
namespace impl {

/// The node reads and writes, pauses and status lines the grouping and the AWG enable
/// need. Errors of the reads and writes pass to the caller unchanged.
class AwgCoreNodes {
 public:
  virtual ~AwgCoreNodes() = default;
  virtual int64_t getInt(const std::string& path) = 0;
  virtual std::string getString(const std::string& path) = 0;
  /// Writes and waits for the server's reply.
  virtual void setInt(const std::string& path, int64_t value) = 0;
  /// Writes and waits for the value the device applied (which is not needed here).
  virtual void syncSetInt(const std::string& path, int64_t value) = 0;
  /// DeviceFamily_enum value of the device; 0 for a type of no family.
  virtual int32_t deviceFamily(const std::string& device) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  /// One line of the module's status text.
  virtual void appendStatus(const std::string& line) = 0;
};

/// What the grouping reads from the module.
struct AwgGroupingInput {
  std::string device;
  int index = 0;
  /// DeviceFamily_enum value of the target device.
  int32_t deviceFamily = 0;
  int mdsGroup = 0;
};

/// Rebuilds targets from the device's channel grouping, or from its synchronisation
/// group when the grouping is -1. True when the targets are usable; a refusal leaves
/// the per-core lists empty and the core count 0. verbose appends the findings and
/// refusals as status lines and switches the devices of a group to MDS mode.
bool groupAwgCores(AwgCoreNodes& nodes, const AwgGroupingInput& input, bool verbose, AwgUploadTargets& targets);

/// True when targets name at least one core and a leader among them.
bool uploadTargetsUsable(const AwgUploadTargets& targets);

/// Starts (followers first, the leader 100 ms later) or stops (the leader first) every
/// core of usable targets.
void switchAwgCores(AwgCoreNodes& nodes, const AwgUploadTargets& targets, bool enable);

/// "/device/awgs/index/enable".
std::string awgEnablePath(const std::string& device, uint64_t index);

}  // namespace impl
}  // namespace quelmar
