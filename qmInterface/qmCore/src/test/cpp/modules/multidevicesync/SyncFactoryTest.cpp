// The factory's checks of a device group and the timestamp comparison, against the fake
// server's sync devices; the module is made without its worker, so the test drives it.
#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "MultiDeviceSyncModuleImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace syncfactory_test {

// Time base 0.25 s: ticks scale to seconds exactly, so differences are exact.
const char* const kScript = R"({"syncSim": {"devices": [
  {"id": "dev1", "devtype": "PX2", "timebase": 0.25, "time": 4000, "timeRate": 0},
  {"id": "dev2", "devtype": "PX2", "timebase": 0.5, "time": 4001, "timeRate": 0},
  {"id": "dev3", "devtype": "LQ"},
  {"id": "dev4", "devtype": "PX2", "failType": true},
  {"id": "dev5", "devtype": "BRM"},
  {"id": "dev6", "devtype": "BRM"},
  {"id": "dev7", "devtype": "SOMETHING"},
  {"id": "dev8", "devtype": "SOMETHING"},
  {"id": "dev9", "devtype": "VRZ"},
  {"id": "dev10", "devtype": "VRZ"},
  {"id": "dev11", "devtype": "LQ", "timebase": 0.25, "time": 4002, "timeRate": 0}
]}})";

// The members are built in declaration order, so the server, and with it its port, and the slot
// exist before the constructor body makes the module. The module is destroyed first.
class SyncFactory : public ::testing::Test {
 protected:
  SyncFactory() : server(test::FakeServerOptions{"new", 64471, kScript}) {
    module = std::make_unique<MultiDeviceSyncModuleImpl>(&slot, "127.0.0.1", server.port(), 6, "/tmp", "s");
  }

  // handleRequests processes the set, so the device records are rebuilt before the test reads
  // them.
  void useDevices(const std::string& text) {
    module->set("multiDeviceSyncModule/devices", text);
    module->handleRequests();
  }

  std::string message() { return module->getString("multiDeviceSyncModule/message"); }

  /// Paths of the gets the server received since the frame index from.
  std::vector<std::string> readPaths(std::size_t from) const {
    std::vector<std::string> paths;
    const auto frames = server.frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      // find returning 0 means the request name starts with "get", so only reads are collected.
      if (frames[i].decoded.get<std::string>("request", "").find("get") == 0) {
        paths.push_back(frames[i].decoded.get<std::string>("path", ""));
      }
    }
    return paths;
  }

  test::FakeServer server;
  ChildExceptionSlot slot;
  std::unique_ptr<MultiDeviceSyncModuleImpl> module;
};

// ",dev1,,dev2," keeps four ids, empty ones included. There are only two substitutions and two
// scratch records, one per non-empty id, and index 1 is dev2's. An empty list clears both.
TEST_F(SyncFactory, DeviceListTokensAndRecords) {
  useDevices(",dev1,,dev2,");
  EXPECT_EQ(module->deviceIds, (std::vector<std::string>{"", "dev1", "dev2", ""}));
  ASSERT_EQ(module->deviceSubstitutions.size(), 2u);
  EXPECT_EQ(substitutePlaceholders(module->deviceSubstitutions[1], "/$device$/x"), "/dev2/x");
  EXPECT_EQ(module->deviceScratch.size(), 2u);
  // Blanks are kept: they belong to the id.
  useDevices("dev1, dev2");
  EXPECT_EQ(module->deviceIds, (std::vector<std::string>{"dev1", " dev2"}));
  useDevices("");
  EXPECT_TRUE(module->deviceSubstitutions.empty());
  EXPECT_TRUE(module->deviceScratch.empty());
}

// Every refusal returns false, posts its message, leaves no strategy and keeps the families read
// so far. A single device is refused before any family is read. PX2 reads as 1 and LQ as 4, dev4
// fails after dev1's family, BRM reads as 16 and is named, and an unknown type reads as 0 with an
// empty name.
TEST_F(SyncFactory, RefusesGroupsItCannotSynchronise) {
  struct Case {
    const char* devices;
    const char* message;
    std::vector<int> families;
  };
  const Case cases[] = {
      {"dev1", "Error: Too few devices detected!", {}},
      {"dev1,dev3", "Error: Devices are of incompatible types!", {1, 4}},
      {"dev1,dev4", "Error: Could not connect all devices.", {1}},
      {"dev5,dev6", "Error: Unkown device family BRM", {16, 16}},
      {"dev7,dev8", "Error: Unkown device family ", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    useDevices(c.devices);
    EXPECT_FALSE(module->createStrategy());
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(module->deviceFamilies, c.families);
    EXPECT_TRUE(module->strategy == nullptr);
  }
}

TEST_F(SyncFactory, StopsReadingAtTheFirstDeviceThatDiffers) {
  useDevices("dev1,dev3,dev2");
  // The frame count is taken before createStrategy, so readPaths sees only this call's reads.
  const std::size_t from = server.frames().size();
  EXPECT_FALSE(module->createStrategy());
  EXPECT_EQ(module->deviceFamilies, (std::vector<int>{1, 4}));
  const auto paths = readPaths(from);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/dev3/features/devtype"), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "/dev2/features/devtype"), paths.end());
}

// The time base comes from the first device. dev1,dev2 gives 0.25, not dev2's 0.5, and dev3,dev11
// gives 1/60e6 rather than dev11's scripted 0.25.
TEST_F(SyncFactory, MakesTheFamilysStrategyWithTheFirstDevicesTimeBase) {
  struct Case {
    const char* devices;
    int family;
    double timebase;
  };
  const Case cases[] = {{"dev1,dev2", 1, 0.25}, {"dev3,dev11", 4, 1.0 / 60e6}, {"dev9,dev10", 2, 1.0 / 60e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    useDevices(c.devices);
    ASSERT_TRUE(module->createStrategy());
    EXPECT_TRUE(module->strategy != nullptr);
    EXPECT_EQ(module->deviceFamily, c.family);
    EXPECT_DOUBLE_EQ(module->timebase, c.timebase);
  }
  // A refused group leaves no strategy of an earlier one behind.
  useDevices("dev1");
  EXPECT_FALSE(module->createStrategy());
  EXPECT_TRUE(module->strategy == nullptr);
}

TEST_F(SyncFactory, ComparesNeighbouringTimestamps) {
  // createStrategy is not called here, so the time base is set by hand. It scales every device's
  // ticks: dev2's 4001 reads as 1000.25 s, not at its own 0.5.
  module->timebase = 0.25;
  useDevices("dev1");
  const std::size_t from = server.frames().size();
  EXPECT_TRUE(module->checkTimestamps(0.0));  // one device: nothing to compare, nothing read
  EXPECT_TRUE(readPaths(from).empty());

  useDevices("dev1,dev2");  // 1000 s and 1000.25 s
  // 1000.25 - 1000 = 0.25 exceeds 0.1. The message prints the difference with six decimals and a
  // trailing blank.
  EXPECT_FALSE(module->checkTimestamps(0.1));
  EXPECT_EQ(message(), "Timestamp mismatch detected (0.250000). ");
  EXPECT_TRUE(module->checkTimestamps(0.25));  // equal to the tolerance passes
  // Only neighbours: 1000, 1000.25, 1000.5 pass 0.3 though the ends lie 0.5 apart.
  useDevices("dev1,dev2,dev11");
  EXPECT_TRUE(module->checkTimestamps(0.3));

  useDevices("dev1,dev99");
  // dev99 is not in the script. The huge tolerance means only the failed read can make the check
  // fail.
  EXPECT_FALSE(module->checkTimestamps(1e9));
  EXPECT_EQ(message(), "Unable to get timestamp from all devices.");
}

// postMessage replaces the message, appendMessage adds to it, and posting an empty text clears it.
TEST_F(SyncFactory, PostAndAppendMessages) {
  module->postMessage("Sync Done.");
  module->appendMessage("\nWarning");
  EXPECT_EQ(message(), "Sync Done.\nWarning");
  module->postMessage("");
  EXPECT_EQ(message(), "");
}

}  // namespace syncfactory_test
}  // namespace impl
}  // namespace quelmar
