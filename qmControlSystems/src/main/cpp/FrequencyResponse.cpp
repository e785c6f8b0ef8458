#include "FrequencyResponse.h"

namespace quelmar::control {

// Placeholders until frequency analysis lands.
std::complex<double> evalPolyRatio(std::vector<double>, std::vector<double>, std::complex<double>) { return {}; }
std::complex<double> evalTf(const TransferFn&, std::complex<double>) { return {}; }
std::vector<std::complex<double>> freqResp(const TransferFn&, const std::vector<double>&, bool) { return {}; }
BodeData bode(const TransferFn&, const std::vector<double>&, bool) { return {}; }
double dcGain(const TransferFn&) { return 0.0; }
double bandwidth(const TransferFn&, bool) { return 0.0; }
MarginData stabilityMargins(const TransferFn&) { return {}; }
void collectGainMargins(const std::vector<std::complex<double>>&, const TransferFn&, std::vector<double>&,
                        std::vector<double>&) {}
void collectPhaseMargins(const std::vector<std::complex<double>>&, const TransferFn&, std::vector<double>&,
                         std::vector<double>&) {}
MarginData minimumMargins(const TransferFn&) { return {}; }

}  // namespace quelmar::control
