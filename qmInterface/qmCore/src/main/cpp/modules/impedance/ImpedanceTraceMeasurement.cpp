// One calibration trace: the device set to a range, one sweep of the embedded sweeper,
// and the sweep's impedance and demodulator values stored into that range's trace.
#include "ImpedanceModuleImpl.h"

#include "CoreSweeperWave.h"
#include "ModuleHelpers.h"
#include "QMException.h"
#include "QMLog.h"
#include "SweeperModule.h"
#include "qmData.h"

#include <boost/format.hpp>

#include <array>
#include <chrono>
#include <complex>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {

namespace {

constexpr auto kSettleBeforeSweep = std::chrono::milliseconds(500);
constexpr auto kProgressPoll = std::chrono::milliseconds(100);
constexpr std::size_t kDebugProgressEvery = 128;  // polls, about 12.8 s
constexpr double kProgressReportStep = 0.01;
constexpr double kOpenStandardResistance = 1e18;  // ohm: no resistive path

/// The standard the step measures: (resistance, capacitance or inductance).
CalibPair referenceStandard(int64_t mode, std::size_t step, const std::array<ImpedanceLoad, 4>& loads,
                            const CalibRangeSet& ranges) {
  if (step > 3) return {0.0, 0.0};
  if (mode == LLL || step >= 2) return loads[step];
  if (step == 0) return {0.0, 0.0};
  if (mode == INTERNAL) return {ranges.openResistance, ranges.openCapacitance + ranges.openCapacitanceExtra};
  return {kOpenStandardResistance, 0.0};
}

/// The first wave of the node's newest chunk, or nothing when the sweep left no wave there.
CoreSweeperWave* sweepWave(CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found == tree.end()) return nullptr;
  const auto node = std::dynamic_pointer_cast<qmData<CoreSweeperWave>>(found->second);
  if (!node || node->chunkCount() == 0 || node->lastChunk().samples.empty()) return nullptr;
  return &node->lastChunk().samples.front();
}

/// The values of one sweep as the traces take them.
struct SweepValues {
  std::vector<double> grid, realz, imagz, vx, vy, cx, cy;
  std::vector<uint64_t> flags;
};

enum class ValueKind { Impedance, Voltage, Ratio };

/// A trace list that a step fills, with the kind of value it takes.
struct TraceFill {
  CalibComplexList* target;
  ValueKind kind;
  bool lessShortResistance;
};

/// The sweep must cover every point of the trace: a shorter signal would be read past
/// its end, so such a sweep stores nothing and fails the step.
void checkSignalLength(const char* name, const std::vector<double>& signal, std::size_t points) {
  if (signal.size() < points) {
    QM_THROW(QMException((boost::format("Sweep signal '%s' holds %d points, the trace %d.") % name % signal.size() %
                          points)
                             .str()));
  }
}

/// How the values of a sweep become trace entries.
struct StoreRules {
  int64_t mode;
  std::size_t step;
  bool twoTerminal;
  CalibPair reference;
  double shortResistance;
  bool voltageInvert;
  /// Drive amplitude times the amplifier gains, negated for an inverted current channel.
  double ratioScale;
};

std::complex<double> traceValue(const SweepValues& v, ValueKind kind, std::size_t i, const StoreRules& rules) {
  switch (kind) {
    case ValueKind::Impedance: return {v.realz[i], v.imagz[i]};
    case ValueKind::Voltage: {
      const std::complex<double> value(v.vx[i], v.vy[i]);
      return rules.voltageInvert ? -value : value;
    }
    case ValueKind::Ratio: return std::complex<double>(rules.ratioScale, 0.0) / std::complex<double>(v.cx[i], v.cy[i]);
  }
  return {};
}

/// Fills the lists and standards of trace that the step measures. All signals are
/// checked before the first entry changes, so a failed store leaves the trace as it was.
void storeSweep(CalibTrace& trace, const SweepValues& v, const StoreRules& rules) {
  const bool internal = rules.mode == INTERNAL;
  std::vector<TraceFill> fills;
  const auto fill = [&fills](CalibComplexList& target, ValueKind kind, bool lessShort) {
    fills.push_back(TraceFill{&target, kind, lessShort});
  };
  if (internal && rules.twoTerminal) {
    if (rules.step == 0) {
      fill(trace.short2PTTrace, ValueKind::Impedance, true);
    } else if (rules.step >= 2) {
      fill(trace.load2PTTrace, ValueKind::Impedance, false);
    }
  } else if (rules.step == 0) {
    fill(trace.shortTrace, ValueKind::Impedance, internal);
    fill(trace.commonModeTrace, ValueKind::Voltage, false);
    fill(trace.short2PTTrace, ValueKind::Ratio, false);
  } else if (rules.step == 1) {
    fill(trace.openTrace, ValueKind::Impedance, false);
  } else {
    fill(trace.loadTrace, ValueKind::Impedance, false);
    fill(trace.load2PTTrace, ValueKind::Ratio, false);
  }
  for (const auto& f : fills) {
    const std::size_t points = f.target->size();
    if (f.kind == ValueKind::Impedance) {
      checkSignalLength("realz", v.realz, points);
      checkSignalLength("imagz", v.imagz, points);
    } else if (f.kind == ValueKind::Voltage) {
      checkSignalLength("x", v.vx, points);
      checkSignalLength("y", v.vy, points);
    } else {
      checkSignalLength("x", v.cx, points);
      checkSignalLength("y", v.cy, points);
    }
  }

  trace.frequency = v.grid;
  for (const auto& f : fills) {
    CalibComplexList& list = *f.target;
    for (std::size_t i = 0; i < list.size(); ++i) {
      list[i] = traceValue(v, f.kind, i, rules);
      if (f.lessShortResistance) list[i] -= rules.shortResistance;
    }
  }
  if (internal && rules.twoTerminal) {
    if (rules.step == 0) trace.short2TRL = rules.reference;
    if (rules.step >= 2) trace.load2TRC = rules.reference;
  } else if (rules.step == 0) {
    trace.shortRL = trace.short2TRL = rules.reference;
  } else if (rules.step == 1) {
    trace.openRC = rules.reference;
  } else {
    trace.loadRC = trace.load2TRC = rules.reference;
  }
}

}  // namespace

bool ImpedanceModuleImpl::measureCalibrationTrace(std::size_t calibStep, std::size_t rangeIndex,
                                                  const CalibRange& range, bool twoTerminal, std::size_t& tracesDone,
                                                  std::size_t tracesTotal, const std::atomic<bool>& cancel,
                                                  bool validate) {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "vDemod", std::to_string(vDemodIndex));
  setTemplateVariable(variables, "cDemod", std::to_string(cDemodIndex));
  const CalibPair reference = referenceStandard(mode, calibStep, loads, calibRanges);
  // Checked before the device is touched: a range without a trace has nowhere to go.
  if (rangeIndex >= calibTraces.traces.size()) {
    QM_THROW(QMException((boost::format("No calibration trace for range %d (%d traces).") % rangeIndex %
                          calibTraces.traces.size())
                             .str()));
  }

  const double amplitude = applyCalibRange(range, reference.first);
  std::this_thread::sleep_for(kSettleBeforeSweep);
  sweeper->execute();

  const std::size_t done = tracesDone;
  tracesDone = done + 1;
  const double base = static_cast<double>(done) / static_cast<double>(tracesTotal);
  double lastReported = 0.0;
  for (std::size_t n = 0;; ++n) {
    if (sweeper->finished()) break;
    if (cancel.load(std::memory_order_relaxed)) QM_THROW(QMInterruptException());
    // A sweeper whose worker ended never finishes its sweep.
    if (sweeper->isStopped()) QM_THROW(QMException("Sweeper stopped unexpectedly"));
    std::this_thread::sleep_for(kProgressPoll);
    const double p = sweeper->progress();
    const double total = p / static_cast<double>(tracesTotal) + base;
    traceProgress = total;
    if (n % kDebugProgressEvery == 0) {
      QM_LOG(logging::debug) << boost::format("Calibration progress %0.0f%% (%0.0f%%)") % (total * 100.0) %
                                    (p * 100.0);
    }
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    if (total - lastReported > kProgressReportStep) {
      progressParam->set(total);
      status.progress = total;
      messageParam->set(composeStatusText(status, true));
      lastReported = total;
    }
  }

  CoreNodeTree result;
  sweeper->read(result);
  CoreSweeperWave* impedance = sweepWave(result, substitutePlaceholders(variables, "/$device$/imps/0/sample"));
  CoreSweeperWave* voltage = sweepWave(result, substitutePlaceholders(variables, "/$device$/demods/$vDemod$/sample"));
  CoreSweeperWave* current = sweepWave(result, substitutePlaceholders(variables, "/$device$/demods/$cDemod$/sample"));
  if (!impedance || !voltage || !current) return true;

  // Copied at once: a missing signal is answered with the wave's spare vector, which the
  // next missing one would overwrite.
  SweepValues values;
  values.realz = impedance->getSignal("realz");
  values.imagz = impedance->getSignal("imagz");
  values.grid = impedance->getSignal("grid");
  values.flags = impedance->getIntSignal("flags");
  values.vx = voltage->getSignal("x");
  values.vy = voltage->getSignal("y");
  values.cx = current->getSignal("x");
  values.cy = current->getSignal("y");

  if (calibStep > 3) {
    // The grid is still the trace's: only the values of a step without a meaning are dropped.
    calibTraces.traces[rangeIndex].frequency = values.grid;
    const std::string text = "Illegal impedance calibration step.";
    QM_LOG(logging::error) << text;
    appendMessage(status.messages, kImpedanceError, text);
  } else {
    const double gains = static_cast<double>(range.taCurrentGain * range.taVoltageGain);
    const double scale = amplitude * gains;
    const StoreRules rules{mode,          calibStep,     twoTerminal, reference, calibRanges.shortResistance,
                           voltageInvert, currentInvert ? -scale : scale};
    storeSweep(calibTraces.traces[rangeIndex], values, rules);
  }

  if (validate) {
    const bool checkLimits = validation && !currentInputIsAux && !voltageInputIsAux;
    validateTrace(values.grid, values.realz, values.imagz, reference, values.flags, twoTerminal, checkLimits);
  }
  return true;
}

}  // namespace impl
}  // namespace quelmar
