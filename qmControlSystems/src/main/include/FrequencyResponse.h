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

std::complex<double> evalPolyRatio(std::vector<double> num, std::vector<double> den, std::complex<double> x);
std::complex<double> evalTf(const TransferFn& tf, std::complex<double> x);
/// Frequencies in rad/s, or in Hz when hz is true.
std::vector<std::complex<double>> freqResp(const TransferFn& tf, const std::vector<double>& freqs, bool hz);
BodeData bode(const TransferFn& tf, const std::vector<double>& freqs, bool hz);
double dcGain(const TransferFn& tf);
/// The lowest frequency where |H| has fallen 3 dB below the DC gain.
double bandwidth(const TransferFn& tf, bool hz);
MarginData stabilityMargins(const TransferFn& tf);
void collectGainMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                        std::vector<double>& gm, std::vector<double>& freqs);
void collectPhaseMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                         std::vector<double>& pm, std::vector<double>& freqs);
/// One gain margin (closest to 1) and one phase margin (smallest magnitude).
MarginData minimumMargins(const TransferFn& tf);

}  // namespace quelmar::control
