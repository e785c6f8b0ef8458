// The PID advisor's device side: the PID or PLL unit's selectors, the family constants,
// tuning on the running device, writing the settings to it, and the display grids.
#include "PidAdvisorImpl.h"

#include "CoreConnection.h"
#include "ModuleHelpers.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "NelderMead.h"
#include "Placeholders.h"
#include "QMException.h"
#include "QMLog.h"
#include "TransferFn.h"
#include "Tuner.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quelmar {
namespace impl {

namespace pidadvisor_device {

constexpr double kTolerance = 2.220446049250313e-8;
constexpr uint64_t kMaxIterations = 100000;
constexpr int64_t kPllInput = 3;  // the PLL's own phase detector
constexpr int64_t kPllOutput = 0;
constexpr int64_t kInternalPllSource = 4;
constexpr std::size_t kFreqPoints = 500;
constexpr std::size_t kTimePoints = 250;
constexpr double kMinTimeStop = 3e-5;  // s
constexpr double kMaxTimeScale = 60.0;  // s
constexpr double kPi = 3.14159265358979323846;

bool startsWithPx2(const std::string& type) { return boost::algorithm::istarts_with(type, "px2"); }

/// (low, high) of a range given by its two ends in either order; equal ends widen the
/// top by a tenth, so that the range is never empty.
std::pair<double, double> orderedRange(double start, double stop) {
  if (start > stop) return {stop, start};
  if (start == stop) return {start, 1.1 * stop};
  return {start, stop};
}

}  // namespace pidadvisor_device

void PidAdvisorImpl::readDeviceSettings() {
  namespace d = pidadvisor_device;
  const std::string device = m_deviceParam->value;
  if (device.empty()) return;
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  const std::string unit = std::to_string(m_indexParam->value);
  PidAdvisorSettings& s = m_settings;
  // Everything is read before anything is stored: a failed read keeps the old values,
  // and only the change known before it restarts the calculation.
  bool changed = false;
  try {
    if (isPll()) {
      setTemplateVariable(variables, "pll", unit);
      changed = s.pidInput != d::kPllInput || s.pidOutput != d::kPllOutput;
      const bool autoTc =
          connection().getInt(substitutePlaceholders(variables, "/$device$/plls/$pll$/autotimeconstant")) != 0;
      changed |= autoTc != s.pllAutoTimeConstant;
      s.pllAutoTimeConstant = autoTc;
      s.pidInput = d::kPllInput;
      s.pidOutput = d::kPllOutput;
    } else {
      setTemplateVariable(variables, "pid", unit);
      const int64_t in = connection().getInt(substitutePlaceholders(variables, "/$device$/pids/$pid$/input"));
      changed = in != s.pidInput;
      const int64_t out = connection().getInt(substitutePlaceholders(variables, "/$device$/pids/$pid$/output"));
      changed |= out != s.pidOutput;
      // The selectors just read decide: a calculation in this step must not model the
      // loop sign of the previous selectors.
      bool sameChannel = s.sameChannel;
      if (in == d::kPllInput && isPhaseOutput(out)) {
        const int64_t oc = connection().getInt(substitutePlaceholders(variables, "/$device$/pids/$pid$/outputchannel"));
        const int64_t ic = connection().getInt(substitutePlaceholders(variables, "/$device$/pids/$pid$/inputchannel"));
        sameChannel = ic == oc;
        changed |= sameChannel != s.sameChannel;
      }
      // A PID has no automatic time constant: a flag left from the PLL counts as one
      // change and is then cleared, or every later reading would restart the loop.
      changed |= s.pllAutoTimeConstant;
      s.pllAutoTimeConstant = false;
      s.sameChannel = sameChannel;
      s.pidInput = in;
      s.pidOutput = out;
    }
    s.modelChanged |= changed;
  } catch (const QMException&) {
    QM_LOG(logging::warning) << "Could not access device in PID advisor.";
  }
  if (changed) resetStateIfRunning();
}

bool PidAdvisorImpl::isPhaseOutput(int64_t selector) {
  // The family's constants are needed now, not only at the first calculation: that
  // calculation must already see the sign of the loop.
  try {
    getDeviceParams();
  } catch (const QMException&) {
    if (m_deviceType.empty()) throw;  // the device could not be read
    return false;                     // a family the model does not know has no phase output
  }
  // Looked up without inserting: an unsupported selector must keep failing the model
  // instead of passing as a plain output.
  const auto type = m_deviceParams.outputSignalTypes.find(selector);
  return type != m_deviceParams.outputSignalTypes.end() && type->second == PidOutputHarmonicPhase;
}

const DeviceParams& PidAdvisorImpl::getDeviceParams() {
  if (!m_deviceType.empty()) return m_deviceParams;
  const std::string device = m_deviceParam->value;
  if (device.empty()) {
    QM_THROW(QMException("No device selected: set the PID advisor's parameter device to a device ID."));
  }
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  std::vector<uint8_t> bytes;
  connection().getByte(substitutePlaceholders(variables, "/$device$/features/devtype"), bytes);
  // A terminating NUL is not part of the type: "DEFAULT" must still match exactly.
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  m_deviceType.assign(bytes.begin(), bytes.end());
  if (pidadvisor_device::startsWithPx2(m_deviceType) && isPll()) m_deviceType = "PX2PLL";
  // The type stays stored when the family is unknown: the error is not read again.
  m_deviceParams.setDeviceType(m_deviceType);
  m_isPx2 = pidadvisor_device::startsWithPx2(m_deviceType);
  return m_deviceParams;
}

void PidAdvisorImpl::updateDisplayGrids(double loopDelay, double timeConstant) {
  namespace d = pidadvisor_device;
  const PidAdvisorSettings& s = m_settings;
  double low = 0.0;
  double high = 0.0;
  double start = 0.0;
  double stop = 0.0;
  if (s.advancedMode) {
    std::tie(low, high) = d::orderedRange(s.freqStart, s.freqStop);
    std::tie(start, stop) = d::orderedRange(s.timeStart, s.timeStop);
  } else {
    const double maxBandwidth = m_deviceParams.maxBandwidth;
    double timeScale = 10.0;
    if (m_bw == 0.0 || !std::isfinite(m_bw)) {
      high = maxBandwidth;
      low = 0.01;
    } else {
      high = 100.0 * std::min(m_bw, maxBandwidth / 100.0);
      low = high / 100000.0;
      timeScale = 1.0 / (2.0 * d::kPi * m_bw);
    }
    stop = (std::min(std::max(timeConstant / 100.0, timeScale), d::kMaxTimeScale) + loopDelay) * 20.0 + 2.0 * loopDelay;
    if (!(stop > d::kMinTimeStop)) stop = d::kMinTimeStop;
  }
  m_freqGrid = control::logspace(d::kFreqPoints, std::log10(low), std::log10(high));
  m_timeGrid = control::linspace(d::kTimePoints, start, stop);
}

bool PidAdvisorImpl::tune() {
  QM_LOG(logging::status) << "PID tuning ...";
  try {
    Tuner tuner(connection(), m_deviceParam->value, static_cast<uint64_t>(m_indexParam->value), getDeviceParams(),
                m_settings, &interruptFlag());
    Tuner work = tuner;
    const std::vector<double> start = tuner.startPoint();
    if (start.empty()) {
      // Nothing to write: the minimiser would measure the same noise 200000 times.
      QM_LOG(logging::warning) << "PID Advisor: no gain selected for tuning (tuner/mode is 0) - tuning aborted";
      return false;
    }
    nelderMeadMinimise(work, start, pidadvisor_device::kTolerance, {}, pidadvisor_device::kMaxIterations, {});
    return true;
  } catch (const QMInterruptException&) {
    QM_LOG(logging::debug) << "PID Advisor: tuning interrupted";
  } catch (const std::exception& e) {
    QM_LOG(logging::warning) << "PID Advisor: calculation was incomplete - tuning aborted";
    QM_LOG(logging::debug) << "PID Advisor: tuning failed: " << e.what();
  } catch (...) {
    QM_LOG(logging::warning) << "PID Advisor: calculation was incomplete - tuning aborted";
  }
  return false;
}

bool PidAdvisorImpl::toDevice() {
  namespace d = pidadvisor_device;
  PlaceholderList variables;
  setTemplateVariable(variables, "device", m_deviceParam->value);
  setTemplateVariable(variables, "index", std::to_string(m_indexParam->value));
  CoreConnection& c = connection();
  const auto path = [&variables](const char* text) { return substitutePlaceholders(variables, text); };
  try {
    if (m_deviceType.empty()) {
      // Which nodes a PID has depends on the family: know it before writing.
      try {
        getDeviceParams();
      } catch (const QMAPIException&) {
        // An unknown family stays stored; only its prefix matters here.
      }
    }
    if (isPll()) {
      c.setInt(path("/$device$/plls/$index$/autotimeconstant"), 0);
      c.setInt(path("/$device$/plls/$index$/autopid"), 0);
      c.setDouble(path("/$device$/plls/$index$/p"), m_pParam->value);
      c.setDouble(path("/$device$/plls/$index$/i"), m_iParam->value);
      c.setDouble(path("/$device$/plls/$index$/d"), m_dParam->value);
      c.setDouble(path("/$device$/plls/$index$/timeconstant"), m_demodTimeConstantParam->value);
      c.setInt(path("/$device$/plls/$index$/order"), m_demodOrderParam->value);
      c.setInt(path("/$device$/plls/$index$/harmonic"), m_demodHarmonicParam->value);
      return true;
    }
    const bool px2 = d::startsWithPx2(m_deviceType);
    c.setDouble(path("/$device$/pids/$index$/p"), m_pParam->value);
    c.setDouble(path("/$device$/pids/$index$/i"), m_iParam->value);
    c.setDouble(path("/$device$/pids/$index$/d"), m_dParam->value);
    if (!px2) {
      c.setDouble(path("/$device$/pids/$index$/rate"), m_rateParam->value);
      c.setDouble(path("/$device$/pids/$index$/dlimittimeconstant"), m_dLimitTimeConstantParam->value);
    }
    c.setDouble(path("/$device$/pids/$index$/demod/timeconstant"), m_demodTimeConstantParam->value);
    c.setInt(path("/$device$/pids/$index$/demod/order"), m_demodOrderParam->value);
    c.setInt(path("/$device$/pids/$index$/demod/harmonic"), m_demodHarmonicParam->value);
    if (m_dutSourceParam->value == d::kInternalPllSource) {
      const double bw = m_bwParam->value;
      c.setDouble(path("/$device$/pids/$index$/center"), m_dutFcenterParam->value);
      if (m_autoLimitParam->value != 0) {
        if (px2) {
          c.setDouble(path("/$device$/pids/$index$/range"), 2.0 * bw);
        } else {
          c.setDouble(path("/$device$/pids/$index$/limitlower"), -2.0 * bw);
          c.setDouble(path("/$device$/pids/$index$/limitupper"), 2.0 * bw);
        }
      }
    }
    return true;
  } catch (const QMException&) {
    QM_LOG(logging::warning) << "Could not access device in PID advisor during 'To Device' command.";
  }
  return false;
}

}  // namespace impl
}  // namespace quelmar
