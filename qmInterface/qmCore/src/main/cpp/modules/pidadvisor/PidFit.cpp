#include "PidFit.h"

#include "PidModel.h"

#include "DemodulatorFilter.h"
#include "FrequencyResponse.h"
#include "QMLog.h"
#include "StateSpace.h"
#include "TransferFn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quelmar {

namespace pid_fit_detail {

// Below this the fit's start point would give a derivative limit of 0, where the
// minimiser's relative steps cannot move it.
constexpr double kStartDLimitTimeConstant = 1e-4;
constexpr double kGuessPhaseMarginGain = 0.6;
// Filter factors are tabulated up to this order; a higher target order still raises
// the first-order target to its full order.
constexpr uint64_t kMaxFilterOrder = 8;

const std::atomic<bool> kNeverInterrupted{false};

const std::atomic<bool>* orNeverInterrupted(const std::atomic<bool>* flag) {
  return flag != nullptr ? flag : &kNeverInterrupted;
}

/// Pointers to p, i, d, dLimitTimeConstant in the order of the parameter vector.
std::array<double PidAdvisorSettings::*, 4> gainMembers() {
  return {&PidAdvisorSettings::p, &PidAdvisorSettings::i, &PidAdvisorSettings::d,
          &PidAdvisorSettings::dLimitTimeConstant};
}

}  // namespace pid_fit_detail

std::vector<double> packGains(const PidAdvisorSettings& settings, int64_t mode) {
  std::vector<double> gains;
  const auto members = pid_fit_detail::gainMembers();
  for (std::size_t bit = 0; bit < members.size(); ++bit) {
    if ((mode >> bit) & 1) gains.push_back(settings.*members[bit]);
  }
  return gains;
}

void unpackGains(PidAdvisorSettings& settings, int64_t mode, const std::vector<double>& x) {
  const auto members = pid_fit_detail::gainMembers();
  std::size_t k = 0;
  for (std::size_t bit = 0; bit < members.size(); ++bit) {
    if ((mode >> bit) & 1) settings.*members[bit] = x.at(k++);
  }
}

PidFit::PidFit(const DeviceParams& deviceParams, const PidAdvisorSettings& settings,
               const std::atomic<bool>* interruptFlag, bool wholeLoop)
    : m_deviceParams(deviceParams),
      m_settings(settings),
      m_interruptFlag(pid_fit_detail::orNeverInterrupted(interruptFlag)),
      m_wholeLoop(wholeLoop) {
  const PidModel model(m_deviceParams, m_settings);
  m_loopDelay = model.forwardPath(m_wholeLoop).delay + model.feedbackPath(m_wholeLoop).delay;

  double targetTc = model.totalTimeConstant();
  uint64_t order = 1;
  const double targetBw = m_settings.targetBw;
  if (targetBw != 0.0 && targetBw != std::numeric_limits<double>::infinity()) {
    const double dominantBw = DemodulatorFilter(static_cast<uint64_t>(model.dominantOrder()))
                                  .timeConstantToBw3dB(model.dominantTimeConstant());
    QM_LOG(logging::status) << "Target BW: " << targetBw << ", dominant: " << dominantBw
                            << ", order: " << model.dominantOrder();
    m_settings.fitBw = targetBw;
    // Well below the dominant bandwidth a first-order target is reachable; near it the
    // loop cannot be faster than the dominant block's order allows.
    const int64_t baseOrder = 2.1 * dominantBw > targetBw ? 1 : model.dominantOrder();
    if (targetBw > 100.0 * dominantBw) {
      QM_LOG(logging::warning) << "Reducing target BW to " << 100.0 * dominantBw
                               << " Hz because it is too far above dominant BW in the system.";
      m_settings.fitBw = 100.0 * dominantBw;
    }
    order = static_cast<uint64_t>(baseOrder + model.integratorCount());
    QM_LOG(logging::status) << "Using PID fit with dominant order " << order << ".";
    targetTc = DemodulatorFilter(std::min(order, pid_fit_detail::kMaxFilterOrder))
                   .bw3dBToTimeConstant(1.05 * m_settings.fitBw);
  }

  const int64_t source = m_settings.dutSource;
  // Resonators and first-order DUTs are slow but benign; a window over their whole
  // time constant would hide the loop's own response.
  const double slowest =
      (source == 1 || source == 3 || source == 6) ? model.totalTimeConstant() / 100.0 : model.totalTimeConstant();
  const double window = std::max(slowest, targetTc);
  m_simStart = 2.0 * m_loopDelay;
  m_simStop = (window + m_loopDelay) * 20.0 + 2.0 * m_loopDelay;
  if (!(m_simStop > 3e-5)) m_simStop = 3e-5;

  if (targetTc > 0.0 && m_loopDelay >= 0.0) {
    control::TransferFnProps props;
    control::TransferFn target({1.0}, {targetTc, 1.0}, props);
    target.power(order);
    // Simulated on a window shifted by the loop delay: the target starts as late as the
    // loop can answer.
    m_targetResponse = control::StateSpace(target).integrate(m_simPoints, m_interruptFlag, m_simStart - m_loopDelay,
                                                             m_simStop - m_loopDelay, 0.0);
    if (model.integratorCount() == 1) {
      // An integrating loop settles with an overshoot; a slightly high early target
      // leaves room for it.
      const double count = static_cast<double>(m_targetResponse.size());
      for (std::size_t i = 0; i < m_targetResponse.size(); ++i) {
        m_targetResponse[i].second *= 1.0 + 0.01 * (count - static_cast<double>(i)) / count;
      }
    }
  } else {
    m_targetResponse.reserve(m_simPoints);
    const double step = (m_simStop - m_simStart) / static_cast<double>(m_simPoints + 1);
    for (uint64_t i = 0; i < m_simPoints; ++i) {
      m_targetResponse.emplace_back(m_simStart + static_cast<double>(i) * step, 1.0);
    }
  }
}

void PidFit::initialGuess() {
  PidAdvisorSettings unity = m_settings;
  unity.p = 1.0;
  unity.i = 0.0;
  unity.d = 0.0;
  unity.dLimitTimeConstant = 0.0;
  const PidModel model(m_deviceParams, unity);
  const control::TransferFn forward = model.forwardPath(m_wholeLoop);
  const double fitBw = m_settings.fitBw;
  const double gain = control::bode(forward, {fitBw}, true).magnitude.at(0);
  // A non-finite open-loop gain gives no usable guess either: keep the gains.
  if (gain == 0.0 || !std::isfinite(gain) || fitBw == 0.0) return;
  const double sign = control::zpk(forward).gain;
  // Unity gain at the target bandwidth, reduced for phase margin; a loop that inverts
  // needs inverted gains.
  m_settings.p = (sign < 0.0 ? -pid_fit_detail::kGuessPhaseMarginGain : pid_fit_detail::kGuessPhaseMarginGain) / gain;
  if (m_settings.mode & kGainBitI) m_settings.i = 2.0 * m_settings.p * fitBw;
  if (m_settings.mode & kGainBitD) m_settings.d = m_settings.p * 0.03125 / fitBw;
}

std::vector<double> PidFit::startPoint() {
  if ((m_settings.mode & kGainBitDLimit) && m_settings.dLimitTimeConstant == 0.0) {
    m_settings.dLimitTimeConstant = pid_fit_detail::kStartDLimitTimeConstant;
  }
  return packGains(m_settings, m_settings.mode);
}

double PidFit::operator()(const std::vector<double>& x) {
  unpackGains(m_settings, m_settings.mode, x);
  const PidModel model(m_deviceParams, m_settings);
  const control::TransferFn forward = model.forwardPath(m_wholeLoop);
  const control::TransferFn feedback = model.feedbackPath(m_wholeLoop);
  const double delayScale = std::max(1e-8, 100.0 * m_loopDelay);
  // A loop much slower than its delay is simulated without the delay; otherwise the
  // delay is folded into the polynomials.
  const control::TransferFn closed = (model.totalTimeConstant() > delayScale && 1.0 / delayScale > m_settings.fitBw)
                                         ? control::feedback(forward, feedback)
                                         : control::feedback(control::pade(forward), control::pade(feedback));
  const std::vector<std::pair<double, double>> response =
      control::StateSpace(closed).integrate(m_simPoints, m_interruptFlag, m_simStart, m_simStop, 0.0);
  const std::size_t count = std::min(response.size(), m_targetResponse.size());
  double deviation = 0.0;
  for (std::size_t i = 0; i < count; ++i) deviation += std::fabs(m_targetResponse[i].second - response[i].second);
  return deviation / static_cast<double>(response.size());
}

}  // namespace quelmar
