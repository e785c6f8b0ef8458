/*
 * Converts calibration modes and input numbers to the text names used in calibration documents,
 * through tables that the document reader and writer also use. Lookups throw QMException for
 * values not in a table. equalsNoCase matches keys and names regardless of case. A CalibTrace
 * starts with every list filled with NaN, which calibListPresent reads as not measured.
 */
#include "ImpedanceCalibration.h"

#include "ImpedanceCalibrationText.h"
#include "QMException.h"
#include "QMLog.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace quelmar {
namespace calib {

const ModeText kModeTexts[] = {
    {NONE, "NONE"}, {SO, "SO"},   {L, "L"},     {SL, "SL"},
    {OL, "OL"},     {SOL, "SOL"}, {LLL, "LLL"}, {INTERNAL, "INTERNAL"},
};
const std::size_t kModeTextCount = std::size(kModeTexts);

// Each row gives an input number with its current-input and voltage-input names; inputs 8 and 9
// use the same name for both.
const InputText kInputTexts[] = {
    {0, "CURRENTINPUT1", "VOLTAGEINPUT1"},
    {8, "AUXIN1", "AUXIN1"},
    {9, "AUXIN2", "AUXIN2"},
};
const std::size_t kInputTextCount = std::size(kInputTexts);

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const InputText* findInput(int64_t number) {
  for (std::size_t i = 0; i < kInputTextCount; ++i) {
    if (kInputTexts[i].number == number) return &kInputTexts[i];
  }
  QM_THROW(QMException("Invalid number for impedance input."));
}

}  // namespace

// Only ASCII letters are folded; b ending before a, or any differing byte, gives false, so "AB"
// against "ABC" fails only at the final check.
bool equalsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return b[i] == '\0';
}

}  // namespace calib

std::string impedanceCalibrationModeToString(ImpedanceCalibMode_enum mode) {
  for (std::size_t i = 0; i < calib::kModeTextCount; ++i) {
    if (calib::kModeTexts[i].mode == mode) return calib::kModeTexts[i].text;
  }
  QM_THROW(QMException("Invalid ImpedanceCalibMode_enum value"));
}

std::string impedanceCurrentInputNumberToString(int64_t input) { return calib::findInput(input)->currentText; }

std::string impedanceVoltageInputNumberToString(int64_t input) { return calib::findInput(input)->voltageText; }

// The four-terminal lists are copied from shortTrace, so shortTrace must be declared before them
// for this to copy filled lists.
CalibTrace::CalibTrace(const std::string& traceName, size_t count)
    : name(traceName),
      frequency(count, std::numeric_limits<double>::quiet_NaN()),
      shortTrace(count, {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()}),
      openTrace(shortTrace),
      loadTrace(shortTrace),
      commonModeTrace(shortTrace),
      short2PTTrace(shortTrace),
      load2PTTrace(shortTrace) {}

// Only real parts are tested, and an empty list counts as present.
bool calibListPresent(const CalibComplexList& list) {
  for (const std::complex<double>& value : list) {
    if (std::isnan(value.real())) return false;
  }
  return true;
}

void CalibTraces::setDefaultFreqLimits() {
  // Rows (current range in A, frequency limit in Hz); unused rows stay zero so that
  // every record carries eight rows, as the device expects.
  freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  freqLimit2T = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  QM_LOG(logging::debug) << "Wrote default frequency limits for setting min current range to calib data.";
}

}  // namespace quelmar
