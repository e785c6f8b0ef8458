// Which AWG cores one compile and upload address, and the order in which they are
// started and stopped, against a table of device nodes.
#include "AwgChannelGrouping.h"

#include "DeviceFamily.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace quelmar;
using namespace quelmar::impl;

namespace awg_channel_grouping_test {

/// Device and server nodes as a table; records every write, pause and status line in
/// one list, in order.
class TableNodes : public AwgCoreNodes {
 public:
  // Integer nodes by path. Reading a path that is not listed throws "no node <path>", which the
  // node-error test relies on.
  std::map<std::string, int64_t> ints;
  std::map<std::string, std::string> texts;
  // Family per device name, answered by deviceFamily.
  std::map<std::string, int32_t> families;
  // Plain sets, synchronised sets and pauses share one list, so tests can check their relative
  // order.
  std::vector<std::string> actions;
  // Status lines are kept apart from actions, so the write checks ignore them.
  std::vector<std::string> status;

  int64_t getInt(const std::string& path) override { return find(ints, path); }
  std::string getString(const std::string& path) override { return find(texts, path); }
  // Writes are only recorded: ints is not updated, so a later read never sees the written value.
  void setInt(const std::string& path, int64_t value) override {
    actions.push_back("set " + path + " " + std::to_string(value));
  }
  // The "syncset" prefix separates synchronised writes from plain ones in actions.
  void syncSetInt(const std::string& path, int64_t value) override {
    actions.push_back("syncset " + path + " " + std::to_string(value));
  }
  int32_t deviceFamily(const std::string& device) override { return find(families, device); }
  // Records the pause in milliseconds without waiting, so the order checks run instantly.
  void pause(std::chrono::milliseconds duration) override {
    actions.push_back("pause " + std::to_string(duration.count()));
  }
  void appendStatus(const std::string& line) override { status.push_back(line); }

 private:
  // Throws std::runtime_error naming the missing key rather than returning a default.
  template <class T>
  static T find(const std::map<std::string, T>& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end()) throw std::runtime_error("no node " + key);
    return found->second;
  }
};

/// A TORVA device dev1 with the given channel grouping.
TableNodes torvaDevice(int64_t grouping) {
  TableNodes nodes;
  // Only the grouping node exists; any read of MDS group nodes on this table throws.
  nodes.ints["/dev1/system/awg/channelgrouping"] = grouping;
  return nodes;
}

/// MDS group 3 of the listed devices, each with its model text and family.
TableNodes mdsGroup(const std::string& list, const std::vector<std::pair<std::string, std::string>>& models,
                    int32_t family = TORVA, int64_t status = 2) {
  TableNodes nodes;
  // -1 on dev1 is the grouping value all of these MDS cases share. STATUS defaults to 2, the only
  // value accepted here; the refused case with 1 gives "MDS Devices not synchronized."
  nodes.ints["/dev1/system/awg/channelgrouping"] = -1;
  nodes.texts["/QM/MDS/GROUPS/3/DEVICES"] = list;
  nodes.ints["/QM/MDS/GROUPS/3/STATUS"] = status;
  for (const auto& model : models) {
    // Each listed device gets a devtype text and a family, both read during grouping.
    nodes.texts["/" + model.first + "/features/devtype"] = model.second;
    nodes.families[model.first] = family;
  }
  return nodes;
}

// Pairs devices with indices up to the shorter list, so a length mismatch shows up as missing
// pairs. The test checks the two sizes separately.
std::vector<std::pair<std::string, uint64_t>> coresOf(const AwgUploadTargets& targets) {
  std::vector<std::pair<std::string, uint64_t>> cores;
  for (std::size_t k = 0; k < targets.coreDevices.size() && k < targets.coreIndices.size(); ++k) {
    cores.emplace_back(targets.coreDevices[k], targets.coreIndices[k]);
  }
  return cores;
}

using Cores = std::vector<std::pair<std::string, uint64_t>>;

// count consecutive cores of one device; for example, ("dev1", 2, 2) gives (dev1, 2) and (dev1,
// 3).
Cores coresOfDevice(const std::string& device, uint64_t first, uint64_t count) {
  Cores cores;
  for (uint64_t i = 0; i < count; ++i) cores.emplace_back(device, first + i);
  return cores;
}

// Appends b to a, so an MDS expectation reads as one device's cores followed by the next.
Cores operator+(Cores a, const Cores& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace awg_channel_grouping_test

using namespace awg_channel_grouping_test;

TEST(AwgChannelGrouping, UsableGroupings) {
  struct Case {
    const char* name;
    TableNodes nodes;
    AwgGroupingInput input;
    Cores cores;
    uint64_t leader;
    uint64_t effectiveIndex;
    std::vector<std::string> groupDevices;
    const char* detected;
  };
  const std::string two = "Detected 2 devices with a total of ";
  // For TORVA, grouping g gives 2^g cores starting at index·2^g: grouping 1, index 1 gives cores 2
  // and 3. Values outside 0 to 2 (7, -2) act as 0. VRZ always uses core 0 alone. MDS lists devices
  // in order, skips empty entries, and gives TORVA8 4 cores, TORVA4 2, and unknown or lower-case
  // models 0. The leader is 3 when a TORVA8 comes first, otherwise 0.
  Case cases[] = {
      {"TORVA grouping 0, index 3", torvaDevice(0), {"dev1", 3, TORVA, 3}, coresOfDevice("dev1", 3, 1), 0, 3,
       {"dev1"}, "Detected 1 devices with a total of 1 AWG cores."},
      {"TORVA grouping 1, index 1", torvaDevice(1), {"dev1", 1, TORVA, 3}, coresOfDevice("dev1", 2, 2), 0, 2,
       {"dev1"}, "Detected 1 devices with a total of 2 AWG cores."},
      {"TORVA grouping 2, index 0", torvaDevice(2), {"dev1", 0, TORVA, 3}, coresOfDevice("dev1", 0, 4), 0, 0,
       {"dev1"}, "Detected 1 devices with a total of 4 AWG cores."},
      {"TORVA grouping 2, index 1", torvaDevice(2), {"dev1", 1, TORVA, 3}, coresOfDevice("dev1", 4, 4), 0, 1,
       {"dev1"}, "Detected 1 devices with a total of 4 AWG cores."},
      {"TORVA grouping 7 counts as 0", torvaDevice(7), {"dev1", 2, TORVA, 3}, coresOfDevice("dev1", 2, 1), 0, 2,
       {"dev1"}, "Detected 1 devices with a total of 1 AWG cores."},
      {"TORVA grouping -2 counts as 0", torvaDevice(-2), {"dev1", 1, TORVA, 3}, coresOfDevice("dev1", 1, 1), 0, 1,
       {"dev1"}, "Detected 1 devices with a total of 1 AWG cores."},
      {"VRZ, index 1: core 0, enable of AWG 1 watched", torvaDevice(0), {"dev1", 1, VRZ, 3},
       coresOfDevice("dev1", 0, 1), 0, 1, {"dev1"}, "Detected 1 devices with a total of 1 AWG cores."},
      {"VRZ ignores a grouping", torvaDevice(2), {"dev1", 1, VRZ, 3}, coresOfDevice("dev1", 0, 1), 0, 1, {"dev1"},
       "Detected 1 devices with a total of 1 AWG cores."},
      {"MDS of two TORVA8, separators merged", mdsGroup("dev1,,dev2", {{"dev1", "TORVA8"}, {"dev2", "TORVA8"}}),
       {"dev1", 1, TORVA, 3}, coresOfDevice("dev1", 0, 4) + coresOfDevice("dev2", 0, 4), 3, 1, {"dev1", "dev2"},
       "Detected 2 devices with a total of 8 AWG cores."},
      {"MDS list with separators at both ends", mdsGroup(",dev1,dev2,", {{"dev1", "TORVA8"}, {"dev2", "TORVA4"}}),
       {"dev1", 0, TORVA, 3}, coresOfDevice("dev1", 0, 4) + coresOfDevice("dev2", 0, 2), 3, 0, {"dev1", "dev2"},
       "Detected 2 devices with a total of 6 AWG cores."},
      {"MDS of a TORVA4, then a TORVA8", mdsGroup("dev1,dev2", {{"dev1", "TORVA4"}, {"dev2", "TORVA8"}}),
       {"dev1", 0, TORVA, 3}, coresOfDevice("dev1", 0, 2) + coresOfDevice("dev2", 0, 4), 0, 0, {"dev1", "dev2"},
       "Detected 2 devices with a total of 6 AWG cores."},
      {"MDS of a TORVA8, then a TORVA4", mdsGroup("dev1,dev2", {{"dev1", "TORVA8"}, {"dev2", "TORVA4"}}),
       {"dev1", 0, TORVA, 3}, coresOfDevice("dev1", 0, 4) + coresOfDevice("dev2", 0, 2), 3, 0, {"dev1", "dev2"},
       "Detected 2 devices with a total of 6 AWG cores."},
      {"MDS of unknown models", mdsGroup("dev1,dev2", {{"dev1", "TORVA2"}, {"dev2", "torva8"}}),
       {"dev1", 0, TORVA, 3}, {}, 0, 0, {"dev1", "dev2"}, "Detected 2 devices with a total of 0 AWG cores."},
      {"MDS of three VRZ", mdsGroup("dev1,dev2,dev3", {{"dev1", "VRZ"}, {"dev2", "VRZ"}, {"dev3", "VRZ"}}, VRZ),
       {"dev1", 2, VRZ, 3}, Cores{{"dev1", 0}, {"dev2", 0}, {"dev3", 0}}, 0, 2, {"dev1", "dev2", "dev3"},
       "Detected 3 devices with a total of 3 AWG cores."},
  };
  // Each case runs quiet and verbose, starting each time from a fresh copy of its table.
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(verbose ? "verbose" : "quiet");
      TableNodes nodes = k.nodes;
      AwgUploadTargets targets;
      // What an earlier grouping left is replaced.
      targets.coreDevices = {"old"};
      targets.coreIndices = {9};
      targets.coreCount = 1;
      targets.leaderPosition = 5;
      ASSERT_TRUE(groupAwgCores(nodes, k.input, verbose, targets));
      EXPECT_EQ(coresOf(targets), k.cores);
      EXPECT_EQ(targets.coreCount, k.cores.size());
      EXPECT_EQ(targets.coreDevices.size(), targets.coreIndices.size());
      EXPECT_EQ(targets.leaderPosition, k.leader);
      EXPECT_EQ(targets.effectiveAwgIndex, k.effectiveIndex);
      EXPECT_EQ(targets.groupDevices, k.groupDevices);
      std::vector<std::string> writes;
      // Only a verbose grouping of more than one device writes: channelgrouping -1 on each group
      // device, in list order.
      if (verbose && k.groupDevices.size() > 1) {
        for (const auto& device : k.groupDevices) writes.push_back("set /" + device + "/system/awg/channelgrouping -1");
      }
      EXPECT_EQ(nodes.actions, writes) << "only a verbose MDS grouping switches the devices to MDS mode";
      // Verbose runs add exactly one status line, with the device and core counts.
      EXPECT_EQ(nodes.status, verbose ? std::vector<std::string>{k.detected} : std::vector<std::string>{});
    }
  }
}

TEST(AwgChannelGrouping, RefusedSynchronisationGroups) {
  struct Case {
    const char* name;
    TableNodes nodes;
    const char* line;
  };
  // An empty list, one device even between separators, a STATUS other than 2, and mixed families
  // are all refused.
  Case cases[] = {
      {"no devices", mdsGroup("", {}), "No synchronized devices found."},
      {"one device", mdsGroup("dev1", {{"dev1", "TORVA8"}}), "Not enough synchronized devices found."},
      {"one device between separators", mdsGroup(",dev1,", {{"dev1", "TORVA8"}}),
       "Not enough synchronized devices found."},
      {"not synchronised", mdsGroup("dev1,dev2", {{"dev1", "TORVA8"}, {"dev2", "TORVA8"}}, TORVA, 1),
       "MDS Devices not synchronized."},
      {"another family", [] {
         // dev2's family is changed after the table is built, so the models match while the
         // families differ.
         TableNodes nodes = mdsGroup("dev1,dev2", {{"dev1", "TORVA8"}, {"dev2", "TORVA8"}});
         nodes.families["dev2"] = VRZ;
         return nodes;
       }(),
       "All synchronized devices must be of the same type"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(verbose ? "verbose" : "quiet");
      TableNodes nodes = k.nodes;
      AwgUploadTargets targets;
      targets.coreDevices = {"old"};
      targets.coreIndices = {9};
      targets.coreCount = 1;
      // A refusal returns false, empties the targets so they are unusable, and writes nothing to
      // the devices.
      EXPECT_FALSE(groupAwgCores(nodes, {"dev1", 0, TORVA, 3}, verbose, targets));
      EXPECT_TRUE(targets.coreDevices.empty());
      EXPECT_TRUE(targets.coreIndices.empty());
      EXPECT_EQ(targets.coreCount, 0u);
      EXPECT_FALSE(uploadTargetsUsable(targets));
      EXPECT_TRUE(nodes.actions.empty()) << "a refused group is not switched to MDS mode";
      EXPECT_EQ(nodes.status, verbose ? std::vector<std::string>{k.line} : std::vector<std::string>{});
    }
  }
}

TEST(AwgChannelGrouping, NodeErrorsPassToTheCaller) {
  // The empty table makes the first read, the channel grouping, throw, and the error reaches the
  // caller unchanged.
  TableNodes nodes;  // no channel grouping node
  AwgUploadTargets targets;
  test::expectThrowWith<std::runtime_error>([&] { groupAwgCores(nodes, {"dev1", 0, TORVA, 0}, true, targets); },
                                            "no node /dev1/system/awg/channelgrouping");
  TableNodes group = mdsGroup("dev1,dev2", {{"dev1", "TORVA8"}});
  // dev2 is listed and has a family, but reading its devtype throws, and that error passes through
  // too.
  group.families["dev2"] = TORVA;  // but no model node
  test::expectThrowWith<std::runtime_error>([&] { groupAwgCores(group, {"dev1", 0, TORVA, 3}, true, targets); },
                                            "no node /dev2/features/devtype");
}

TEST(AwgChannelGrouping, EnableOrder) {
  struct Case {
    const char* name;
    Cores cores;
    uint64_t leader;
    std::vector<std::string> on;
    std::vector<std::string> off;
  };
  // Switching on gives each non-leader core a plain set in order, then a 100 ms pause, then the
  // leader a synchronised set last. Switching off does the leader first, then the rest in order,
  // all synchronised. With the leader at position 1, dev1 core 3 leads.
  const Case cases[] = {
      {"three cores, leader first", Cores{{"dev1", 0}, {"dev1", 1}, {"dev1", 2}}, 0,
       {"set /dev1/awgs/1/enable 1", "set /dev1/awgs/2/enable 1", "pause 100", "syncset /dev1/awgs/0/enable 1"},
       {"syncset /dev1/awgs/0/enable 0", "syncset /dev1/awgs/1/enable 0", "syncset /dev1/awgs/2/enable 0"}},
      {"two devices, leader in the middle", Cores{{"dev1", 2}, {"dev1", 3}, {"dev2", 0}}, 1,
       {"set /dev1/awgs/2/enable 1", "set /dev2/awgs/0/enable 1", "pause 100", "syncset /dev1/awgs/3/enable 1"},
       {"syncset /dev1/awgs/3/enable 0", "syncset /dev1/awgs/2/enable 0", "syncset /dev2/awgs/0/enable 0"}},
      {"one core", Cores{{"dev1", 0}}, 0, {"pause 100", "syncset /dev1/awgs/0/enable 1"},
       {"syncset /dev1/awgs/0/enable 0"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AwgUploadTargets targets;
    for (const auto& core : k.cores) {
      targets.coreDevices.push_back(core.first);
      targets.coreIndices.push_back(core.second);
    }
    targets.coreCount = k.cores.size();
    targets.leaderPosition = k.leader;
    // Checked first, because switchAwgCores does nothing with unusable targets.
    ASSERT_TRUE(uploadTargetsUsable(targets));
    TableNodes on;
    switchAwgCores(on, targets, true);
    EXPECT_EQ(on.actions, k.on);
    TableNodes off;
    switchAwgCores(off, targets, false);
    EXPECT_EQ(off.actions, k.off);
  }
}

// Targets are usable only with cores and a nonzero core count, and with leaderPosition below the
// core count; a position of 2 with 2 cores is refused.
TEST(AwgChannelGrouping, TargetsUsable) {
  AwgUploadTargets targets;
  EXPECT_FALSE(uploadTargetsUsable(targets)) << "empty";
  targets.coreDevices = {"dev1", "dev1"};
  targets.coreIndices = {0, 1};
  targets.coreCount = 2;
  targets.leaderPosition = 1;
  EXPECT_TRUE(uploadTargetsUsable(targets));
  targets.leaderPosition = 2;
  EXPECT_FALSE(uploadTargetsUsable(targets)) << "leader beyond the cores";
  TableNodes nodes;
  switchAwgCores(nodes, targets, true);
  EXPECT_TRUE(nodes.actions.empty()) << "unusable targets switch nothing";
  targets.leaderPosition = 0;
  targets.coreCount = 0;
  EXPECT_FALSE(uploadTargetsUsable(targets)) << "no core count";
}

TEST(AwgChannelGrouping, EnablePath) {
  EXPECT_EQ(awgEnablePath("dev8", 3), "/dev8/awgs/3/enable");
  EXPECT_EQ(awgEnablePath("dev8", 0), "/dev8/awgs/0/enable");
}
