#include "RawFFT.h"

#include "QMException.h"

#include <algorithm>
#include <string>

namespace quelmar {
namespace impl {

namespace {
constexpr double kHalfTurn = 3.14159265358979323846;

void requireInputRow(const std::vector<double>& row, std::size_t length, const char* which) {
  // The resampler makes rows of the grid width; a shorter one must not be read past its end.
  if (row.size() < length) {
    QM_THROW(QMException(std::string("FFT input row (") + which + ") holds " + std::to_string(row.size()) +
                         " points < length " + std::to_string(length) + "."));
  }
}

template <class Plan>
void copyPlanOutput(const Plan& plan, std::vector<std::complex<double>>& spectrum) {
  spectrum.assign(plan.out.begin(), plan.out.end());
}
}  // namespace

void RawFFT::compute(std::size_t length, const std::vector<double>& real, const std::vector<double>& imag,
                     bool complex, bool phase, int32_t window, std::vector<std::complex<double>>& spectrum,
                     double& amplitudeScale, double& nenbw) {
  requireInputRow(real, length, "real");
  if (complex) requireInputRow(imag, length, "imaginary");
  const auto w = getCachedFFTWindow(m_windowCache, static_cast<FFT_WINDOW_enum>(window), length);
  amplitudeScale = length == 0 ? 1.0 : (1.0 / w->coherentGain()) / static_cast<double>(length);
  nenbw = w->nenbw();

  if (complex) {
    m_complexPlan.setSize(length);
    if (m_complexPlan.size() != 0) {
      for (std::size_t i = 0; i < length; ++i) {
        const double wi = w->value(i);
        m_complexPlan.in[i] = std::complex<double>(real[i] * wi, imag[i] * wi);
      }
      m_complexPlan.execute();
    }
    copyPlanOutput(m_complexPlan, spectrum);
    return;
  }

  m_realPlan.setSize(length);
  if (m_realPlan.size() != 0) {
    if (phase) {
      // Unwrap so that a phase crossing ±π does not appear as a step, then remove the
      // line through the end points so the drift does not leak over the spectrum.
      double correction = 0.0;
      std::vector<double> unwrapped(length);
      unwrapped[0] = real[0];
      for (std::size_t i = 1; i < length; ++i) {
        const double step = real[i] - real[i - 1];
        if (step < -kHalfTurn) correction += 2.0 * kHalfTurn;
        if (step > kHalfTurn) correction -= 2.0 * kHalfTurn;
        unwrapped[i] = real[i] + correction;
      }
      const double first = unwrapped[0];
      const double last = unwrapped[length - 1];
      const double slope = length > 1 ? (last - first) / static_cast<double>(length - 1) : 0.0;
      for (std::size_t i = 0; i < length; ++i) {
        m_realPlan.in[i] = (unwrapped[i] - static_cast<double>(i) * slope - first) * w->value(i);
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) m_realPlan.in[i] = real[i] * w->value(i);
    }
    m_realPlan.execute();
  }
  copyPlanOutput(m_realPlan, spectrum);
}

}  // namespace impl
}  // namespace quelmar
