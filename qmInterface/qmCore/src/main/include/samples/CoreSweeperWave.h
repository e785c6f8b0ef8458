#pragma once
// The sweeper's result record: one sweep, as named signals with one entry per point.
#include "NodeTypes.h"
#include "StatAccumulator.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelmar {

/// What a sweep measured; decides the signals of its record.
enum SweepResultType_enum : uint8_t {
  QM_SWEEP_RESULT_VALUE = 0,
  QM_SWEEP_RESULT_DEMOD = 1,
  QM_SWEEP_RESULT_IMPEDANCE = 2,
};

/// A plain value record, copied deeply. Signals are kept in maps ordered by name;
/// every signal of a built record has samplecount entries. Not thread-safe: the
/// module that builds a record fills it before handing it on.
struct CoreSweeperWave {
  std::vector<double> spareDoubleSignal;     // the answer to a lookup of an unknown double name
  std::vector<uint64_t> spareIntegerSignal;  // the answer to a lookup of an unknown integer name
  tickType timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;  // the SweepResultType_enum
  uint8_t sweepmode = 0;
  uint8_t bandwidthmode = 0;
  std::map<std::string, std::vector<double>> doubleSignals;
  std::map<std::string, std::vector<uint64_t>> integerSignals;

  /// The default record: every field 0, no signal.
  CoreSweeperWave() = default;
  /// The record of a result type with n points: double signals NaN, integer signals 0.
  /// A type other than 0, 1, 2 throws QMAPIException "Unknown type for sweeper wave.".
  CoreSweeperWave(SweepResultType_enum type, std::size_t n, uint8_t flags, uint8_t sweepmode,
                  uint8_t bandwidthmode);

  // The point writers store timestamp and write point index of each signal from the
  // point's statistics (value = mean, stddev = sqrt(m2 / (count - 1)), pwr =
  // sumOfSquares / count, NaN where undefined). A signal the record lacks is logged
  // and skipped. Too few statistics throw std::out_of_range before anything is
  // written; an index beyond a signal throws std::out_of_range when it is written.

  /// Type 0 (statistics position 0: the value).
  void setValuePoint(uint64_t timestamp, const std::vector<StatAccumulator>& stats, std::size_t index, double grid,
                     double bandwidth);
  /// Type 1 (8 statistics: x, y, frequency, -, r, phase, auxin0, auxin1).
  void setDemodPoint(uint64_t timestamp, const std::vector<StatAccumulator>& stats, uint64_t settimestamp,
                     uint64_t nexttimestamp, std::size_t index, double grid, double bandwidth, double tc,
                     double tcmeas, double settling);
  /// Type 2 (11 statistics: realz, imagz, frequency, -, absz, phasez, param0, param1,
  /// drive, bias, and the point's flags as the count of the last).
  void setImpedancePoint(uint64_t timestamp, const std::vector<StatAccumulator>& stats, uint64_t settimestamp,
                         uint64_t nexttimestamp, std::size_t index, double grid, double bandwidth, double tc,
                         double tcmeas, double settling);

  /// The double signal of that name; an unknown name logs "Signal '<name>' not found."
  /// and answers the spare signal resized to samplecount (new entries NaN).
  std::vector<double>& getSignal(const std::string& name);
  /// The integer twin of getSignal (the spare's new entries are 0).
  const std::vector<uint64_t>& getIntSignal(const std::string& name);
  /// The spare integer signal resized to n (new entries 0).
  std::vector<uint64_t>& spareIntSignal(std::size_t n);

 private:
  void setHeaderSignals(uint64_t timestamp, const std::vector<StatAccumulator>& stats, uint64_t settimestamp,
                        uint64_t nexttimestamp, std::size_t index, double grid, double bandwidth, double tc,
                        double tcmeas, double settling);
  void setDouble(const std::string& name, std::size_t index, double value);
  void setInteger(const std::string& name, std::size_t index, uint64_t value);
  void setStatistics(const std::string& valueName, const std::string& stddevName, const std::string& pwrName,
                     std::size_t index, const StatAccumulator& stat);
};

}  // namespace quelmar
