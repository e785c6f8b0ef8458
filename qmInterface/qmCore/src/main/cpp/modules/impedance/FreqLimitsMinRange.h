#pragma once
// Tuning of the tables that tell the device, by frequency, the smallest current range
// it may use: where a range's measured load stops being flat, that range must give way
// to the next larger one. Refusals are logged and fall back to the standard limits;
// nothing here throws. Runs on the impedance module's worker thread.
#include <complex>
#include <vector>

namespace quelmar {

class CalibTraces;

namespace impl {

/// Tunes calibration.freqLimit2T (twoTerminal) or calibration.freqLimit4T from the load
/// traces of calibration.traces; freqStop is the stop frequency of the compensation
/// sweep in Hz. True when the table was replaced by a changed one; false when it was
/// left as it was (too few points per decade, nothing to change, a low-pass effect).
bool findFreqLimitsMinRange(CalibTraces& calibration, bool twoTerminal, double freqStop);

/// The frequency up to which the smoothed magnitude of loadValues stays at 0.9996 of its
/// peak, searched at the points up to standardLimit (Hz); standardLimit itself when the
/// trace does not tell (unusable input, less than a decade below the limit, no drop).
double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadValues,
                                 const std::vector<double>& frequencies, double standardLimit);

}  // namespace impl
}  // namespace quelmar
