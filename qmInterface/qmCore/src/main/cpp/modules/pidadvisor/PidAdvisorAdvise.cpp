// Advice: the PID rate, the demodulator time constant and the gains selected by
// pid/mode for the target bandwidth, fitted on the loop model's step response.
#include "PidAdvisorImpl.h"

#include "DemodulatorFilter.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "NelderMead.h"
#include "PidFit.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace quelmar {
namespace impl {

namespace pidadvisor_advise {

constexpr double kTolerance = 2.220446049250313e-8;
constexpr uint64_t kMaxIterations = 100000;
constexpr double kMaxDemodBandwidth = 1e6;  // Hz
constexpr int64_t kMaxRateExponent = 7;
constexpr double kLn2 = 0.6931471805599453;

/// The power of two by which the PID rate is divided below the family's fastest rate:
/// about ten thousand PID samples per period of the target bandwidth, at most 2^7.
/// Limited while still a double, so that a target of 0 (infinite ratio) gives 7.
int64_t rateExponent(double maxPidRate, double targetBw) {
  const double k = std::floor(std::log(maxPidRate / (10000.0 * targetBw)) / kLn2);
  if (!(k > 0.0)) return 0;
  return k >= static_cast<double>(kMaxRateExponent) ? kMaxRateExponent : static_cast<int64_t>(k);
}

/// The derivative limit of the fastest derivative filter the family has, s.
double shortestDerivativeTimeConstant(const DeviceParams& params) {
  return 1.0 / (2.0 * 3.14159265358979323846 * params.maxDerivativeBandwidth);
}

}  // namespace pidadvisor_advise

bool PidAdvisorImpl::advise() {
  namespace a = pidadvisor_advise;
  QM_LOG(logging::status) << "PID Advisor advise ...";
  return runCalculation([&] {
    if (std::isnan(m_settings.targetBw)) QM_THROW(QMException("Target bandwidth is not a number."));
    const DeviceParams& params = getDeviceParams();
    adviseDemodTimeConstant();
    advisePidRate(params);
    PidFit fit(params, m_settings, &interruptFlag(), true);
    const int64_t mode = m_settings.mode;
    if (m_settings.modelChanged || ((mode & kGainBitP) != 0 && m_settings.p == 0.0) ||
        ((mode & kGainBitI) != 0 && m_settings.i == 0.0) || ((mode & kGainBitD) != 0 && m_settings.d == 0.0)) {
      fit.initialGuess();
      m_settings.modelChanged = false;
    }
    PidFit work = fit;
    const std::vector<double> start = fit.startPoint();
    const std::vector<double> result =
        nelderMeadMinimise(work, start, a::kTolerance, {}, a::kMaxIterations,
                           [this](double x) { m_progressParam->set(0.05 + 0.9 * x); });
    applyAdvisedGains(result);
    m_progressParam->set(1.0);
    return true;
  });
}

void PidAdvisorImpl::adviseDemodTimeConstant() {
  // Only a demodulated input has a demodulator to set: five times the target bandwidth
  // keeps its lag out of the loop. A target of 0 asks for no bandwidth: scaling it would
  // give a demodulator that never settles, so the time constant is left as it is.
  const double target = m_settings.targetBw;
  if (m_settings.autoBw == 0 || m_settings.pidInput > 3 || !(target > 0.0)) return;
  const double bandwidth = std::isinf(target) ? pidadvisor_advise::kMaxDemodBandwidth
                                              : std::min(5.0 * target, pidadvisor_advise::kMaxDemodBandwidth);
  const double tc = DemodulatorFilter(static_cast<uint64_t>(m_settings.demodOrder)).bw3dBToTimeConstant(bandwidth);
  m_settings.demodTimeConstant = tc;
  m_demodTimeConstantParam->set(tc);
}

void PidAdvisorImpl::advisePidRate(const DeviceParams& params) {
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  if (boost::algorithm::iequals(params.deviceType, "PX2PLL")) {
    m_rateParam->set(params.maxPidRate);
  } else {
    const int64_t k = pidadvisor_advise::rateExponent(params.maxPidRate, m_settings.targetBw);
    m_rateParam->set(params.maxPidRate / static_cast<double>(int64_t{1} << k));
  }
  m_settings.rate = m_rateParam->value;
}

void PidAdvisorImpl::applyAdvisedGains(const std::vector<double>& result) {
  const bool pll = isPll();
  const int64_t mode = m_settings.mode;
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  std::size_t k = 0;
  // at() throws std::out_of_range when the minimiser returned fewer entries than bits.
  if ((mode & kGainBitP) != 0) {
    const double value = pll ? roundPllP(result.at(k)) : result.at(k);
    ++k;
    m_pParam->set(value);
    m_settings.p = value;
  }
  if ((mode & kGainBitI) != 0) {
    const double value = pll ? roundPllI(result.at(k)) : result.at(k);
    ++k;
    m_iParam->set(value);
    m_settings.i = value;
  }
  if ((mode & kGainBitD) != 0) {
    const double value = pll ? roundPllD(result.at(k)) : result.at(k);
    ++k;
    m_dParam->set(value);
    m_settings.d = value;
  }
  if ((mode & kGainBitDLimit) != 0) {
    // The model never limits the derivative faster than the family can: a fit that wandered
    // below that floor (even below 0, no time constant at all) modelled the floor, so that
    // is the advice.
    const double shortest = pidadvisor_advise::shortestDerivativeTimeConstant(m_deviceParams);
    const double value = std::max(result.at(k), shortest);
    m_dLimitTimeConstantParam->set(value);
    m_settings.dLimitTimeConstant = value;
  }
}

}  // namespace impl
}  // namespace quelmar
