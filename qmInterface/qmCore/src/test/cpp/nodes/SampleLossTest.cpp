// Sample-loss detection and hole filling of equidistant streams, on double nodes.
#include "EventBuilder.h"
#include "LogCapture.h"
#include "QMAPISampleLoss.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace quelmar {
namespace {

using test::EventBuilder;

// The stream path every event in this file is built for, except the throw-on-loss test, which uses
// an upper-case path so its message can be checked as given.
const char* const kPath = "/dev1/pids/0/stream/value";

struct Indicators {
  uint8_t pending, dataloss, blockloss, ratechange, invalidtimestamp;
  uint64_t mindelta;
};

// One row of the detection table: the options to set, the ticks of each event, and what the node's
// last chunk must hold afterwards.
struct LossCase {
  const char* name;
  bool detect;
  bool fill;
  std::vector<std::vector<uint64_t>> events;
  std::vector<uint64_t> expected;   // timestamps of the last chunk's samples
  std::set<uint64_t> placeholders;  // timestamps that must hold NaN placeholders
  Indicators indicators;
  std::size_t growBeforeEvent = 99;  // a fresh chunk is added before this event
};

// With a delta of 100 set by 100, 200 and 300, a jump to 600 spans 3 deltas: dataloss and
// blockloss are set, and filling adds NaN at 400 and 500. A gap of 250 is off the grid and sets
// invalidtimestamp while the samples are kept. Across events, 315 is 15 off the expected 300 and
// normal, while 316 sets pending; inside one event 16 is tolerated and 17 is not. A repeated gap
// of 200 becomes a rate change and mindelta turns into 200.
const LossCase kCases[] = {
    {"lost block is flagged",
     true,
     false,
     {{100, 200, 300}, {600, 700}},
     {100, 200, 300, 600, 700},
     {},
     {0, 1, 1, 0, 0, 100}},
    {"hole filled with NaN",
     true,
     true,
     {{100, 200, 300}, {600, 700}},
     {100, 200, 300, 400, 500, 600, 700},
     {400, 500},
     {0, 1, 1, 0, 0, 100}},
    {"filling alone also detects",
     false,
     true,
     {{100, 200, 300}, {600, 700}},
     {100, 200, 300, 400, 500, 600, 700},
     {400, 500},
     {0, 1, 1, 0, 0, 100}},
    {"gap off the delta keeps the rest of the event",
     true,
     true,
     {{100, 200, 300}, {600, 700}, {950, 1050}},
     {100, 200, 300, 400, 500, 600, 700, 950, 1050},
     {400, 500},
     {0, 1, 1, 0, 1, 100}},
    {"gap off the delta inside an event keeps the rest of that event",
     true,
     true,
     {{100, 200, 300}, {600, 700}, {800, 1050, 1150}},
     {100, 200, 300, 400, 500, 600, 700, 800, 1050, 1150},
     {400, 500},
     {0, 1, 1, 0, 1, 100}},
    {"second anomaly is a rate change",
     true,
     false,
     {{0, 100, 200, 400, 600}, {800}},
     {0, 100, 200, 400, 600, 800},
     {},
     {0, 0, 0, 1, 0, 200}},
    {"rate change while filling marks the delta invalid",
     true,
     true,
     {{100, 200, 300}, {600, 700}, {900}, {1300}},
     {100, 200, 300, 400, 500, 600, 700, 800, 900, 1300},
     {400, 500, 800},
     {0, 1, 1, 1, 1, 400}},
    {"boundary deviation of 15 is normal", true, false, {{100, 200}, {315}}, {100, 200, 315}, {}, {0, 0, 0, 0, 0, 100}},
    {"boundary deviation of 16 is an anomaly",
     true,
     false,
     {{100, 200}, {316}},
     {100, 200, 316},
     {},
     {1, 0, 0, 0, 0, 100}},
    {"in-event deviation of 16 is normal", true, false, {{100, 200, 316}}, {100, 200, 316}, {}, {0, 0, 0, 0, 0, 100}},
    {"in-event deviation of 17 is an anomaly",
     true,
     false,
     {{100, 200, 317}},
     {100, 200, 317},
     {},
     {1, 0, 0, 0, 0, 100}},
    {"timestamp going back skips the boundary check",
     true,
     false,
     {{100, 200}, {150, 250}},
     {100, 200, 150, 250},
     {},
     {0, 0, 0, 0, 0, 100}},
    {"no option, no detection",
     false,
     false,
     {{100, 200, 300}, {600, 700}},
     {100, 200, 300, 600, 700},
     {},
     {0, 0, 0, 0, 0, 0}},
    {"fresh chunk inherits delta and pending",
     true,
     false,
     {{100, 200, 300}, {600}, {700, 800}},
     {700, 800},
     {},
     {0, 1, 1, 0, 0, 100},
     2},
};

// A node with one chunk, because appending to an equisampled node with no chunk throws (see the
// last test).
std::shared_ptr<qmData<CoreDouble>> equisampledNode(bool detect, bool fill) {
  auto node = std::make_shared<qmData<CoreDouble>>(true);
  node->setEquisampled(true);
  node->setChunkCount(1);
  node->setDetectSampleLoss(detect);
  node->setFillHoles(fill);
  return node;
}

TEST(SampleLoss, DetectionAndFillingTable) {
  // Silences the warnings the anomalies log, so the table runs quietly.
  test::LogCapture quiet;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto node = equisampledNode(c.detect, c.fill);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      // The default growBeforeEvent of 99 exceeds every event count, so only the last row adds a
      // second chunk, before its third event; the checks then see only that chunk.
      if (i == c.growBeforeEvent) {
        node->grow(1);
      }
      node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath).ticks(c.events[i]).event());
    }
    const auto& chunk = *node->chunks().back();
    std::vector<uint64_t> timestamps;
    for (const auto& sample : chunk.samples) {
      timestamps.push_back(sample.timestamp);
      // A value must be NaN exactly when its tick is listed as a placeholder, so real samples and
      // filled holes cannot be confused.
      EXPECT_EQ(std::isnan(sample.value), c.placeholders.count(sample.timestamp) == 1) << sample.timestamp;
    }
    EXPECT_EQ(timestamps, c.expected);
    EXPECT_EQ(chunk.pending, c.indicators.pending);
    EXPECT_EQ(chunk.dataloss, c.indicators.dataloss);
    EXPECT_EQ(chunk.blockloss, c.indicators.blockloss);
    EXPECT_EQ(chunk.ratechange, c.indicators.ratechange);
    EXPECT_EQ(chunk.invalidtimestamp, c.indicators.invalidtimestamp);
    EXPECT_EQ(chunk.mindelta, c.indicators.mindelta);
    // lasttimestamp follows the last stored sample, which here is always a real one.
    EXPECT_EQ(chunk.lasttimestamp, c.expected.back());
    EXPECT_EQ(node->lastSample().timestamp, c.expected.back());
  }
}

TEST(SampleLoss, PlaceholdersAreTheDefaultRecordOfEachKind) {
  qmData<CoreInteger> integer(true);
  qmData<CoreComplex> complex(true);
  integer.setEquisampled(true);
  complex.setEquisampled(true);
  integer.setChunkCount(1);
  complex.setChunkCount(1);
  integer.setFillHoles(true);
  complex.setFillHoles(true);
  // Two events 100, 200 and 400, 500 leave one hole at 300, so each node ends with 5 samples and
  // the placeholder at index 2.
  for (const std::vector<uint64_t>& stamps : {std::vector<uint64_t>{100, 200}, std::vector<uint64_t>{400, 500}}) {
    EventBuilder ints(QM_VALUE_INTEGER_TS, kPath);
    EventBuilder complexes(QM_VALUE_COMPLEX_TS, kPath);
    for (uint64_t ts : stamps) {
      ints.put<uint64_t>(ts).put<int64_t>(7);
      complexes.put<uint64_t>(ts).put<double>(1.0).put<double>(2.0);
    }
    integer.appendData(ints.count(2).event());
    complex.appendData(complexes.count(2).event());
  }
  const auto& ints = integer.chunks().back()->samples;
  const auto& complexes = complex.chunks().back()->samples;
  ASSERT_EQ(ints.size(), 5u);
  ASSERT_EQ(complexes.size(), 5u);
  EXPECT_EQ(ints[2].timestamp, 300u);
  // The integer placeholder is 0 rather than NaN, and the complex one has a NaN real part and a 0
  // imaginary part; index 3 is real data again.
  EXPECT_EQ(ints[2].value, 0);
  EXPECT_EQ(complexes[2].timestamp, 300u);
  EXPECT_TRUE(std::isnan(complexes[2].real));
  EXPECT_EQ(complexes[2].imag, 0.0);
  EXPECT_EQ(complexes[3].imag, 2.0);
}

TEST(SampleLoss, LongGapGetsAtMost9999Placeholders) {
  auto node = equisampledNode(true, true);
  node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath).ticks({100, 200, 300}).event());
  // 300 + 2,000,000 is 20,000 deltas past the last sample, far more holes than the cap allows.
  const uint64_t far = 300 + 20000 * 100;
  node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath).ticks({far, far + 100}).event());
  const auto& samples = node->chunks().back()->samples;
  // Only 9999 placeholders are inserted, running from 400 up to 300 + 9999 × 100 = 1,000,200. The
  // real tick "far" follows directly, without filling the rest of the gap.
  ASSERT_EQ(samples.size(), 3u + 9999u + 2u);
  EXPECT_EQ(samples[3 + 9998].timestamp, 300u + 9999u * 100u);
  EXPECT_EQ(samples[3 + 9999].timestamp, far);
}

TEST(SampleLoss, ThrowOnLossStoresFirstThenThrows) {
  auto node = equisampledNode(true, true);
  node->setThrowOnSampleLoss(true);
  node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/DEV1/PIDS/0/STREAM/VALUE").ticks({100, 200, 300}).event());
  const std::string message = "Sample loss in '/DEV1/PIDS/0/STREAM/VALUE' detected.";
  test::expectThrowWith<QMAPISampleLoss>(
      [&] {
        node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/DEV1/PIDS/0/STREAM/VALUE").ticks({600, 700}).event());
      },
      message);
  // The second event and its two holes are stored before the throw: 3 + 2 + 2 = 7 samples.
  EXPECT_EQ(node->chunks().back()->samples.size(), 7u);
  // The loss stays flagged: every later event on the chunk raises it again, an empty one too.
  test::expectThrowWith<QMAPIException>(
      [&] { node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/DEV1/PIDS/0/STREAM/VALUE", 0).event()); }, message);
  try {
    node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/DEV1/PIDS/0/STREAM/VALUE").ticks({800}).event());
    ADD_FAILURE() << "no exception";
  } catch (const QMException& e) {
    // The rethrown loss carries kGeneralErrorCode, and the single sample at 800 is still stored (8
    // samples).
    EXPECT_EQ(e.code(), kGeneralErrorCode);
  }
  EXPECT_EQ(node->chunks().back()->samples.size(), 8u);
}

TEST(SampleLoss, BackwardsTimestampIsLoggedNewFirst) {
  auto node = equisampledNode(true, false);
  node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath).ticks({100, 300}).event());
  test::LogCapture log;
  node->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath).ticks({200}).event());
  // The new tick (200) is printed before the last one (300), both in hexadecimal.
  EXPECT_TRUE(log.contains("Illegal timestamp 0x00000000000000c8 < 0x000000000000012c (last) detected.")) << log.text();
  // The backwards sample is logged but still stored.
  EXPECT_EQ(node->chunks().back()->samples.size(), 3u);
}

TEST(SampleLoss, EmptyNodeRefusesEvenAnEmptyEvent) {
  qmData<CoreDouble> node(true);
  node.setEquisampled(true);
  // A node with no chunk throws even for an event with a count of 0.
  test::expectThrowWith<QMAPIException>([&] { node.appendData(EventBuilder(QM_VALUE_DOUBLE_TS, kPath, 0).event()); },
                                        "Accessing last data chunk on empty data.");
  // Equisampled appending of double events into a string node throws a message that contains "not
  // available".
  test::expectThrowWith<QMException>(
      [&] { qmData<CoreString>(true).appendDataEquisampled(EventBuilder(QM_VALUE_DOUBLE_TS, kPath, 0).event()); },
      "not available");
}

}  // namespace
}  // namespace quelmar
