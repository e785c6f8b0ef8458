// The check of a measured calibration trace against its standard: the trace is reduced
// to an equivalent circuit (series R and L for low-ohmic standards, parallel R and C for
// high-ohmic ones), reported to the user, and refused when it is far off the standard,
// since a compensation built on a wrongly connected standard would silently distort
// every later measurement.
#include "ImpedanceModuleImpl.h"

#include "HtmlEntities.h"
#include "ImpedanceCalibration.h"
#include "QMException.h"
#include "QMLog.h"
#include "SiPrefix.h"

#include <boost/format.hpp>

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

namespace quelmar {
namespace impl {

// Named, so that the helpers cannot meet those of another file in a unity build.
namespace trace_validation {

constexpr double kPi = 3.14159265358979323846;
// Standards with a capacitance or inductance this large are not checked at all.
constexpr double kReactanceUnchecked = 1e-11;
// Up to here a standard is looked at as a series circuit, above as a parallel one.
constexpr double kSeriesModelMaxResistance = 100.0;  // ohm
// Resistance is averaged below the corner frequency, reactance in the decade above it.
constexpr double kMinCornerFrequency = 2000.0;  // Hz
constexpr double kResistanceMaxFrequency = 100000.0;  // Hz
// The parallel corner follows the standard: where its R meets the reactance of ~10 pF.
constexpr double kCornerCapacitance = 1e-11;  // F
// Below this the real part says nothing about a parallel resistance.
constexpr double kMinRealPart = 1e-12;  // ohm
// Bits 6 and 24 of an impedance sample: the voltage input saw (almost) nothing.
constexpr uint64_t kUnderflowFlags = (uint64_t(1) << 6) | (uint64_t(1) << 24);

constexpr double kTolerance = 0.05;
constexpr double kOpenMinResistance = 1e6;       // ohm: a larger standard is an open
constexpr double kOpenMinMeasured = 950000.0;    // ohm
constexpr double kShortMaxResistance = 10.0;     // ohm, before the tolerance
constexpr double kTwoTerminalOffset = 100.0;     // ohm in series in an internal 2T calibration
constexpr double kSmallLoadAdvice = 1000.0;      // ohm
// An open whose parasitic capacitance is below this is the instrument's own.
constexpr double kOpenMinCapacitance = 4e-12;    // F

struct Mean {
  double sum = 0;
  std::size_t count = 0;
  void add(double value) {
    sum += value;
    ++count;
  }
  bool empty() const { return count == 0; }
  double value() const { return empty() ? std::nan("") : sum / static_cast<double>(count); }
};

// The sweep can deliver fewer values of a signal than frequencies; such a trace must
// fail the step with a clear reason rather than read past its end.
template <class T>
T pointOf(const std::vector<T>& signal, std::size_t i, const char* name, std::size_t points) {
  if (i >= signal.size()) {
    std::ostringstream text;
    text << "Calibration trace incomplete: " << name << " has " << signal.size() << " values for " << points
         << " frequencies.";
    QM_THROW(QMException(text.str()));
  }
  return signal[i];
}

std::string scaled(const char* formatText, double value, const std::string& unit) {
  const auto prefix = selectSiPrefix(unit, value);
  return (boost::format(formatText) % (value * prefix.second) % prefix.first).str();
}

struct EquivalentCircuit {
  bool series = true;
  Mean resistance;  // Rs or Rp
  Mean reactance;   // Ls or Cp
  bool underflow = false;
};

EquivalentCircuit reduceTrace(const std::vector<double>& grid, const std::vector<double>& realz,
                              const std::vector<double>& imagz, const std::vector<uint64_t>& flags, double r) {
  EquivalentCircuit circuit;
  circuit.series = r <= kSeriesModelMaxResistance;
  double corner = kMinCornerFrequency;
  if (!circuit.series) {
    const double standardCorner = 1.0 / (2 * kPi * r * kCornerCapacitance);
    if (standardCorner > corner) corner = standardCorner;
  }
  const std::size_t points = grid.size();
  for (std::size_t i = 0; i < points; ++i) {
    const double f = grid[i];
    if (f >= 10 * corner) break;
    const bool resistanceBand = f < corner && f < kResistanceMaxFrequency;
    const bool reactanceBand = f >= corner;
    if (!resistanceBand && !reactanceBand) continue;
    if (circuit.series) {
      if (resistanceBand) circuit.resistance.add(pointOf(realz, i, "realz", points));
      if (reactanceBand) {
        const double y = pointOf(imagz, i, "imagz", points);
        if (y > 0) circuit.reactance.add(y / (2 * kPi * f));
      }
      continue;
    }
    const double x = pointOf(realz, i, "realz", points);
    const double y = pointOf(imagz, i, "imagz", points);
    const double magnitude2 = x * x + y * y;
    if (resistanceBand) {
      if (std::fabs(x) >= kMinRealPart) circuit.resistance.add(magnitude2 / std::fabs(x));
      if (pointOf(flags, i, "flags", points) & kUnderflowFlags) circuit.underflow = true;
    }
    if (reactanceBand && y < 0) circuit.reactance.add(y / (magnitude2 * f * (-2 * kPi)));
  }
  return circuit;
}

}  // namespace trace_validation

void ImpedanceModuleImpl::validateTrace(const std::vector<double>& grid, const std::vector<double>& realz,
                                        const std::vector<double>& imagz, const std::pair<double, double>& target,
                                        const std::vector<uint64_t>& flags, bool twoTerminal, bool checkLimits) {
  namespace tv = trace_validation;
  // Large capacitive or inductive standards have no simple equivalent circuit to check.
  if (!(target.second < tv::kReactanceUnchecked)) return;
  const double r = target.first;
  const tv::EquivalentCircuit circuit = tv::reduceTrace(grid, realz, imagz, flags, r);
  const double resistance = circuit.resistance.value();
  const double reactance = circuit.reactance.value();

  std::ostringstream text;
  if (mode == INTERNAL) {
    text << (twoTerminal ? "2T" : "4T") << " measurement ";
  } else {
    text << "Measurement ";
  }
  const char* resistanceName = circuit.series ? "Rs" : "Rp";
  if (circuit.resistance.empty()) {
    text << resistanceName << " = NaN ";
  } else {
    text << resistanceName << tv::scaled(" = %0.2f %s&#8486;, ", resistance, "&#8486;");
  }
  text << tv::scaled("(target %0.0f %s&#8486;), ", r, "&#8486;");
  if (circuit.series) {
    text << (circuit.reactance.empty() ? "Ls = NaN" : tv::scaled("Ls = %0.3f %sH", reactance, "H"));
  } else {
    text << (circuit.reactance.empty() ? "Cp = NaN" : tv::scaled("Cp = %0.3f %sF", reactance, "F"));
  }
  if (mode == INTERNAL) {
    text << tv::scaled(", (%0.2f%sA / ", currentRangeUsed, "A") << tv::scaled("%0.2f%sV).", voltageRangeUsed, "V");
  }
  appendMessage(status.messages, kImpedanceInfo, text.str());
  QM_LOG(logging::status) << htmlEntitiesToText(text.str());

  if (!checkLimits) return;
  if (!circuit.resistance.empty()) {
    if (circuit.underflow) {
      QM_THROW(QMException("Detected a voltage underflow indicating an open terminal on the DUT."
                           "Often observed if a 4T carrier is used for open calibration by mistake."));
    }
    const double offset = (twoTerminal && mode == INTERNAL) ? tv::kTwoTerminalOffset : 0.0;
    if (mode == LLL || step == 2 || step == 3) {
      const double reference = offset + r;
      if (resistance > (1 + tv::kTolerance) * reference || resistance < (1 - tv::kTolerance) * reference) {
        std::string failure = "Measurement value out of tolerance. ";
        if (r < tv::kSmallLoadAdvice) failure += "Try to use a calibration resistor > 1k&#8486;.";
        QM_THROW(QMException(failure));
      }
    } else if (r > tv::kOpenMinResistance) {
      if (resistance < tv::kOpenMinMeasured) QM_THROW(QMException("Too small measurement value during calibration."));
    } else if (resistance > (1 + tv::kTolerance) * (offset + tv::kShortMaxResistance)) {
      QM_THROW(QMException("Too big measurement value during calibration."));
    }
  }

  if (step != 1 || (mode != OL && mode != SOL)) return;
  // A series circuit has an inductance, no Cp.
  if (circuit.series || circuit.reactance.empty()) {
    QM_LOG(logging::warning) << "Could not validate Open measurement as no Cp data available";
    return;
  }
  if (reactance < tv::kOpenMinCapacitance) {
    appendMessage(status.messages, kImpedanceWarning,
                  tv::scaled("Will ignore Open of User Compensation as Cp = %0.3f %sF is small.", reactance, "F"));
    QM_LOG(logging::warning) << "Ignore Open of User Compensation as parasitics don't differ from pure device "
                                "parasitics.";
    // Without its open step the compensation is the same mode less the open.
    calibTraces.mode = mode == SOL ? SL : L;
  }
}

}  // namespace impl
}  // namespace quelmar
