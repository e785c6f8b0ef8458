// The module result waves: named signals, deep copies, point writers and their nodes.
#include "ResultWaveNodes.h"
#include "EventBuilder.h"
#include "LogCapture.h"
#include "QMException.h"
#include "RecordingVisitor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using test::expectThrowWith;
using test::LogCapture;

// Collects the keys in the map's own iteration order, so comparing the result with a literal list
// checks both which keys exist and in what order.
template <class Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// True only when the vector has exactly n entries and none is a number; with n == 0 an empty
// vector passes.
bool allNaN(const std::vector<double>& v, std::size_t n) {
  if (v.size() != n) return false;
  for (double d : v)
    if (!std::isnan(d)) return false;
  return true;
}

// Each case fixes the total number of double signals, the first few keys in order and the exact
// integer keys; the constructor is expected to fill every double signal with samplecount NaNs and
// every integer signal with zeros.
TEST(SweeperWave, SignalsPerTypeInNameOrder) {
  struct Case {
    SweepResultType_enum type;
    std::size_t doubles;
    std::vector<std::string> firstDoubles;
    std::vector<std::string> integers;
  };
  const Case cases[] = {
      {QM_SWEEP_RESULT_VALUE, 5, {"bandwidth", "grid", "pwr"}, {"count"}},
      {QM_SWEEP_RESULT_DEMOD, 26, {"auxin0", "auxin0pwr", "auxin0stddev", "auxin1"}, {"count", "nexttimestamp", "settimestamp"}},
      {QM_SWEEP_RESULT_IMPEDANCE, 32, {"absz", "abszpwr", "abszstddev", "bandwidth"},
       {"count", "flags", "nexttimestamp", "settimestamp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    // Arguments are type, samplecount 3, flags 9, sweepmode 8 and bandwidthmode 7, as the checks
    // below read them back; the timestamp starts at 0.
    CoreSweeperWave wave(c.type, 3, 9, 8, 7);
    EXPECT_EQ(wave.samplecount, 3u);
    EXPECT_EQ(wave.sampleformat, c.type);
    EXPECT_EQ(wave.flags, 9);
    EXPECT_EQ(wave.sweepmode, 8);
    EXPECT_EQ(wave.bandwidthmode, 7);
    EXPECT_EQ(wave.timestamp, 0u);
    ASSERT_EQ(wave.doubleSignals.size(), c.doubles);
    const auto keys = keysOf(wave.doubleSignals);
    // Only a prefix of the keys is compared here; the full ordering is checked by the is_sorted
    // line that follows.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + c.firstDoubles.size()), c.firstDoubles);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const auto& entry : wave.doubleSignals) EXPECT_TRUE(allNaN(entry.second, 3)) << entry.first;
    EXPECT_EQ(keysOf(wave.integerSignals), c.integers);
    for (const auto& entry : wave.integerSignals) EXPECT_EQ(entry.second, std::vector<uint64_t>(3, 0));
  }
  // A type value outside the three tested ones must throw rather than build a wave with no
  // signals.
  expectThrowWith<QMAPIException>([] { CoreSweeperWave(static_cast<SweepResultType_enum>(3), 1, 0, 0, 0); },
                                  "Unknown type for sweeper wave.");
  // Zero samples still create all five value signals, each of them empty.
  CoreSweeperWave empty(QM_SWEEP_RESULT_VALUE, 0, 0, 0, 0);
  EXPECT_EQ(keysOf(empty.doubleSignals), (std::vector<std::string>{"bandwidth", "grid", "pwr", "stddev", "value"}));
  EXPECT_TRUE(empty.doubleSignals["grid"].empty());
  // A default-constructed wave has no signals of either kind.
  EXPECT_TRUE(CoreSweeperWave().doubleSignals.empty() && CoreSweeperWave().integerSignals.empty());
}

TEST(SweeperWave, CopiesAreDeep) {
  CoreSweeperWave wave(QM_SWEEP_RESULT_DEMOD, 2, 0, 0, 0);
  CoreSweeperWave copy = wave;
  // Writes into the copy must not reach the original, in both directions, so the copy owns its own
  // vectors.
  copy.doubleSignals["x"][0] = 1.0;
  copy.integerSignals["count"][1] = 5;
  EXPECT_TRUE(std::isnan(wave.doubleSignals["x"][0]));
  EXPECT_EQ(wave.integerSignals["count"][1], 0u);
  wave.doubleSignals["y"][1] = 2.0;
  EXPECT_TRUE(std::isnan(copy.doubleSignals["y"][1]));
  // Self-assignment through a const reference must keep the copy's values and all 26 demodulator
  // signals.
  const CoreSweeperWave& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.doubleSignals["x"][0], 1.0);
  EXPECT_EQ(copy.doubleSignals.size(), 26u);
}

/// Statistics whose position i holds count i+1 (so each quantity is told apart).
std::vector<StatAccumulator> statistics(std::size_t n) {
  std::vector<StatAccumulator> stats;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = static_cast<double>(i + 1);
    // Entry i holds count c = i+1 with 10c, 2c and 100c; for c = 2 the wave is expected to store
    // value 20, stddev sqrt(4/1) = 2 and pwr 100.
    stats.push_back(StatAccumulator{i + 1, 10.0 * c, 2.0 * c, 100.0 * c});
  }
  return stats;
}

// Checks the three signals of one quantity at point index against entry position of statistics();
// for position 4 (count 5) it expects value 50, stddev sqrt(10/4) ≈ 1.581 and pwr 100.
void expectStatistics(CoreSweeperWave& wave, const std::string& value, const std::string& stddev,
                      const std::string& pwr, std::size_t index, std::size_t position) {
  SCOPED_TRACE(value);
  const double c = static_cast<double>(position + 1);
  EXPECT_EQ(wave.doubleSignals.at(value)[index], 10.0 * c);
  // With count 1 the c - 1 divisor would be zero, so the wave is expected to store NaN instead.
  if (position == 0) {
    EXPECT_TRUE(std::isnan(wave.doubleSignals.at(stddev)[index]));  // one value has no spread
  } else {
    EXPECT_DOUBLE_EQ(wave.doubleSignals.at(stddev)[index], std::sqrt(2.0 * c / (c - 1.0)));
  }
  // pwr is 100c over count c, so every position expects exactly 100.
  EXPECT_DOUBLE_EQ(wave.doubleSignals.at(pwr)[index], 100.0);
}

TEST(SweeperWave, DemodAndImpedancePointWriters) {
  struct Quantity {
    const char* name;
    std::size_t position;
  };
  const std::vector<Quantity> demod{{"x", 0}, {"y", 1}, {"frequency", 2}, {"r", 4}, {"phase", 5}, {"auxin0", 6},
                                    {"auxin1", 7}};
  const std::vector<Quantity> impedance{{"realz", 0},  {"imagz", 1},  {"frequency", 2}, {"absz", 4}, {"phasez", 5},
                                        {"param0", 6}, {"param1", 7}, {"drive", 8},     {"bias", 9}};
  for (bool imp : {false, true}) {
    SCOPED_TRACE(imp ? "impedance" : "demodulator");
    CoreSweeperWave wave(imp ? QM_SWEEP_RESULT_IMPEDANCE : QM_SWEEP_RESULT_DEMOD, 3, 0, 0, 0);
    // A demodulator point reads 8 statistics and an impedance point 11; fewer throw out_of_range,
    // as the range test shows.
    const auto stats = statistics(imp ? 11 : 8);
    if (imp) {
      // Arguments: timestamp 555, statistics, 11 and 22 (read back as settimestamp and
      // nexttimestamp, and 11 also as flags for impedance), point index 1, then grid, bandwidth,
      // tc, tcmeas and settling.
      wave.setImpedancePoint(555, stats, 11, 22, 1, 1e3, 5.0, 0.1, 0.2, 0.3);
    } else {
      wave.setDemodPoint(555, stats, 11, 22, 1, 1e3, 5.0, 0.1, 0.2, 0.3);
    }
    EXPECT_EQ(wave.timestamp, 555u);
    EXPECT_EQ(wave.doubleSignals["grid"][1], 1e3);
    EXPECT_EQ(wave.doubleSignals["bandwidth"][1], 5.0);
    EXPECT_EQ(wave.doubleSignals["tc"][1], 0.1);
    EXPECT_EQ(wave.doubleSignals["tcmeas"][1], 0.2);
    EXPECT_EQ(wave.doubleSignals["settling"][1], 0.3);
    EXPECT_EQ(wave.integerSignals["count"][1], 1u);
    EXPECT_EQ(wave.integerSignals["settimestamp"][1], 11u);
    EXPECT_EQ(wave.integerSignals["nexttimestamp"][1], 22u);
    for (const auto& q : imp ? impedance : demod) {
      const std::string name = q.name;
      expectStatistics(wave, name, name + "stddev", name + "pwr", 1, q.position);
    }
    if (imp) {
      EXPECT_EQ(wave.integerSignals["flags"][1], 11u);
    }
    // Only point 1 may change: point 0 keeps its NaN grid and point 2 its zero count.
    EXPECT_TRUE(std::isnan(wave.doubleSignals["grid"][0]));  // other points untouched
    EXPECT_EQ(wave.integerSignals["count"][2], 0u);
  }
}

TEST(SweeperWave, ValuePointAndMissingSignals) {
  CoreSweeperWave wave(QM_SWEEP_RESULT_VALUE, 2, 0, 0, 0);
  // With count 1 the value 4 and pwr 16 come back unchanged while stddev is NaN.
  wave.setValuePoint(9, {StatAccumulator{1, 4.0, 0.0, 16.0}}, 0, 100.0, 3.0);
  EXPECT_EQ(wave.timestamp, 9u);
  EXPECT_EQ(wave.doubleSignals["value"][0], 4.0);
  EXPECT_TRUE(std::isnan(wave.doubleSignals["stddev"][0]));
  EXPECT_EQ(wave.doubleSignals["pwr"][0], 16.0);
  // A default accumulator is expected to leave both value and pwr at NaN.
  wave.setValuePoint(9, {StatAccumulator{}}, 1, 100.0, 3.0);
  EXPECT_TRUE(std::isnan(wave.doubleSignals["value"][1]) && std::isnan(wave.doubleSignals["pwr"][1]));

  LogCapture log;
  // A value wave lacks most demodulator signals: each missing one is logged by name and skipped,
  // while grid and count, which it has, are still written.
  wave.setDemodPoint(1, statistics(8), 2, 3, 1, 7.0, 8.0, 0.1, 0.2, 0.3);
  EXPECT_TRUE(log.contains("Signal 'tc' not found.")) << log.text();
  EXPECT_TRUE(log.contains("Signal 'auxin1pwr' not found."));
  EXPECT_EQ(wave.doubleSignals["grid"][1], 7.0);
  EXPECT_EQ(wave.integerSignals["count"][1], 1u);
  EXPECT_EQ(wave.doubleSignals.size(), 5u);  // nothing was added
}

TEST(SweeperWave, OutOfRangeAndLookups) {
  CoreSweeperWave wave(QM_SWEEP_RESULT_DEMOD, 5, 0, 0, 0);
  // Seven statistics are one short of eight; the timestamp check shows the call throws before
  // writing anything.
  EXPECT_THROW(wave.setDemodPoint(1, statistics(7), 0, 0, 0, 1, 1, 1, 1, 1), std::out_of_range);
  EXPECT_EQ(wave.timestamp, 0u);  // refused before anything was written
  // Index 5 equals samplecount 5, one past the last point.
  EXPECT_THROW(wave.setDemodPoint(1, statistics(8), 0, 0, 5, 1, 1, 1, 1, 1), std::out_of_range);
  EXPECT_THROW(wave.setImpedancePoint(1, statistics(10), 0, 0, 0, 1, 1, 1, 1, 1), std::out_of_range);

  // The getters return references to the stored vectors, not copies.
  EXPECT_EQ(&wave.getSignal("x"), &wave.doubleSignals["x"]);
  EXPECT_EQ(&wave.getIntSignal("count"), &wave.integerSignals["count"]);
  LogCapture log;
  // An unknown name yields samplecount NaNs and a log line; the demodulator wave has no flags
  // signal, so that lookup yields zeros.
  EXPECT_TRUE(allNaN(wave.getSignal("nosuch"), 5));
  EXPECT_TRUE(log.contains("Signal 'nosuch' not found.")) << log.text();
  EXPECT_EQ(wave.getIntSignal("flags"), std::vector<uint64_t>(5, 0));
  EXPECT_TRUE(log.contains("Signal 'flags' not found."));
  // The size follows the argument 2, not the wave's samplecount 5.
  EXPECT_EQ(wave.spareIntSignal(2).size(), 2u);
}

TEST(SpectrumWave, SignalsAndCopies) {
  CoreSpectrumWave wave(QM_SPECTRUM_RESULT_FFT, 4);
  EXPECT_EQ(keysOf(wave.doubleSignals), (std::vector<std::string>{"filter", "grid", "r", "x", "y"}));
  for (const auto& entry : wave.doubleSignals) EXPECT_TRUE(allNaN(entry.second, 4));
  EXPECT_TRUE(wave.integerSignals.empty());
  EXPECT_EQ(wave.samplecount, 4u);
  // An FFT spectrum wave reports sampleformat 1; types 0 and 2 are refused.
  EXPECT_EQ(wave.sampleformat, 1);
  EXPECT_EQ(wave.bandwidth, 0.0);
  for (int type : {0, 2}) {
    expectThrowWith<QMAPIException>(
        [type] { CoreSpectrumWave(static_cast<SpectrumResultType_enum>(type), 1); },
        "Unknown type for spectrum wave.");
  }
  // Copies must separate both signal data and scalar fields such as center.
  CoreSpectrumWave copy = wave;
  copy.doubleSignals["r"][0] = 1.0;
  copy.center = 5.0;
  EXPECT_TRUE(std::isnan(wave.doubleSignals["r"][0]));
  EXPECT_EQ(wave.center, 0.0);
  EXPECT_TRUE(CoreSpectrumWave().doubleSignals.empty());
}

TEST(AdvisorWave, DefaultCurvesAndCopies) {
  CoreAdvisorWave empty;
  EXPECT_EQ(keysOf(empty.doubleSignals), (std::vector<std::string>{"grid", "x", "y"}));
  EXPECT_EQ(empty.samplecount + empty.flags + empty.sampleformat + empty.timestamp, 0u);
  for (const auto& entry : empty.doubleSignals) EXPECT_TRUE(entry.second.empty());

  const std::vector<double> grid{1, 2, 3, 4, 5}, x{6, 7, 8, 9, 10}, y{0, 0, 0, 0, 1};
  // Arguments: type, flags 2, then grid, x and y; samplecount comes from the vector length 5.
  CoreAdvisorWave wave(QM_ADVISOR_RESULT_STEP, 2, grid, x, y);
  EXPECT_EQ(wave.samplecount, 5u);
  EXPECT_EQ(wave.flags, 2);
  EXPECT_EQ(wave.sampleformat, 1);
  EXPECT_EQ(wave.doubleSignals["x"], x);
  CoreAdvisorWave copy = wave;
  copy.doubleSignals["y"][4] = -1;
  EXPECT_EQ(wave.doubleSignals["y"][4], 1.0);
  // A y of length 4 against grid and x of length 5 is refused.
  expectThrowWith<QMAPIException>(
      [&] { CoreAdvisorWave(QM_ADVISOR_RESULT_BODE, 0, grid, x, std::vector<double>(4)); },
      "Illegal size of vectors in CoreAdvisorWave.");
}

/// The record with numbers in place of its NaN entries, so that copies compare equal.
template <class Wave>
Wave filled(Wave wave) {
  // Overwrites every double with 1.5, 2.5, 3.5 and so on in map order, because NaN never compares
  // equal and would make the equality checks on copies fail.
  double v = 0.5;
  for (auto& entry : wave.doubleSignals)
    for (double& d : entry.second) d = (v += 1.0);
  return wave;
}

template <class Wave>
void resultNodeCase(int slot, const Wave& unfilled) {
  SCOPED_TRACE(slot);
  const Wave record = filled(unfilled);
  qmData<Wave> node(true, record);
  EXPECT_EQ(test::visitSlot(node), slot);
  ASSERT_EQ(node.chunkCount(), 1u);
  ASSERT_EQ(node.chunks().back()->samples.size(), 1u);
  EXPECT_EQ(node.chunks().back()->samples[0].doubleSignals, record.doubleSignals);
  EXPECT_EQ(node.lastSample().doubleSignals, Wave().doubleSignals);  // the record is not the last sample
  EXPECT_TRUE(std::isnan(node.getLastValue()));
  EXPECT_FALSE(node.isGapSample(record));
  // A double event is appended and the sample count must stay at 1.
  test::EventBuilder event(QM_VALUE_DOUBLE_TS, "/dev1/x");
  event.doubles({{5, 1.0}});
  node.appendData(event.event());
  EXPECT_EQ(node.chunks().back()->samples.size(), 1u);
  EXPECT_EQ(node.name(), "");
  expectThrowWith<QMException>([&] { node.push_back(1.0); }, "Illegal mixing of types.");
  // Done before clearLastBuffer so the last sample is expected to carry 42 rather than the
  // record's own timestamp.
  node.updateLastTimestamp(42);
  EXPECT_EQ(node.chunks().back()->samples[0].timestamp, 42u);
  // Growing a vector in the clone must leave the node's record equal to the original.
  auto clone = std::dynamic_pointer_cast<qmData<Wave>>(node.clone());
  clone->chunks().back()->samples[0].doubleSignals.begin()->second.push_back(1.0);
  EXPECT_EQ(node.chunks().back()->samples[0].doubleSignals, record.doubleSignals);
  node.clearLastBuffer();
  EXPECT_EQ(node.lastSample().doubleSignals, record.doubleSignals);
  EXPECT_EQ(node.lastSample().timestamp, 42u);
}

TEST(ResultWaveNodes, HoldWholeRecordsAndIgnoreEvents) {
  // Each wave type is expected to visit its own slot: 14, 15 and 16.
  resultNodeCase<CoreSweeperWave>(14, CoreSweeperWave(QM_SWEEP_RESULT_VALUE, 2, 0, 0, 0));
  resultNodeCase<CoreSpectrumWave>(15, CoreSpectrumWave(QM_SPECTRUM_RESULT_FFT, 2));
  resultNodeCase<CoreAdvisorWave>(16, CoreAdvisorWave(QM_ADVISOR_RESULT_BODE, 0, {1.0}, {2.0}, {3.0}));
}

}  // namespace
}  // namespace quelmar
