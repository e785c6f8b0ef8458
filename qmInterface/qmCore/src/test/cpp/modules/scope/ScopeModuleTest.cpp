// The scope module's worker steps, driven on a module whose worker never runs: what a
// read takes while running and after finish, clearing the history, the approximate
// timestamps of unknown devices and events that cannot be taken.
#include "ScopeModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "ChunkHeader.h"
#include "EventBuilder.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "ScopeTestAccess.h"
#include "ScopeTestRig.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quelmar {
namespace scope_module_test {

using impl::ScopeModuleImpl;
using impl::ScopeTestAccess;
using test::LogCapture;
using test::ScopeBlockSpec;

// The fake server's default device, with its own time base node.
constexpr const char* kPath = "/dev1000/scopes/0/wave";

// The module's worker never runs. ScopeTestAccess drives its steps on the test thread, and
// module->set plus handleRequests stand in for parameter traffic.
class ScopeModuleTest : public ::testing::Test {
 protected:
  // Each call builds a new server, module and access. A test calling make(1) thus replaces the
  // API-level-6 module that SetUp built.
  void make(int apiLevel) {
    server = std::make_unique<test::FakeServer>();
    module = std::make_shared<ScopeModuleImpl>(&slot, "127.0.0.1", server->port(), apiLevel,
                                               test::tempHome() + "/scope", "session");
    access = std::make_unique<ScopeTestAccess>(*module);
  }
  void SetUp() override { make(6); }

  // Two samples in block 0. A marker alone makes it a whole segment; without one, the next block
  // must be number 1.
  static qmScopeWave segmentBlock(uint64_t timestamp, bool marker) {
    ScopeBlockSpec spec;
    spec.timestamp = timestamp;
    spec.marker = marker;
    spec.samples = {1, 2};
    return test::scopeBlock(spec);
  }
  // A tree without the path counts as 0, so a missing node and an empty node read the same here.
  static std::size_t entries(const CoreNodeTree& tree) {
    const auto found = tree.find(kPath);
    return found == tree.end() ? 0 : found->second->chunkCount();
  }
  static bool lastFinished(const CoreNodeTree& tree) {
    return (tree.at(kPath)->getLastChunkHeader()->flags & ChunkHeader::kFlagFinished) != 0;
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<ScopeModuleImpl> module;
  std::unique_ptr<ScopeTestAccess> access;
};

// The two blocks stamped 1000 form one finished entry.
TEST_F(ScopeModuleTest, ReadsWhileRunningHandOutFinishedEntriesOnce) {
  access->settings().mode = 0;
  access->execute();
  access->takeWave(kPath, segmentBlock(1000, false));
  access->takeWave(kPath, [] {
    qmScopeWave rest = segmentBlock(1000, true);
    rest.blocknumber = 1;
    return rest;
  }());
  // Stamp 2000 without a marker leaves an open entry that each read copies.
  access->takeWave(kPath, segmentBlock(2000, false));  // a segment still being assembled

  // A running module hands finished entries out once but keeps the open one. The next read
  // therefore returns only its copy.
  CoreNodeTree first = access->read();
  EXPECT_EQ(entries(first), 2u) << "the finished entry, and a copy of the unfinished one";
  EXPECT_FALSE(lastFinished(first));
  EXPECT_EQ(entries(access->results()), 1u);
  CoreNodeTree second = access->read();
  EXPECT_EQ(entries(second), 1u) << "the unfinished entry again, as a copy";

  // Set straight on the settings, so no restart happens. The finished last entry then stays and
  // returns on every read.
  access->settings().lastReplace = true;
  qmScopeWave end = segmentBlock(2000, true);
  end.blocknumber = 1;
  access->takeWave(kPath, end);
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    CoreNodeTree tree = access->read();
    EXPECT_EQ(entries(tree), 1u) << "with lastreplace the finished last entry stays";
    EXPECT_TRUE(lastFinished(tree));
  }

  // After finish, the read takes the nodes themselves. Results end up empty and a second read
  // finds nothing.
  access->finish();
  CoreNodeTree last = access->read();
  EXPECT_EQ(entries(last), 1u);
  EXPECT_TRUE(access->results().empty()) << "a finished module gives its nodes away";
  EXPECT_TRUE(access->read().empty());
}

// Three marker blocks make three finished entries.
TEST_F(ScopeModuleTest, ClearHistoryEmptiesTheNodesOfARunningModule) {
  access->settings().mode = 0;
  access->execute();
  for (uint64_t ts : {1000, 2000, 3000}) access->takeWave(kPath, segmentBlock(ts, true));
  ASSERT_EQ(entries(access->results()), 3u);
  // The request is handled on the test thread. The entries go, the node stays, and the parameter
  // reads back 0.
  module->set("scopeModule/clearhistory", int64_t{1});
  module->handleRequests();
  EXPECT_EQ(entries(access->results()), 0u);
  EXPECT_EQ(module->getInt("scopeModule/clearhistory"), 0);
  EXPECT_EQ(access->results().count(kPath), 1u) << "the node stays, without entries";
}

// Both events fail for different reasons, yet the module keeps taking good waves afterwards.
TEST_F(ScopeModuleTest, ScopeEventsThatCannotBeTakenAreDropped) {
  access->execute();
  LogCapture log;
  // Shorter than the header of its layout: the conversion refuses it.
  access->takeEvent(test::EventBuilder(QM_VALUE_SCOPE_WAVE, kPath, 1).zeros(10).event());
  EXPECT_TRUE(access->results().empty());
  // A device without a time base: the event goes, the module stays.
  access->takeEvent(test::EventBuilder(QM_VALUE_SCOPE_WAVE_EX, "/dev9999/scopes/0/wave", 1).zeros(400).event());
  // The device has no time base, so its event is dropped with a log line that names the path.
  EXPECT_EQ(log.count("Scope event of /dev9999/scopes/0/wave dropped"), 1u) << log.text();
  // The closing whole wave shows that dropped events left the module usable.
  ScopeBlockSpec whole;
  whole.samples = {1, 2, 3, 4};
  access->takeWave(kPath, test::scopeBlock(whole));
  EXPECT_EQ(entries(access->results()), 1u);
}

// API level 1 on the default server has no approximate timestamp for dev1000. The wave keeps its
// own 1234 and the gap is logged.
TEST_F(ScopeModuleTest, AnUnknownDeviceKeepsTheConvertedTimestamps) {
  make(1);
  LogCapture log;
  qmScopeWave wave = segmentBlock(1234, true);
  access->applyApproximateTimestamp(kPath, wave);
  EXPECT_EQ(log.count("Unknown approximate TS for device dev1000"), 1u) << log.text();
  EXPECT_EQ(wave.timestamp, 1234u);
}

}  // namespace scope_module_test
}  // namespace quelmar
