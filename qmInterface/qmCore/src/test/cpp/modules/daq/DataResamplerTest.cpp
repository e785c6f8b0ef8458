// Node data onto one grid row: the on-grid copy, nearest and linear values, averaging
// of dense data, gaps, rows across chunks, the frequency report, and random rows
// checked against numpy.
#include "DataResampler.h"

#include "LogCapture.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "ValueRecords.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
// Named, not anonymous: the test sources are compiled in batches that share one scope.
namespace resampler_test {

using test::LogCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

qmDemodSample demod(tickType timestamp, double x, double y = 0.0) {
  qmDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  s.y = y;
  s.frequency = 1e3;
  return s;
}

// A node whose chunks hold the given samples; mindelta of every chunk as given.
template <class T>
std::shared_ptr<qmData<T>> nodeOf(const std::vector<std::vector<T>>& chunks, uint64_t mindelta = 0) {
  auto node = std::make_shared<qmData<T>>(true);
  node->setChunkCount(chunks.size());
  auto chunk = node->chunks().begin();
  for (const auto& samples : chunks) {
    (*chunk)->samples = samples;
    (*chunk)->mindelta = mindelta;
    if (!samples.empty()) (*chunk)->lasttimestamp = samples.back().timestamp;
    ++chunk;
  }
  return node;
}

// Samples every spacing ticks over [first, last], x = the tick value, skipping one tick.
std::vector<qmDemodSample> ramp(tickType first, tickType last, tickType spacing, tickType skip = ~tickType{0}) {
  std::vector<qmDemodSample> samples;
  for (tickType t = first; t <= last; t += spacing) {
    if (t != skip) samples.push_back(demod(t, static_cast<double>(t), -static_cast<double>(t)));
  }
  return samples;
}

struct Grid {
  tickType start;
  tickType step;
  uint64_t cols;
  int32_t mode;
  bool incomplete = false;
};

ResampledRow resample(qmNode& node, const std::vector<uint64_t>& indices, const Grid& grid,
                      double* frequency = nullptr) {
  ResampledRow row(indices.size(), grid.cols);
  DataResampler(&row, &indices, grid.start, grid.step, grid.cols, grid.mode, frequency, grid.incomplete)
      .resample(node);
  return row;
}

// Expected columns: timestamp and x (row 0); NaN marks an unfilled column (timestamp 0).
struct Column {
  tickType timestamp;
  double x;
};

void expectColumns(const ResampledRow& row, const std::vector<Column>& expected) {
  ASSERT_EQ(row.timestamps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    EXPECT_EQ(row.timestamps[i], expected[i].timestamp);
    if (std::isnan(expected[i].x)) {
      EXPECT_TRUE(std::isnan(row.values[0][i])) << row.values[0][i];
    } else {
      EXPECT_DOUBLE_EQ(row.values[0][i], expected[i].x);
    }
  }
}

TEST(DataResampler, NodeWithoutChunksWritesNothing) {
  qmData<qmDemodSample> node(true);
  double frequency = -1.0;
  const ResampledRow row = resample(node, {0}, {100, 10, 3, 4, true}, &frequency);
  EXPECT_FALSE(row.onGrid);
  EXPECT_TRUE(row.incomplete);
  EXPECT_EQ(row.sampleCount, 0u);
  EXPECT_EQ(frequency, -1.0);
  expectColumns(row, {{0, kNaN}, {0, kNaN}, {0, kNaN}});
}

TEST(DataResampler, OnGridSamplesAreCopied) {
  struct Case {
    const char* name;
    tickType skip;
    bool incomplete;
    uint64_t count;
    std::vector<Column> columns;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"all present", ~tickType{0}, false, 5, {{100, 100}, {110, 110}, {120, 120}, {130, 130}, {140, 140}}, 0},
      {"one missing", 120, false, 4, {{100, 100}, {110, 110}, {0, kNaN}, {130, 130}, {140, 140}}, 1},
      {"one missing in a preview", 120, true, 4, {{100, 100}, {110, 110}, {0, kNaN}, {130, 130}, {140, 140}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Samples outside [gridStart, gridEnd) are neither copied nor counted.
    auto node = nodeOf<qmDemodSample>({ramp(60, 100, 10, c.skip), ramp(110, 190, 10, c.skip)}, 10);
    LogCapture log;
    const ResampledRow row = resample(*node, {0, 1}, {100, 10, 5, 4, c.incomplete});
    EXPECT_TRUE(row.onGrid);
    EXPECT_EQ(row.incomplete, c.incomplete);
    EXPECT_EQ(row.sampleCount, c.count);
    expectColumns(row, c.columns);
    EXPECT_DOUBLE_EQ(row.values[1][4], -140.0);
    const std::string warning = "Missed samples in on grid sampling. Number of samples: 4, cols: 5";
    EXPECT_EQ(log.messages("warning"), std::vector<std::string>(c.warnings, warning));
  }
}

TEST(DataResampler, RateChangeOrOffGridTimestampsResampleInstead) {
  struct Case {
    const char* name;
    uint8_t rateChangeInFirstChunk;
    uint64_t mindelta;
    tickType gridStart;
  };
  const Case cases[] = {{"rate change in an older chunk", 1, 10, 100},
                        {"spacing differs from the step", 0, 9, 100},
                        {"last timestamp off the grid", 0, 10, 101}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = nodeOf<qmDemodSample>({ramp(60, 100, 10), ramp(110, 140, 10)}, c.mindelta);
    node->chunks().front()->ratechange = c.rateChangeInFirstChunk;
    const ResampledRow row = resample(*node, {0}, {c.gridStart, 10, 5, 4});
    EXPECT_FALSE(row.onGrid);
    // Each column takes its time and the value there; the last has no later sample.
    const tickType s = c.gridStart;
    expectColumns(row, {{s, double(s)}, {s + 10, double(s + 10)}, {s + 20, double(s + 20)}, {s + 30, double(s + 30)},
                        {0, kNaN}});
    EXPECT_EQ(row.sampleCount, 4u);
  }
}

TEST(DataResampler, NearestAndLinearRules) {
  // prev at tick 0 with x = 1, next at tick 10 with x = 2; columns at ticks 5 and 6.
  struct Case {
    int32_t mode;
    double at5, at6;
  };
  const Case cases[] = {{1, 1.0, 2.0}, {3, 1.0, 2.0}, {0, 1.0, 2.0}, {7, 1.0, 2.0}, {2, 1.5, 1.6}, {4, 1.5, 1.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("grid mode " + std::to_string(c.mode));
    auto node = nodeOf<qmDemodSample>({{demod(0, 1.0), demod(10, 2.0)}}, 10);
    const ResampledRow row = resample(*node, {0}, {5, 1, 2, c.mode});
    expectColumns(row, {{5, c.at5}, {6, c.at6}});
    EXPECT_EQ(row.sampleCount, 2u);
  }
}

TEST(DataResampler, GapsOfTwiceTheSmallestBracketStayUnfilled) {
  auto node = nodeOf<qmDemodSample>({ramp(0, 100, 10, 50)}, 10);
  LogCapture log;
  const ResampledRow row = resample(*node, {0}, {0, 5, 21, 2});
  std::vector<Column> expected;
  for (tickType t = 0; t <= 100; t += 5) {
    const bool unfilled = (t >= 40 && t <= 55) || t == 100;
    expected.push_back(unfilled ? Column{0, kNaN} : Column{t, double(t)});
  }
  expectColumns(row, expected);
  EXPECT_EQ(row.sampleCount, 16u);
  EXPECT_EQ(log.messages("debug"), std::vector<std::string>{"DataResampler detected sample loss 4 times."});
}

TEST(DataResampler, DenseDataAreAveragedAroundEachColumn) {
  // One sample per tick, x = tick; a column at t averages ticks t - 5 .. t + 4 (mean
  // t - 0.5, timestamp t - 5). The chunk's first column misses the first three samples
  // of its scan (44, 45, 46) and so averages 47 .. 54.
  auto node = nodeOf<qmDemodSample>({ramp(0, 199, 1)}, 1);
  const ResampledRow row = resample(*node, {0}, {50, 10, 10, 2});
  std::vector<Column> expected = {{47, 50.5}};
  for (tickType t = 60; t <= 140; t += 10) expected.push_back({t - 5, double(t) - 0.5});
  expectColumns(row, expected);
  EXPECT_EQ(row.sampleCount, 10u);
  EXPECT_FALSE(row.onGrid);
}

TEST(DataResampler, AveragedColumnBeforeAGapKeepsNoTimestamp) {
  // The column at 60 sums samples 55 .. 60 before its bracket 60 .. 200 turns out to be
  // a gap: it stays unfilled, timestamp 0 as well as NaN, like every unfilled column.
  std::vector<qmDemodSample> samples = ramp(0, 60, 1);
  for (const auto& s : ramp(200, 260, 1)) samples.push_back(s);
  auto node = nodeOf<qmDemodSample>({samples}, 1);
  const ResampledRow row = resample(*node, {0}, {20, 10, 5, 2});
  expectColumns(row, {{17, 20.5}, {25, 29.5}, {35, 39.5}, {45, 49.5}, {0, kNaN}});
  EXPECT_EQ(row.sampleCount, 4u);
}

TEST(DataResampler, RowsContinueAcrossChunks) {
  struct Case {
    const char* name;
    std::vector<std::vector<qmDemodSample>> chunks;
    Grid grid;
    std::vector<Column> columns;
  };
  const Case cases[] = {
      {"bracket split by a chunk boundary", {ramp(0, 20, 10), ramp(30, 40, 10)}, {25, 10, 2, 2}, {{25, 25}, {35, 35}}},
      {"empty chunks between", {ramp(0, 20, 10), {}, ramp(30, 40, 10), {}}, {25, 10, 2, 2}, {{25, 25}, {35, 35}}},
      {"later chunk wholly beyond the row", {ramp(0, 20, 10), ramp(500, 510, 10)}, {5, 10, 2, 2},
       {{5, 5}, {15, 15}}},
      // The grid begins two chunks in, after a chunk wholly before its window: the first
      // column lies between that chunk's last sample (12, x = 2) and the third chunk's
      // first (30, x = 5), not the first chunk's sample (0, x = 100).
      {"row starting in a later chunk",
       {{demod(0, 100.0)}, {demod(10, 1.0), demod(12, 2.0)}, {demod(30, 5.0), demod(40, 6.0)}},
       {25, 10, 2, 2},
       {{25, 2.0 + 3.0 * 13.0 / 18.0}, {35, 5.5}}},
      {"grid start below half a step", {ramp(0, 24, 4)}, {2, 10, 2, 2}, {{2, 2}, {12, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = nodeOf<qmDemodSample>(c.chunks, 0);
    const ResampledRow row = resample(*node, {0}, c.grid);
    expectColumns(row, c.columns);
  }
}

TEST(DataResampler, FrequencyComesFromTheOldestChunkWithSamples) {
  auto at = [](tickType t, double f) {
    qmDemodSample s = demod(t, 0.0);
    s.frequency = f;
    return s;
  };
  auto node = nodeOf<qmDemodSample>({{}, {at(0, 1000), at(10, 2000)}, {at(20, 3000)}});
  double frequency = -1.0;
  resample(*node, {0}, {0, 10, 2, 2}, &frequency);
  EXPECT_EQ(frequency, 2000.0);

  auto impedance = std::make_shared<qmData<CoreImpedanceSample>>(true);
  impedance->setChunkCount(1);
  CoreImpedanceSample z;
  z.timestamp = 5;
  z.frequency = 750.0;
  impedance->chunks().front()->samples = {z};
  frequency = -1.0;
  resample(*impedance, {10}, {0, 10, 1, 2}, &frequency);
  EXPECT_EQ(frequency, 750.0);
}

TEST(DataResampler, IndexTheKindDoesNotKnowThrows) {
  auto node = nodeOf<qmDemodSample>({ramp(0, 100, 10)});
  test::expectThrowWith<QMException>([&] { resample(*node, {0, 10}, {0, 10, 5, 2}); }, "Illegal signal index 10.");

  auto doubles = std::make_shared<qmData<CoreDouble>>(true);
  doubles->setChunkCount(1);
  for (tickType t = 0; t <= 40; t += 10) doubles->chunks().front()->samples.push_back({t, 0.5 * double(t)});
  const ResampledRow row = resample(*doubles, {5000}, {0, 10, 4, 2});
  EXPECT_EQ(row.values[0], (std::vector<double>{0.0, 5.0, 10.0, 15.0}));
}

TEST(DataResampler, ZeroStepIsNeverOnGrid) {
  // mindelta 0 (spacing unknown) equals a step of 0; the on-grid test must not divide
  // by it. The window of a zero step is empty, so nothing is filled either.
  auto node = nodeOf<qmDemodSample>({ramp(0, 100, 10)}, 0);
  const ResampledRow row = resample(*node, {0}, {50, 0, 2, 2});
  EXPECT_FALSE(row.onGrid);
  EXPECT_EQ(row.sampleCount, 0u);
  expectColumns(row, {{0, kNaN}, {0, kNaN}});
}

TEST(DataResampler, OtherKindsUseTheirTimestampAndSelection) {
  // Trigger samples keep their timestamp in timeStamp; string nodes fill timestamps
  // with NaN values. Nearest rule, columns at 0, 10, 20 between samples 10 apart.
  auto triggers = std::make_shared<qmData<CoreTriggerSample>>(true);
  triggers->setChunkCount(1);
  for (tickType t = 0; t <= 30; t += 10) {
    CoreTriggerSample s;
    s.timeStamp = t;
    s.trigger = t == 20 ? 0x10u : 0u;  // input 5 high at tick 20 only
    triggers->chunks().front()->samples.push_back(s);
  }
  const ResampledRow bits = resample(*triggers, {104, 0}, {4, 8, 3, 1});
  EXPECT_EQ(bits.timestamps, (std::vector<uint64_t>{4, 12, 20}));
  EXPECT_EQ(bits.values[0], (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(bits.values[1], (std::vector<double>{0.0, 0.0, 16.0}));

  auto strings = std::make_shared<qmData<CoreString>>(true);
  strings->setChunkCount(1);
  for (tickType t = 0; t <= 30; t += 10) strings->chunks().front()->samples.push_back({t, "text"});
  const ResampledRow texts = resample(*strings, {0}, {4, 8, 3, 2});
  EXPECT_EQ(texts.timestamps, (std::vector<uint64_t>{4, 12, 20}));
  EXPECT_EQ(texts.sampleCount, 3u);
  for (double v : texts.values[0]) EXPECT_TRUE(std::isnan(v));
}

TEST(DataResampler, RowSmallerThanTheGridIsNotOverrun) {
  // A row made for 3 columns while the grid has 8: nothing is written past the row.
  auto node = nodeOf<qmDemodSample>({ramp(0, 100, 10)}, 10);
  const std::vector<uint64_t> indices = {0};
  const std::string outOfBound =
      "Out of bound access in exact mode due to sudden step size change. This should never happen as the chunk "
      "should be removed in this case.";
  struct Case {
    const char* name;
    tickType step;
    bool onGrid;
    uint64_t sampleCount;  // on grid: every sample in [0, 80), placed or not
    std::size_t errors;
  };
  const Case cases[] = {{"on grid", 10, true, 8, 1}, {"interpolated", 5, false, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResampledRow row(1, 3);
    LogCapture log;
    DataResampler(&row, &indices, 0, c.step, 8, 4, nullptr, false).resample(*node);
    EXPECT_EQ(row.onGrid, c.onGrid);
    EXPECT_EQ(row.sampleCount, c.sampleCount);
    EXPECT_EQ(row.timestamps.size(), 3u);
    EXPECT_EQ(row.values[0].size(), 3u);
    EXPECT_DOUBLE_EQ(row.values[0][2], 2.0 * double(c.step));
    EXPECT_EQ(log.messages("error"), std::vector<std::string>(c.errors, outOfBound));
  }
  ResampledRow tooFewRows(1, 3);
  const std::vector<uint64_t> two = {0, 1};
  test::expectThrowWith<QMException>(
      [&] { DataResampler(&tooFewRows, &two, 0, 10, 3, 2, nullptr, false).resample(*node); }, "2 signals");
}

// numpy's interpolation of random rows. Each case's samples (irregular ticks, 10 to 19
// apart, so no bracket is ever a gap) are split over one to three chunks at random,
// and its grid (step 3 to 12 ticks, too sparse for averaging) lies inside them. The
// reference is computed at test time: /usr/bin/python3 reads the cases from a file
// and prints np.interp for the linear rule and, for the nearest rule, the earlier of
// the bracketing samples unless the column lies beyond half the bracket.
constexpr const char* kNumpyReference = R"(import sys
import numpy as np
lines = open(sys.argv[1]).read().split('\n')
for i in range(0, len(lines) - 1, 4):
    xp = np.array(lines[i].split(), dtype=np.int64)
    fx = np.array(lines[i + 1].split(), dtype=np.float64)
    fy = np.array(lines[i + 2].split(), dtype=np.float64)
    t = np.array(lines[i + 3].split(), dtype=np.int64)
    j = np.searchsorted(xp, t, side='right') - 1
    pick = np.where(t - xp[j] > (xp[j + 1] - xp[j]) // 2, j + 1, j)
    for f in (fx, fy):
        print(' '.join(repr(float(v)) for v in np.interp(t.astype(np.float64), xp.astype(np.float64), f)))
    for f in (fx, fy):
        print(' '.join(repr(float(v)) for v in f[pick]))
)";

struct RandomCase {
  std::vector<std::vector<qmDemodSample>> chunks;
  std::vector<tickType> ticks;
  Grid grid;
};

RandomCase randomCase(std::mt19937_64& random) {
  RandomCase c;
  std::uniform_int_distribution<tickType> spacing(10, 19);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const std::size_t count = std::uniform_int_distribution<std::size_t>(30, 60)(random);
  std::vector<qmDemodSample> samples;
  tickType t = 1000000000000 + spacing(random) * 1000;
  for (std::size_t i = 0; i < count; ++i, t += spacing(random)) {
    samples.push_back(demod(t, value(random), value(random)));
    c.ticks.push_back(t);
  }
  std::uniform_int_distribution<std::size_t> cut(0, count);
  std::size_t first = cut(random), second = cut(random);
  if (first > second) std::swap(first, second);
  c.chunks = {{samples.begin(), samples.begin() + first},
              {samples.begin() + first, samples.begin() + second},
              {samples.begin() + second, samples.end()}};
  const tickType step = std::uniform_int_distribution<tickType>(3, 12)(random);
  const tickType span = c.ticks.back() - c.ticks.front();
  const tickType start = c.ticks.front() + std::uniform_int_distribution<tickType>(0, span / 2)(random);
  const uint64_t cols = std::min<uint64_t>(40, (c.ticks.back() - 1 - start) / step + 1);
  c.grid = {start, step, cols, 2};
  return c;
}

std::string runPython(const std::string& script, const std::string& input) {
  const std::string scriptPath = test::tempHome() + "/resampler_reference.py";
  const std::string inputPath = test::tempHome() + "/resampler_cases.txt";
  std::ofstream(scriptPath) << script;
  std::ofstream(inputPath) << input;
  FILE* pipe = ::popen(("/usr/bin/python3 -B " + scriptPath + " " + inputPath).c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  return output;
}

std::vector<double> parseRow(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (std::string word; in >> word;) values.push_back(std::stod(word));
  return values;
}

TEST(DataResampler, RandomRowsAgreeWithNumpyInterp) {
  std::mt19937_64 random(20261214);
  std::vector<RandomCase> cases;
  std::ostringstream input;
  input.precision(17);
  for (int n = 0; n < 25; ++n) {
    cases.push_back(randomCase(random));
    const RandomCase& c = cases.back();
    for (tickType t : c.ticks) input << t << ' ';
    input << '\n';
    for (const auto& chunk : c.chunks) for (const auto& s : chunk) input << s.x << ' ';
    input << '\n';
    for (const auto& chunk : c.chunks) for (const auto& s : chunk) input << s.y << ' ';
    input << '\n';
    for (uint64_t i = 0; i < c.grid.cols; ++i) input << c.grid.start + i * c.grid.step << ' ';
    input << '\n';
  }
  std::istringstream reference(runPython(kNumpyReference, input.str()));
  const std::vector<uint64_t> indices = {0, 1};
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    for (int32_t mode : {2, 1}) {
      SCOPED_TRACE("grid mode " + std::to_string(mode));
      Grid grid = cases[n].grid;
      grid.mode = mode;
      auto node = nodeOf<qmDemodSample>(cases[n].chunks, 0);
      const ResampledRow row = resample(*node, indices, grid);
      EXPECT_EQ(row.sampleCount, grid.cols);
      for (std::size_t j = 0; j < indices.size(); ++j) {
        std::string line;
        ASSERT_TRUE(std::getline(reference, line));
        const std::vector<double> expected = parseRow(line);
        ASSERT_EQ(expected.size(), grid.cols);
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_NEAR(row.values[j][i], expected[i], 1e-12) << "column " << i << " signal " << j;
          EXPECT_EQ(row.timestamps[i], grid.start + i * grid.step);
        }
      }
    }
  }
}

}  // namespace resampler_test
}  // namespace impl
}  // namespace quelmar
