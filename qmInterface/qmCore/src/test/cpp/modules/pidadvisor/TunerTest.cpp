/*
 * Tests the PID gain tuner against a simulated device whose error stream follows a known model, so
 * that evaluating the tuner at given gains can be checked against fakeCost. Each test builds a
 * TunerRig, whose connection records the requests sent to it, and constructs a Tuner on that
 * connection. It then inspects the recorded subscribe, unsubscribe and setDouble frames. The mode
 * bits in the settings choose which of P, I, D and the derivative limit time constant are tuned,
 * and the vector handed to the tuner lists those gains in that order. Stream parsing is tested
 * apart from the device by feeding hand-built poll events to takeErrorSamples.
 */
#include "Tuner.h"

#include "NelderMead.h"

#include "ConnectionTestSupport.h"
#include "LogCapture.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace tuner_test {

// The fake device's PID error: variance = noise^2 (1 + sum of z_j^2), mean = offset z_p,
// z_j = (gain_j - optimum_j) / width_j, with these defaults (tests/fakeserver/pid_device.py).
constexpr double kNoise = 1e-3;
constexpr double kOffset = 1e-3;
const double kOptimum[] = {2.5, 400.0, 1e-5, 1e-4};
const double kWidth[] = {1.0, 200.0, 1e-5, 1e-4};

// Expected cost for a full set of gains (p, i, d, dlimittimeconstant). At the optimum, sum is 0,
// the variance is 1e-6, the mean is 0 and the cost is 1e-12. With p 3.5 and i 100, z_p is 1 and
// z_i is -1.5, so sum is 3.25, the variance is 4.25e-6 and the mean is 1e-3. The cost is then
// about 1.8e-11 + 1e-6, so the mean term dominates.
double fakeCost(const double gains[4]) {
  double sum = 0.0;
  for (int j = 0; j < 4; ++j) sum += std::pow((gains[j] - kOptimum[j]) / kWidth[j], 2);
  const double variance = kNoise * kNoise * (1 + sum);
  // Only the P offset shifts the mean, so the other gains reach the cost through the variance
  // alone.
  const double mean = kOffset * (gains[0] - kOptimum[0]) / kWidth[0];
  return variance * variance + mean * mean;
}

// Shared fixture: a connection to a simulated sweep with one device, dev1, that has a PID, plus
// the parameters, settings and interrupt flag that every Tuner takes.
struct TunerRig {
  TunerRig() : link(serverWith(R"({"sweepSim": {"speed": 10, "devices": [{"id": "dev1", "pid": {}}]}})")) {
    // Mode 3 sets the bits for P and I, so by default the tuner works on two gains.
    settings.tunerMode = 3;
    settings.tunerAverageTime = 0.05;
  }
  // Counts the plain and the Async form of a request together, so the checks hold whichever form
  // the tuner sends.
  std::size_t count(const std::string& request, const std::string& path) const {
    return link.requests(request, path).size() + link.requests(request + "Async", path).size();
  }
  // Only plain setDouble frames are collected, in the order they were sent, so back() is the
  // latest write.
  std::vector<double> writtenDoubles(const std::string& path) const {
    std::vector<double> values;
    for (const auto& frame : link.requests("setDouble", path)) values.push_back(frame.decoded.get<double>("value"));
    return values;
  }

  ServerConnection link;
  DeviceParams params;
  PidAdvisorSettings settings;
  // Passed to the Tuner by pointer; setting it makes the next evaluation throw.
  std::atomic<bool> interrupt{false};
};

TEST(Tuner, SubscribesSetsRateAndUnsubscribesOnceForAllCopies) {
  TunerRig rig;
  {
    // PID index 1 puts the stream under /dev1/pids/1.
    Tuner tuner(*rig.link.connection, "dev1", 1, rig.params, rig.settings, &rig.interrupt);
    EXPECT_EQ(rig.count("subscribe", "/dev1/pids/1/stream/error"), 1u);
    EXPECT_EQ(rig.writtenDoubles("/dev1/pids/1/stream/rate"), std::vector<double>{220000.0});
    // The copy is destroyed with the original at the end of the block, and the test demands
    // exactly one unsubscribe for the pair.
    Tuner copy(tuner);
    EXPECT_EQ(copy.pathVariables(), tuner.pathVariables());
  }
  EXPECT_EQ(rig.count("unsubscribe", "/dev1/pids/1/stream/error"), 1u);
}

TEST(Tuner, StartPointReadsTheSelectedGains) {
  TunerRig rig;
  struct Case {
    int64_t mode;
    std::vector<double> start;
  };
  // The fake unit starts at p 1, i 100, d 0, dlimittimeconstant 0.
  const Case cases[] = {{3, {1.0, 100.0}}, {13, {1.0, 0.0, 0.0}}, {2, {100.0}}, {0, {}}};
  // A fresh Tuner per mode, because the mode is fixed when a Tuner is constructed from the
  // settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    rig.settings.tunerMode = c.mode;
    Tuner tuner(*rig.link.connection, "dev1", 0, rig.params, rig.settings, &rig.interrupt);
    EXPECT_EQ(tuner.startPoint(), c.start);
  }
}

TEST(Tuner, CostIsSquaredVariancePlusSquaredMeanOfTheError) {
  TunerRig rig;
  rig.settings.tunerMode = 13;  // P, D and the derivative limit; I stays at 100
  Tuner tuner(*rig.link.connection, "dev1", 0, rig.params, rig.settings, &rig.interrupt);
  struct Case {
    std::vector<double> x;  // p, d, dlimittimeconstant
  };
  // The first case sits at the optimum of p, d and dlimittimeconstant; the second is one width off
  // in p; the third moves p two widths off and d two widths off, with the limit at 0.
  const Case cases[] = {{{2.5, 1e-5, 1e-4}}, {{3.5, 1e-5, 1e-4}}, {{0.5, 3e-5, 0.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x[0]);
    LogCapture log(logging::debug);
    const double gains[4] = {c.x[0], 100.0, c.x[1], c.x[2]};
    // The tolerance is relative, because the costs span from about 1e-11 to about 4e-6.
    EXPECT_NEAR(tuner(c.x), fakeCost(gains), 1e-9 * fakeCost(gains));
    EXPECT_EQ(rig.writtenDoubles("/dev1/pids/0/p").back(), c.x[0]);
    EXPECT_EQ(rig.writtenDoubles("/dev1/pids/0/d").back(), c.x[1]);
    EXPECT_EQ(rig.writtenDoubles("/dev1/pids/0/dlimittimeconstant").back(), c.x[2]);
    std::ostringstream text;
    text << " P = " << c.x[0] << " D = " << c.x[1] << " D Limit TC = " << c.x[2];
    // Each evaluation logs exactly one debug line naming the gains it wrote.
    EXPECT_EQ(log.count(logging::debug, text.str()), 1u) << text.str();
  }
  EXPECT_TRUE(rig.writtenDoubles("/dev1/pids/0/i").empty());
}

TEST(Tuner, ShortVectorInterruptAndNoSamples) {
  TunerRig rig;
  Tuner tuner(*rig.link.connection, "dev1", 0, rig.params, rig.settings, &rig.interrupt);
  // The gains before the missing entry are written all the same.
  EXPECT_THROW(tuner({2.0}), std::out_of_range);
  EXPECT_EQ(rig.writtenDoubles("/dev1/pids/0/p"), std::vector<double>{2.0});

  rig.interrupt = true;
  EXPECT_THROW(tuner({2.0, 300.0}), QMInterruptException);
  EXPECT_EQ(rig.writtenDoubles("/dev1/pids/0/i"), std::vector<double>{300.0});
  rig.interrupt = false;

  // An averaging time below one sample measures nothing: no number.
  rig.settings.tunerAverageTime = 1e-9;
  Tuner blind(*rig.link.connection, "dev1", 0, rig.params, rig.settings, &rig.interrupt);
  // No sample falls into the window, so the statistics stay empty and the cost is NaN.
  EXPECT_TRUE(std::isnan(blind({2.0, 300.0})));
}

TEST(Tuner, MinimiserMovesTheGainsTowardsTheQuietestError) {
  TunerRig rig;
  rig.settings.tunerMode = 1;
  Tuner tuner(*rig.link.connection, "dev1", 0, rig.params, rig.settings, &rig.interrupt);
  // The minimiser evaluates a copy, while the original supplies the start point of 1.0 for P (mode
  // 1).
  Tuner work(tuner);
  const std::vector<double> best = nelderMeadMinimise(work, tuner.startPoint(), 2.220446049250313e-8, {}, 40, {});
  ASSERT_EQ(best.size(), 1u);
  // The optimum for P in fakeCost is 2.5; the tuner must get within 0.05 of it.
  EXPECT_NEAR(best[0], 2.5, 0.05);
}

/// An event as a poll delivers it: value type, count, path and records.
std::unique_ptr<QMEvent> makeEvent(uint32_t valueType, uint32_t count, const std::string& path,
                                   const std::vector<double>& values, std::size_t recordSize) {
  // recordSize must be at least 8, the size of the double written last in each record.
  auto event = std::make_unique<QMEvent>();
  event->valueType = valueType;
  event->count = count;
  std::memset(event->path, 0, sizeof(event->path));
  // The path is truncated to leave at least one zero byte at the end of the array.
  std::memcpy(event->path, path.data(), std::min(path.size(), sizeof(event->path) - 1));
  event->dataSize = 0;
  for (double v : values) {
    // Time-stamped records carry filler where the time stamp goes, the value last.
    std::vector<uint8_t> record(recordSize - 8, 0xAB);
    appendLE(record, v);
    std::memcpy(event->data + event->dataSize, record.data(), recordSize);
    event->dataSize += static_cast<uint32_t>(recordSize);
  }
  // value points at the first record, as it would in a polled event.
  event->value = event->data;
  return event;
}

TEST(Tuner, TakesOnlyValidSamplesOfTheStream) {
  const std::string stream = "/dev1/pids/0/stream/error";
  struct Case {
    const char* name;
    uint32_t valueType;
    uint32_t count;
    std::string path;
    std::size_t recordSize;
    uint32_t dataSizeCut;  // bytes taken off the valid data
    uint64_t wanted;
    uint64_t taken;
  };
  // valueType 1 carries plain 8-byte doubles and valueType 32 carries 16-byte records. wanted caps
  // the number taken, and only the stream's path counts, in either letter case.
  const Case cases[] = {
      {"plain doubles", 1, 4, stream, 8, 0, 10, 4},
      {"time-stamped records", 32, 4, stream, 16, 0, 10, 4},
      {"only what is wanted", 32, 4, stream, 16, 0, 3, 3},
      {"event path in capitals", 32, 4, "/DEV1/PIDS/0/STREAM/ERROR", 16, 0, 10, 4},
      {"another path", 32, 4, "/dev1/pids/1/stream/error", 16, 0, 10, 0},
      {"no event", 0, 4, stream, 16, 0, 10, 0},
      {"no samples", 32, 0, stream, 16, 0, 10, 0},
      // A count beyond the bytes that arrived is cut to the complete records.
      {"count beyond the data", 32, 1000000, stream, 16, 8, 10, 3},
  };
  const std::vector<double> values = {1.0, 2.0, 4.0, 8.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = makeEvent(c.valueType, c.count, c.path, values, c.recordSize);
    // Cutting 8 bytes off 64 leaves 56, which holds 3 whole 16-byte records, so taken is 3 despite
    // the huge count.
    event->dataSize -= c.dataSizeCut;
    ErrorStatistics stats;
    EXPECT_EQ(takeErrorSamples(*event, stream, c.wanted, stats), c.taken);
    ASSERT_EQ(stats.taken, c.taken);
    if (c.taken > 0) {
      double mean = 0.0;
      // Population mean and variance of the first taken values. For all four, the mean is 3.75,
      // the variance is 7.1875 and the cost is 51.66015625 + 14.0625 = 65.72265625.
      for (uint64_t k = 0; k < c.taken; ++k) mean += values[k] / static_cast<double>(c.taken);
      double variance = 0.0;
      for (uint64_t k = 0; k < c.taken; ++k) variance += std::pow(values[k] - mean, 2) / static_cast<double>(c.taken);
      EXPECT_DOUBLE_EQ(stats.cost(), variance * variance + mean * mean);
    }
  }
  // With no samples there is no cost to report, so it is NaN.
  EXPECT_TRUE(std::isnan(ErrorStatistics().cost()));
}

TEST(Tuner, GainNodesFollowTheModeBits) {
  struct Case {
    int64_t mode;
    std::vector<std::string> paths;
  };
  // Bit 1 selects P, 2 selects I, 4 selects D and 8 selects the limit time constant, always listed
  // in that order; 31 adds no fifth node.
  const Case cases[] = {
      {0, {}},
      {3, {"/$device$/pids/$pid$/p", "/$device$/pids/$pid$/i"}},
      {12, {"/$device$/pids/$pid$/d", "/$device$/pids/$pid$/dlimittimeconstant"}},
      {31,
       {"/$device$/pids/$pid$/p", "/$device$/pids/$pid$/i", "/$device$/pids/$pid$/d",
        "/$device$/pids/$pid$/dlimittimeconstant"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> paths;
    for (const TunerGainNode& node : tunerGainNodes(c.mode)) paths.push_back(node.pathTemplate);
    EXPECT_EQ(paths, c.paths);
  }
}

}  // namespace tuner_test
}  // namespace test
}  // namespace quelmar
