// The loop's response: closed-loop bandwidth, phase margin and stability verdict of
// the whole loop, and the Bode data and step response of the part the user chose.
#include "PidAdvisorImpl.h"

#include "FrequencyResponse.h"
#include "PidModel.h"
#include "QMLog.h"
#include "StateSpace.h"
#include "TransferFn.h"

#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace pidadvisor_response {

/// The phase margin that counts as stable: the internal PLL model tolerates less.
constexpr double kPllPhaseMarginLimit = 45.0;
constexpr double kPhaseMarginLimit = 60.0;
constexpr int64_t kInternalPllSource = 4;

}  // namespace pidadvisor_response

bool PidAdvisorImpl::calculateResponse() {
  namespace r = pidadvisor_response;
  return runCalculation([&] {
    const PidModel model(getDeviceParams(), m_settings);
    const control::TransferFn loop = control::pade(model.forwardPath(true));
    const control::TransferFn back = control::pade(model.feedbackPath(true));
    m_bw = control::bandwidth(control::feedback(loop, back), true);

    const control::MarginData margins = control::minimumMargins(loop);
    m_pmLimit = m_settings.dutSource == r::kInternalPllSource ? r::kPllPhaseMarginLimit : r::kPhaseMarginLimit;
    // Without a gain crossover there is no phase margin to fall short of.
    m_pm = margins.phaseMargins.empty() ? std::numeric_limits<double>::infinity() : margins.phaseMargins.front();
    m_pmFreq = margins.phaseMarginFreqs.empty() ? std::numeric_limits<double>::quiet_NaN()
                                                : margins.phaseMarginFreqs.front();
    m_stable = margins.stable && m_pm >= m_pmLimit;

    const control::TransferFn forward = model.forwardPath(false);
    const control::TransferFn feedback = model.feedbackPath(false);
    const control::TransferFn forwardPade = control::pade(forward);
    const double delay = forward.delay + feedback.delay;
    const double g = 100.0 * delay;
    // Delays far below the loop's time constants act as one pure delay of the result;
    // only longer ones are folded into the loop as Pade approximants.
    const control::TransferFn closed =
        (g == 0.0 || model.totalTimeConstant() > g || 1.0 / g > m_settings.targetBw)
            ? control::feedback(forward, feedback)
            : control::feedback(forwardPade, control::pade(feedback));
    const control::TransferFn& shown = m_settings.tfClosedLoop != 0 ? closed : forwardPade;

    m_targetFail = m_settings.targetBw < std::numeric_limits<double>::infinity() && m_settings.targetBw > m_bw;
    updateDisplayGrids(delay, model.totalTimeConstant());
    m_bodeResponse = control::freqResp(shown, m_freqGrid, true);
    control::BodeData bode = control::bode(shown, m_freqGrid, true);
    m_bodeMagnitude = std::move(bode.magnitude);
    m_bodePhase = std::move(bode.phase);
    m_stepResponse = control::StateSpace(shown).integrate(m_timeGrid.size(), &interruptFlag(), m_timeGrid.front(),
                                                          m_timeGrid.back(), 0.0);
    return true;
  });
}

}  // namespace impl
}  // namespace quelmar
