// Which signal paths get statistics, on a module whose worker never starts (the test
// thread plays the worker with hand-made events).
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "FakeServer.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "SweeperTestAccess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace quelmar {
namespace {

using impl::SweeperModuleImpl;
using impl::SweeperTestAccess;

// Fixture that builds a real module on a fake server with two devices, so that statistics and
// feedback can be driven one hand-made event at a time.
class SweeperStatsListTest : public ::testing::Test {
 protected:
  // The module is given a fresh directory under the test home and the fake server's port; its
  // worker is never started.
  SweeperStatsListTest()
      : server(std::make_unique<test::FakeServer>()),
        module(std::make_shared<SweeperModuleImpl>(nullptr, "127.0.0.1", server->port(), 6,
                                                   test::tempHome() + "/stats", "session")) {
    // The order of the devices sets their indices: dev1 is 0 and dev2 is 1, which the demodulator
    // case relies on.
    arrange().devices().emplace_back("dev1");
    arrange().devices().emplace_back("dev2");
  }

  // Fills the module's event with count records of the value type (bytes zero but the first).
  void event(uint32_t valueType, const std::string& path, const void* first = nullptr, std::size_t size = 0) {
    // The module's own event is filled, not a separate copy, because updateStatsList reads that
    // event and receives only the path.
    QMEvent& e = arrange().event();
    e.valueType = valueType;
    // One record is enough: the kind of statistics depends on the value type and the path, not on
    // how many records there are.
    e.count = 1;
    // snprintf truncates an overlong path to the buffer and always terminates it.
    std::snprintf(e.path, sizeof(e.path), "%s", path.c_str());
    // All 128 bytes are zeroed first, so a record smaller than 128 bytes is padded with zeros
    // after the caller's leading bytes.
    std::memset(e.data, 0, 128);
    if (first != nullptr) std::memcpy(e.data, first, size);
    // dataSize is always 128, whatever size the caller gave, so the module sees one full
    // zero-padded record.
    e.dataSize = 128;
  }

  // Returns whether updateStatsList produced an entry for the path, and checks that this entry is
  // keyed by that same path.
  bool update(const std::string& path) {
    SweeperModuleImpl::StatsIter_t entry;
    const bool made = module->updateStatsList(path, entry);
    if (made) {
      EXPECT_EQ(entry->first, path);
    }
    return made;
  }

  // Built new on each call; it only holds a reference to the module, so copies are cheap and all
  // of them point at the same state.
  SweeperTestAccess arrange() { return SweeperTestAccess(*module); }
  // inspect() returns a snapshot, so a view taken before an update does not show that update; each
  // check takes a new one.
  SweeperModuleImpl::View view() const { return module->inspect(); }

  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<SweeperModuleImpl> module;
};

TEST_F(SweeperStatsListTest, KindsByValueType) {
  struct Case {
    uint32_t valueType;
    bool timestamped;
    std::size_t elements;
  };
  // Each case gives a value type, whether the statistics hold timestamps, and how many element
  // accumulators they carry. Most types have one; 5 has two, 3 has eight and 68 has eleven.
  const Case cases[] = {{1, false, 1}, {32, true, 1}, {2, false, 1},  {33, true, 1}, {5, true, 2},
                        {46, true, 1}, {4, false, 1}, {35, true, 1},  {6, true, 1},  {8, true, 1},
                        {7, false, 1}, {38, true, 1}, {16, false, 1}, {48, true, 1}, {50, true, 1},
                        {67, true, 1}, {3, true, 8},  {68, true, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueType);
    // Each type gets its own path, so each case makes a new entry and no earlier case is reused.
    const std::string path = "/dev1/signal" + std::to_string(c.valueType);
    event(c.valueType, path);
    ASSERT_TRUE(update(path));
    const auto& stats = *view().statistics.at(path);
    EXPECT_EQ(stats.timestamped, c.timestamped);
    EXPECT_EQ(stats.elements.size(), c.elements);
  }
  // Value type 34 is not in the table above; it has to throw before an entry is stored.
  event(34, "/dev1/complex");
  test::expectThrowWith<QMException>([&] { update("/dev1/complex"); }, "Unknown event type.");
  EXPECT_EQ(view().statistics.count("/dev1/complex"), 0u);
}

TEST_F(SweeperStatsListTest, DemodulatorStatisticsKnowTheirDeviceAndChannel) {
  // Set before the event so that the new demodulator statistics copy the phase-unwrap flag.
  module->phaseUnwrap = true;
  event(QM_VALUE_DEMOD_SAMPLE, "/dev2/demods/3/sample");
  ASSERT_TRUE(update("/dev2/demods/3/sample"));
  const auto& demod = *view().statistics.at("/dev2/demods/3/sample");
  // dev2 is the second device of the fixture, so its index is 1; the channel is the 3 in the path.
  EXPECT_EQ(demod.deviceIndex, 1u);
  EXPECT_EQ(demod.signalIndex, 3u);
  EXPECT_TRUE(demod.unwrapPhase);
  // The demodulator path with a demodulator value type yields statistics typed on qmDemodSample.
  EXPECT_NE(dynamic_cast<const EventStatistics<qmDemodSample>*>(&demod), nullptr);
  // An unknown device falls back to the first entry; a channel that is no number matches none.
  event(QM_VALUE_IMPEDANCE_SAMPLE, "/dev7/imps/x/sample");
  ASSERT_TRUE(update("/dev7/imps/x/sample"));
  const auto& imp = *view().statistics.at("/dev7/imps/x/sample");
  EXPECT_EQ(imp.deviceIndex, 0u);
  // Only a very large index is required, one that no real channel could equal.
  EXPECT_GE(imp.signalIndex, 1000000u);
  // A second event of a known path keeps its object.
  const auto first = view().statistics.at("/dev2/demods/3/sample");
  ASSERT_TRUE(update("/dev2/demods/3/sample"));
  EXPECT_EQ(view().statistics.at("/dev2/demods/3/sample"), first);
}

TEST_F(SweeperStatsListTest, PathsWithoutStatistics) {
  // A path with a RAW segment gets no statistics, even for a value type that has a kind in the
  // table above.
  event(QM_VALUE_DOUBLE_TS, "/dev1/RAW/x");
  EXPECT_FALSE(update("/dev1/RAW/x"));
  // An order event outside a fast sweep restarts nothing.
  const int64_t order[] = {1000, 7};
  event(QM_VALUE_INTEGER_TS, "/dev1/demods/0/order", order, sizeof(order));
  EXPECT_FALSE(update("/dev1/demods/0/order"));
  // The grid node's own events feed the feedback value in fast sinc mode only.
  struct Timed {
    uint64_t timestamp;
    double value;
  };
  // The record layout is a timestamp followed by a double; only the value 1234.5 should reach the
  // feedback.
  const Timed value{77, 1234.5};
  event(QM_VALUE_DOUBLE_TS, "/dev1/oscs/0/freq", &value, sizeof(value));
  // With fast mode off the grid node's event is ignored, so the feedback stays unseen.
  EXPECT_FALSE(update("/dev1/oscs/0/freq"));
  EXPECT_FALSE(view().gridFeedback.eventSeen);
  module->fastMode = true;
  arrange().applied().sincOn = true;
  // The event buffer still holds the same grid record; only the module settings changed, and the
  // update still makes no statistics.
  EXPECT_FALSE(update("/dev1/oscs/0/freq"));
  EXPECT_TRUE(view().gridFeedback.eventSeen);
  EXPECT_EQ(view().gridFeedback.expectedValue, 1234.5);
  // None of the three kinds of path in this test made a statistics entry.
  EXPECT_TRUE(view().statistics.empty());
}

TEST_F(SweeperStatsListTest, ImpedanceSuppressionComesBackAfterTenSeconds) {
  // Taken by reference, so the call below changes the device that the module holds.
  SweepDevice& entry = arrange().devices()[0];
  entry.imps.resize(2);
  // Called with a start timestamp of 1000.
  module->enableImpedanceAutoSuppress(entry, 1000);
  // 2.1e9 ticks is ten seconds at the 210 MHz tick rate used by the trigger tests (1 ms is 210000
  // ticks).
  EXPECT_EQ(entry.suppressUntil, 1000u + 2100000000u);
}

}  // namespace
}  // namespace quelmar
