// The channel-grouping rules: which AWG cores one compile and upload address and in
// which order they are started and stopped.
#include "AwgChannelGrouping.h"

#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "Placeholders.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {
namespace impl {

namespace awg_grouping_detail {

constexpr int64_t kMdsMode = -1;
constexpr int64_t kMdsSynchronised = 2;
constexpr auto kLeaderDelay = std::chrono::milliseconds(100);

std::string devicePath(const std::string& device, const std::string& pathTemplate) {
  return substitutePlaceholders(makePathPlaceholder("device", device), pathTemplate);
}

std::string groupPath(int32_t group, const std::string& pathTemplate) {
  return substitutePlaceholders(makePathPlaceholder("group", group), pathTemplate);
}

void groupOneDevice(const AwgGroupingInput& input, int64_t grouping, AwgUploadTargets& targets) {
  targets.groupDevices = {input.device};
  if (input.deviceFamily != TORVA) {
    targets.coreCount = 1;
    targets.coreDevices = {input.device};
    targets.coreIndices = {0};
    return;
  }
  if (grouping < 0 || grouping > 2) {
    QM_LOG(logging::warning) << "Invalid channel grouping value: " << grouping;
    grouping = 0;
  }
  targets.coreCount = uint64_t{1} << grouping;
  // A negative index wraps like the unsigned core numbers it becomes; the device refuses
  // such a core.
  const uint64_t first = static_cast<uint64_t>(static_cast<int64_t>(input.index)) * targets.coreCount;
  for (uint64_t i = 0; i < targets.coreCount; ++i) {
    targets.coreDevices.push_back(input.device);
    targets.coreIndices.push_back(first + i);
  }
}

bool refuse(AwgCoreNodes& nodes, bool verbose, const char* line) {
  if (verbose) nodes.appendStatus(line);
  return false;
}

/// The cores of a TORVA group: every core of each device whose model is known. The
/// leader is a core of the first device: its first on a TORVA4, its fourth on a TORVA8.
void groupTorvaCores(AwgCoreNodes& nodes, AwgUploadTargets& targets) {
  targets.coreCount = 0;
  for (std::size_t i = 0; i < targets.groupDevices.size(); ++i) {
    const std::string& device = targets.groupDevices[i];
    const std::string model = nodes.getString(devicePath(device, "/$device$/features/devtype"));
    uint64_t cores = 0;
    uint64_t leader = 0;
    if (model == "TORVA4") {
      cores = 2;
    } else if (model == "TORVA8") {
      cores = 4;
      leader = 3;
    }
    if (cores == 0) continue;
    targets.coreCount += cores;
    for (uint64_t core = 0; core < cores; ++core) {
      targets.coreDevices.push_back(device);
      targets.coreIndices.push_back(core);
    }
    if (i == 0) targets.leaderPosition = leader;
  }
}

bool groupSynchronisedDevices(AwgCoreNodes& nodes, const AwgGroupingInput& input, bool verbose,
                              AwgUploadTargets& targets) {
  splitTextAtAnyOf(targets.groupDevices,
                   nodes.getString(groupPath(input.mdsGroup, "/QM/MDS/GROUPS/$group$/DEVICES")), ",", true);
  // A separator at either end leaves an empty name, which names no device.
  targets.groupDevices.erase(std::remove(targets.groupDevices.begin(), targets.groupDevices.end(), std::string()),
                             targets.groupDevices.end());
  if (targets.groupDevices.empty()) return refuse(nodes, verbose, "No synchronized devices found.");
  if (targets.groupDevices.size() == 1) return refuse(nodes, verbose, "Not enough synchronized devices found.");
  if (nodes.getInt(groupPath(input.mdsGroup, "/QM/MDS/GROUPS/$group$/STATUS")) != kMdsSynchronised) {
    return refuse(nodes, verbose, "MDS Devices not synchronized.");
  }
  for (const std::string& device : targets.groupDevices) {
    if (nodes.deviceFamily(device) != input.deviceFamily) {
      return refuse(nodes, verbose, "All synchronized devices must be of the same type");
    }
  }
  if (verbose) {
    for (const std::string& device : targets.groupDevices) {
      nodes.setInt(devicePath(device, "/$device$/system/awg/channelgrouping"), kMdsMode);
    }
  }
  if (input.deviceFamily == TORVA) {
    groupTorvaCores(nodes, targets);
  } else {
    targets.coreCount = targets.groupDevices.size();
    targets.coreDevices = targets.groupDevices;
    targets.coreIndices.assign(targets.groupDevices.size(), 0);
  }
  return true;
}

}  // namespace awg_grouping_detail

std::string awgEnablePath(const std::string& device, uint64_t index) {
  PlaceholderList variables = makePathPlaceholder("device", device);
  setTemplateVariable(variables, "index", index);
  return substitutePlaceholders(variables, "/$device$/awgs/$index$/enable");
}

bool groupAwgCores(AwgCoreNodes& nodes, const AwgGroupingInput& input, bool verbose, AwgUploadTargets& targets) {
  namespace detail = awg_grouping_detail;
  targets.coreDevices.clear();
  targets.coreIndices.clear();
  // A refused grouping must not leave the count of an earlier one beside empty lists.
  targets.coreCount = 0;
  targets.effectiveAwgIndex = 0;
  targets.leaderPosition = 0;
  const int64_t grouping =
      nodes.getInt(detail::devicePath(input.device, "/$device$/system/awg/channelgrouping"));
  if (grouping != detail::kMdsMode) {
    detail::groupOneDevice(input, grouping, targets);
  } else if (!detail::groupSynchronisedDevices(nodes, input, verbose, targets)) {
    return false;
  }
  targets.effectiveAwgIndex = static_cast<uint64_t>(static_cast<int64_t>(input.index));
  if (targets.groupDevices.size() == 1 && targets.coreCount == 2) targets.effectiveAwgIndex *= 2;
  if (verbose) {
    nodes.appendStatus("Detected " + std::to_string(targets.groupDevices.size()) + " devices with a total of " +
                       std::to_string(targets.coreCount) + " AWG cores.");
  }
  return true;
}

bool uploadTargetsUsable(const AwgUploadTargets& targets) {
  return targets.coreCount != 0 && !targets.coreDevices.empty() && !targets.coreIndices.empty() &&
         targets.leaderPosition < targets.coreDevices.size();
}

void switchAwgCores(AwgCoreNodes& nodes, const AwgUploadTargets& targets, bool enable) {
  // The per-core lists have the same length after every grouping; the shorter one
  // bounds the loop all the same.
  const std::size_t cores = std::min(targets.coreDevices.size(), targets.coreIndices.size());
  const std::size_t leader = static_cast<std::size_t>(targets.leaderPosition);
  if (leader >= cores) return;
  const std::string leaderPath = awgEnablePath(targets.coreDevices[leader], targets.coreIndices[leader]);
  // The leader starts the others' sequencers in step, so it goes last on and first off.
  if (enable) {
    for (std::size_t k = 0; k < cores; ++k) {
      if (k != leader) nodes.setInt(awgEnablePath(targets.coreDevices[k], targets.coreIndices[k]), 1);
    }
    nodes.pause(awg_grouping_detail::kLeaderDelay);
    nodes.syncSetInt(leaderPath, 1);
  } else {
    nodes.syncSetInt(leaderPath, 0);
    for (std::size_t k = 0; k < cores; ++k) {
      if (k != leader) nodes.syncSetInt(awgEnablePath(targets.coreDevices[k], targets.coreIndices[k]), 0);
    }
  }
}

}  // namespace impl
}  // namespace quelmar
