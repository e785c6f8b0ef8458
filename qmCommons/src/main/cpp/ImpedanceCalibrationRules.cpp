// The rules that complete the traces of calibration ranges not measured, and the names
// of the calibration steps.
#include "ImpedanceCalibration.h"

#include "QMException.h"

#include <algorithm>
#include <cstdint>

namespace quelmar {
namespace calib_rules {
namespace {

using ComplexListMember = CalibComplexList CalibTrace::*;

// What one calibration kind touches in a trace. The device reads the flag bits, so they
// are fixed; both two-terminal kinds share one single-source bit.
struct RuleKind {
  CalibPair CalibTrace::*pair;
  bool copiesFrequency;
  ComplexListMember copied[2];  // unused slot: nullptr
  ComplexListMember scaled;
  CalibInterpolator CalibTrace::*interpolator;  // of the scaled list
  uint32_t ratioBit;
  uint32_t singleSourceBit;
};

const RuleKind kShort4T = {
    &CalibTrace::shortRL, true, {&CalibTrace::shortTrace, &CalibTrace::commonModeTrace},
    &CalibTrace::shortTrace, &CalibTrace::shortInterpolator, 0x1, 0x10};
const RuleKind kOpen4T = {
    &CalibTrace::openRC, true, {&CalibTrace::openTrace, nullptr},
    &CalibTrace::openTrace, &CalibTrace::openInterpolator, 0x2, 0x20};
const RuleKind kLoad4T = {
    &CalibTrace::loadRC, true, {&CalibTrace::loadTrace, nullptr},
    &CalibTrace::loadTrace, &CalibTrace::loadInterpolator, 0x4, 0x40};
const RuleKind kShort2T = {
    &CalibTrace::short2TRL, false, {&CalibTrace::short2PTTrace, nullptr},
    &CalibTrace::short2PTTrace, &CalibTrace::short2PTInterpolator, 0x100, 0x4000};
const RuleKind kLoad2T = {
    &CalibTrace::load2TRC, false, {&CalibTrace::load2PTTrace, nullptr},
    &CalibTrace::load2PTTrace, &CalibTrace::load2PTInterpolator, 0x400, 0x4000};

const char* const kIllegalRule = "Illegal calculation rule for impedance trace.";

void applyRule(std::vector<CalibTrace>& traces, const RuleKind& kind, size_t target,
               const std::vector<size_t>& rule) {
  if (rule.empty()) return;
  // A wrong range table must not read or write outside the traces: refuse before
  // anything changes.
  const size_t count = traces.size();
  if (target >= count || std::any_of(rule.begin(), rule.end(), [count](size_t i) { return i >= count; })) {
    QM_THROW(QMException(kIllegalRule));
  }

  const size_t source = rule[0];
  CalibTrace& out = traces[target];
  out.*kind.pair = traces[source].*kind.pair;
  if (source != target) {
    const CalibTrace& in = traces[source];
    if (kind.copiesFrequency) out.frequency = in.frequency;
    for (ComplexListMember list : kind.copied) {
      if (list != nullptr) out.*list = in.*list;
    }
    // Coefficients belong to the data they were computed from.
    out.*kind.interpolator = CalibInterpolator();
  }

  if (rule.size() == 3) {
    out.flags |= kind.ratioBit;
    CalibComplexList& values = out.*kind.scaled;
    const CalibComplexList& numerator = traces[rule[1]].*kind.scaled;
    const CalibComplexList& denominator = traces[rule[2]].*kind.scaled;
    // Traces share one frequency grid; should one list be shorter anyway, only the
    // points that all three hold are scaled.
    const size_t points = std::min({values.size(), numerator.size(), denominator.size()});
    for (size_t i = 0; i < points; ++i) {
      const std::complex<double> ratio = numerator[i] / denominator[i];
      values[i] = values[i] * ratio;
    }
    out.*kind.interpolator = CalibInterpolator();
  } else if (rule.size() == 1) {
    out.flags |= kind.singleSourceBit;
  } else {
    QM_THROW(QMException(kIllegalRule));
  }
}

struct StepName {
  size_t step;
  const char* lllName;
  const char* name;
};

const StepName kStepNames[] = {
    {0, "LOAD0", "SHORT"},       {1, "LOAD1", "OPEN"},          {2, "LOAD2", "LOAD"},
    {3, "LOAD1", "LOAD1"},       {4, "LOAD2", "LOAD2"},         {8, "COMMONMODE", "COMMONMODE"},
    {9, "SHORT2PT", "SHORT2PT"}, {10, "LOAD2PT", "LOAD2PT"},
};

}  // namespace
}  // namespace calib_rules

void CalibTraces::calculateShort4T(size_t target, const std::vector<size_t>& rule) {
  calib_rules::applyRule(traces, calib_rules::kShort4T, target, rule);
}

void CalibTraces::calculateOpen4T(size_t target, const std::vector<size_t>& rule) {
  calib_rules::applyRule(traces, calib_rules::kOpen4T, target, rule);
}

void CalibTraces::calculateLoad4T(size_t target, const std::vector<size_t>& rule) {
  calib_rules::applyRule(traces, calib_rules::kLoad4T, target, rule);
}

void CalibTraces::calculateShort2T(size_t target, const std::vector<size_t>& rule) {
  calib_rules::applyRule(traces, calib_rules::kShort2T, target, rule);
}

void CalibTraces::calculateLoad2T(size_t target, const std::vector<size_t>& rule) {
  calib_rules::applyRule(traces, calib_rules::kLoad2T, target, rule);
}

std::string impedanceStep2String(ImpedanceCalibMode_enum mode, size_t step) {
  for (const calib_rules::StepName& entry : calib_rules::kStepNames) {
    if (entry.step == step) return mode == LLL ? entry.lllName : entry.name;
  }
  QM_THROW(QMException("Unhandled zIndex when making POINTS XY identifier."));
}

}  // namespace quelmar
