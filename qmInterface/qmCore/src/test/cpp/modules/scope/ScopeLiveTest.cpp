// The scope module's worker against the fake server's scope shots: subscribe, execute,
// reads while running and after finish, the approximate timestamps of API level 1.
#include "ScopeModule.h"

#include "ChildExceptionSlot.h"
#include "ChunkHeader.h"
#include "CoreBaseTestSupport.h"
#include "FakeServer.h"
#include "TestSupport.h"
#include "WaveNodes.h"
#include "WaitStopped.h"

#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace scope_live_test {

constexpr const char* kWave = "/dev1000/scopes/0/wave";

/// Five whole one-segment recordings (16-bit, extended header: it carries the segment
/// count) of successive sequence numbers; the device's time node reads 500.
const char* const kScript =
    R"({"streams": [{"path": "/dev1000/scopes/0/wave", "kind": "scope", "whole": true, "repeat": 5,)"
    R"( "statusTime": 500, "periodMs": 2, "shots": [{"encoding": 6, "totalSegments": 1}]}]})";

class ScopeLiveTest : public ::testing::Test {
 protected:
  void start(int apiLevel) {
    test::FakeServerOptions options;
    options.script = kScript;
    server = std::make_unique<test::FakeServer>(options);
    module = std::make_shared<ScopeModule>(&slot, "127.0.0.1", server->port(), apiLevel,
                                           test::tempHome() + "/scope", "session");
  }
  void TearDown() override {
    if (!module) return;
    module->stop();
    test::waitUntilStopped(*module);
    boost::exception_ptr error;
    EXPECT_FALSE(slot.take(error)) << "the worker ended with an error";
  }
  /// The entries of the wave node a read returns (none when the read has no node).
  std::vector<qmDataChunk<qmScopeWave>::Ptr_t> read() {
    CoreNodeTree tree;
    module->read(tree);
    const auto found = tree.find(kWave);
    if (found == tree.end()) return {};
    auto node = std::dynamic_pointer_cast<qmData<qmScopeWave>>(found->second);
    EXPECT_TRUE(node);
    if (!node) return {};
    return {node->chunks().begin(), node->chunks().end()};
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<ScopeModule> module;
};

TEST_F(ScopeLiveTest, ShotsArriveAsHistoryEntriesThatReadsHandOut) {
  start(6);
  module->set("scopeModule/mode", int64_t{0});
  // Subscribed while running: the stream starts with the subscription, and a finished
  // module drops what it polls.
  module->execute();
  module->subscribe(kWave);
  ASSERT_TRUE(test::waitUntil([&] { return module->getInt("scopeModule/records") == 5; }))
      << module->getInt("scopeModule/records");
  EXPECT_EQ(module->progress(), 1.0);
  const auto entries = read();
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& entry : entries) {
    EXPECT_NE(entry->header->flags & ChunkHeader::kFlagFinished, 0u);
    ASSERT_EQ(entry->samples.size(), 1u);
    EXPECT_GT(entry->samples.back().totalsamples, 0u);
    EXPECT_EQ(entry->samples.back().samplecount, entry->samples.back().totalsamples);
  }
  EXPECT_TRUE(read().empty()) << "a running module hands every finished entry out once";

  module->finish();
  EXPECT_TRUE(module->finished());
  EXPECT_TRUE(read().empty());
}

TEST_F(ScopeLiveTest, AFinishedModuleHandsOutEverything) {
  start(6);
  module->set("scopeModule/mode", int64_t{3});
  module->set("scopeModule/lastreplace", int64_t{1});
  // Subscribed while running: the stream starts with the subscription, and a finished
  // module drops what it polls.
  module->execute();
  module->subscribe(kWave);
  ASSERT_TRUE(test::waitUntil([&] { return module->getInt("scopeModule/records") == 5; }))
      << module->getInt("scopeModule/records") << " error " << module->getInt("scopeModule/error");
  // With lastreplace the one entry stays in the module and comes back on every read.
  EXPECT_EQ(read().size(), 1u);
  EXPECT_EQ(read().size(), 1u);
  module->finish();
  const auto entries = read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.back()->samples.back().channelmath[0], 3) << "an averaged spectrum";
  EXPECT_TRUE(read().empty()) << "the finished module gave its results away";
}

TEST_F(ScopeLiveTest, LegacyConnectionsCountTimestampsFromTheDeviceTime) {
  start(1);
  module->set("scopeModule/mode", int64_t{0});
  module->execute();
  module->subscribe(kWave);
  const auto subscribed = [&](const std::string& path) {
    for (const auto& frame : server->frames()) {
      if (frame.decoded.get<std::string>("request", "") == "subscribe" &&
          frame.decoded.get<std::string>("path", "") == path) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(subscribed("/dev1000/status/time"));
  ASSERT_TRUE(test::waitUntil([&] { return module->getInt("scopeModule/records") == 5; }));
  const auto entries = read();
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->samples.back().timestamp, 500 + i) << i;
  }
}

}  // namespace scope_live_test
}  // namespace quelmar
