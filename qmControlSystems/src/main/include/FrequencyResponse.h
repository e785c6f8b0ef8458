#pragma once
#include <complex>
#include <vector>

#include "TransferFn.h"

namespace quelmar::control {

/// Linear magnitude and phase in radians (atan2), one entry per frequency.
struct BodeData {
  std::vector<double> magnitude;
  std::vector<double> phase;
};

/// Gain margins as linear factors, phase margins in degrees, frequencies in rad/s.
struct MarginData {
  bool stable = true;
  std::vector<double> gainMargins;
  std::vector<double> phaseMargins;
  std::vector<double> gainMarginFreqs;
  std::vector<double> phaseMarginFreqs;
};

/// x^(len(den) - len(num)) num(x)/den(x): 0 for a numerator below the double epsilon,
/// +inf for such a denominator or a zero denominator value. Equal lengths give num(x)/den(x).
std::complex<double> evalPolyRatio(std::vector<double> num, std::vector<double> den, std::complex<double> x);
/// The rational part times the delay factor; +inf at z = 0 for a discrete system.
std::complex<double> evalTf(const TransferFn& tf, std::complex<double> x);
/// Frequencies in rad/s, or in Hz when hz is true.
std::vector<std::complex<double>> freqResp(const TransferFn& tf, const std::vector<double>& freqs, bool hz);
BodeData bode(const TransferFn& tf, const std::vector<double>& freqs, bool hz);
/// The value at s = 0 or z = 1 after cancelling poles and zeros at the origin; the delay
/// factor is left out. +inf for an integrator.
double dcGain(const TransferFn& tf);
/// The lowest frequency where |H| has fallen 3 dB below the DC gain: NaN for an infinite
/// or undefined DC gain, +inf for a zero DC gain or when |H| never falls that far.
double bandwidth(const TransferFn& tf, bool hz);
/// All crossings of the open loop, its delay replaced by a Pade factor (continuous) or
/// whole samples (discrete; crossings are roots within 2^-26 of the unit circle). Throws
/// what pade throws.
MarginData stabilityMargins(const TransferFn& tf);
void collectGainMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                        std::vector<double>& gm, std::vector<double>& freqs);
void collectPhaseMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                         std::vector<double>& pm, std::vector<double>& freqs);
/// One gain margin (closest to 1) and one phase margin (smallest magnitude); +inf with
/// frequency NaN where there is no crossing.
MarginData minimumMargins(const TransferFn& tf);

}  // namespace quelmar::control
