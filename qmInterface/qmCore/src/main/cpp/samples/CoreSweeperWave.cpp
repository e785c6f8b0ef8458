/*
 * Builds sweeper result waves and fills them one sweep point at a time from per-quantity
 * statistics. The constructor picks the value, demodulator or impedance signal set and sizes every
 * signal to n, with doubles set to NaN and integers to 0. The set*Point methods check the length
 * of the StatAccumulator vector, write the header signals, then turn each accumulator into mean,
 * standard deviation and power at the point's index. Writes to an unknown name are logged and
 * dropped; lookups of an unknown name return a spare vector.
 */
#include "CoreSweeperWave.h"

#include "QMException.h"
#include "QMLog.h"
#include "ResultSignalNames.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelmar {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void logSignalNotFound(const std::string& name) { QM_LOG(logging::error) << "Signal '" << name << "' not found."; }

/// Refuses too short a statistics vector before any value is written.
void requireStatistics(const std::vector<StatAccumulator>& stats, std::size_t needed) {
  // The check runs before anything is written, so a point is never half filled: a demod point with
  // 7 accumulators throws with the wave unchanged.
  if (stats.size() < needed) {
    throw std::out_of_range("point statistics hold " + std::to_string(stats.size()) + " records, " +
                            std::to_string(needed) + " needed");
  }
}

// Links a quantity's signal-name stem to the position of its accumulator in the stats vector.
struct QuantityAt {
  const char* name;
  std::size_t position;
};

// Positions do not follow list order: frequency reads accumulator 2, while r and phase read 4 and
// 5. Neither table reads position 3.
const QuantityAt kDemodQuantities[] = {{"x", 0},     {"y", 1},      {"r", 4},     {"phase", 5},
                                       {"frequency", 2}, {"auxin0", 6}, {"auxin1", 7}};
const QuantityAt kImpedanceQuantities[] = {{"realz", 0},  {"imagz", 1},  {"absz", 4},  {"phasez", 5}, {"frequency", 2},
                                           {"param0", 6}, {"param1", 7}, {"drive", 8}, {"bias", 9}};
// Required lengths: 8 covers demod positions up to 7, and 11 covers impedance positions up to the
// flags slot at 10.
constexpr std::size_t kDemodStatistics = 8;
constexpr std::size_t kImpedanceStatistics = 11;
// The count field of this slot is written to the integer "flags" signal.
constexpr std::size_t kImpedanceFlagsPosition = 10;

}  // namespace

CoreSweeperWave::CoreSweeperWave(SweepResultType_enum type, std::size_t n, uint8_t flagsByte, uint8_t sweepmodeByte,
                                 uint8_t bandwidthmodeByte)
    : samplecount(n), flags(flagsByte), sampleformat(type), sweepmode(sweepmodeByte), bandwidthmode(bandwidthmodeByte) {
  const std::vector<std::string>* doubles = nullptr;
  const std::vector<std::string>* integers = nullptr;
  // Each type selects its pair of name lists; an unknown type throws before any signal exists.
  switch (type) {
    case QM_SWEEP_RESULT_VALUE:
      doubles = &signalnames::valueSweepDoubleSignalNames();
      integers = &signalnames::valueSweepIntSignalNames();
      break;
    case QM_SWEEP_RESULT_DEMOD:
      doubles = &signalnames::demodSweepDoubleSignalNames();
      integers = &signalnames::demodSweepIntSignalNames();
      break;
    case QM_SWEEP_RESULT_IMPEDANCE:
      doubles = &signalnames::impedanceSweepDoubleSignalNames();
      integers = &signalnames::impedanceSweepIntSignalNames();
      break;
    default:
      QM_THROW(QMAPIException("Unknown type for sweeper wave."));
  }
  for (const auto& name : *doubles) {
    // NaN marks points not yet measured. If a name repeats, emplace keeps the first entry.
    doubleSignals.emplace(name, std::vector<double>(n, kNaN));
  }
  for (const auto& name : *integers) {
    integerSignals.emplace(name, std::vector<uint64_t>(n, 0));
  }
}

// A missing name is logged, not thrown; an index outside the signal throws std::out_of_range
// through at().
void CoreSweeperWave::setDouble(const std::string& name, std::size_t index, double value) {
  auto it = doubleSignals.find(name);
  if (it == doubleSignals.end()) {
    logSignalNotFound(name);
    return;
  }
  it->second.at(index) = value;
}

void CoreSweeperWave::setInteger(const std::string& name, std::size_t index, uint64_t value) {
  auto it = integerSignals.find(name);
  if (it == integerSignals.end()) {
    logSignalNotFound(name);
    return;
  }
  it->second.at(index) = value;
}

void CoreSweeperWave::setStatistics(const std::string& valueName, const std::string& stddevName,
                                    const std::string& pwrName, std::size_t index, const StatAccumulator& stat) {
  // Example: count 3, mean 2, m2 8 and sumOfSquares 20 give value 2, stddev sqrt(8/2) = 2 and pwr
  // 20/3. A count of 0 makes all three NaN; a count of 1 makes only stddev NaN.
  const double count = static_cast<double>(stat.count);
  setDouble(valueName, index, stat.count > 0 ? stat.mean : kNaN);
  setDouble(stddevName, index, stat.count >= 2 ? std::sqrt(stat.m2 / (count - 1.0)) : kNaN);
  setDouble(pwrName, index, stat.count > 0 ? stat.sumOfSquares / count : kNaN);
}

void CoreSweeperWave::setValuePoint(uint64_t pointTimestamp, const std::vector<StatAccumulator>& stats,
                                    std::size_t index, double grid, double bandwidth) {
  // A value sweep reads only the first accumulator.
  requireStatistics(stats, 1);
  timestamp = pointTimestamp;
  setDouble("grid", index, grid);
  setDouble("bandwidth", index, bandwidth);
  setStatistics("value", "stddev", "pwr", index, stats[0]);
}

// Shared by demod and impedance points. Callers run requireStatistics first, which makes sure
// stats[0] exists.
void CoreSweeperWave::setHeaderSignals(uint64_t pointTimestamp, const std::vector<StatAccumulator>& stats,
                                       uint64_t settimestamp, uint64_t nexttimestamp, std::size_t index, double grid,
                                       double bandwidth, double tc, double tcmeas, double settling) {
  timestamp = pointTimestamp;
  setDouble("grid", index, grid);
  setDouble("bandwidth", index, bandwidth);
  // The point's sample count comes from the first accumulator.
  setInteger("count", index, stats[0].count);
  setDouble("tc", index, tc);
  setDouble("tcmeas", index, tcmeas);
  setDouble("settling", index, settling);
  setInteger("settimestamp", index, settimestamp);
  setInteger("nexttimestamp", index, nexttimestamp);
}

void CoreSweeperWave::setDemodPoint(uint64_t pointTimestamp, const std::vector<StatAccumulator>& stats,
                                    uint64_t settimestamp, uint64_t nexttimestamp, std::size_t index, double grid,
                                    double bandwidth, double tc, double tcmeas, double settling) {
  requireStatistics(stats, kDemodStatistics);
  setHeaderSignals(pointTimestamp, stats, settimestamp, nexttimestamp, index, grid, bandwidth, tc, tcmeas, settling);
  // Each entry writes three signals: "x" with stats[0] fills x, xstddev and xpwr.
  for (const auto& quantity : kDemodQuantities) {
    const std::string name = quantity.name;
    setStatistics(name, name + "stddev", name + "pwr", index, stats[quantity.position]);
  }
}

void CoreSweeperWave::setImpedancePoint(uint64_t pointTimestamp, const std::vector<StatAccumulator>& stats,
                                        uint64_t settimestamp, uint64_t nexttimestamp, std::size_t index, double grid,
                                        double bandwidth, double tc, double tcmeas, double settling) {
  requireStatistics(stats, kImpedanceStatistics);
  setHeaderSignals(pointTimestamp, stats, settimestamp, nexttimestamp, index, grid, bandwidth, tc, tcmeas, settling);
  for (const auto& quantity : kImpedanceQuantities) {
    const std::string name = quantity.name;
    setStatistics(name, name + "stddev", name + "pwr", index, stats[quantity.position]);
  }
  setInteger("flags", index, stats[kImpedanceFlagsPosition].count);
}

// An unknown name returns the shared spare vector, sized to samplecount. resize adds NaN only to
// new elements, so values written there earlier remain, and every miss returns the same storage.
std::vector<double>& CoreSweeperWave::getSignal(const std::string& name) {
  auto it = doubleSignals.find(name);
  if (it != doubleSignals.end()) {
    return it->second;
  }
  logSignalNotFound(name);
  spareDoubleSignal.resize(samplecount, kNaN);
  return spareDoubleSignal;
}

// A missing integer name falls back to the shared spare integer vector, sized to samplecount.
const std::vector<uint64_t>& CoreSweeperWave::getIntSignal(const std::string& name) {
  auto it = integerSignals.find(name);
  if (it != integerSignals.end()) {
    return it->second;
  }
  logSignalNotFound(name);
  return spareIntSignal(samplecount);
}

// resize pads only new elements with 0; existing elements keep their values.
std::vector<uint64_t>& CoreSweeperWave::spareIntSignal(std::size_t n) {
  spareIntegerSignal.resize(n, 0);
  return spareIntegerSignal;
}

}  // namespace quelmar
