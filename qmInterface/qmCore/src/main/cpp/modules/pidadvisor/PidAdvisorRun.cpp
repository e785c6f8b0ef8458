// The worker step of the PID advisor: the command state machine and the publication of
// results.
#include "PidAdvisorImpl.h"

#include "CoreAdvisorWave.h"
#include "ModuleParamCoreAdvisorWave.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "QMException.h"
#include "QMLog.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace pidadvisor_run {

// Blocks the worker thread; the callers use it to set the step rate.
void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace pidadvisor_run

// One worker step. handleRequests runs first, so queued sets and their callbacks take effect
// before the state is examined; device settings are read again on every step.
void PidAdvisorImpl::run() {
  using pidadvisor_run::pause;
  handleRequests();
  readDeviceSettings();
  // Once the module has finished, a step only sleeps and runs no state action.
  if (finished()) {
    pause(10);
    pause(5);
    return;
  }
  runStateAction();
  // False means idle with no command and no change, so the worker sleeps longer before polling
  // again.
  if (!advanceState()) {
    pause(100);
    return;
  }
  pause(5);
}

// Runs without the parameter mutex, so long calculations do not hold the lock; only advanceState
// takes it.
void PidAdvisorImpl::runStateAction() {
  switch (m_state) {
    case PidAdvisorState::Idle:
      pidadvisor_run::pause(10);
      break;
    case PidAdvisorState::Tune:
      m_state = tune() ? PidAdvisorState::Idle : PidAdvisorState::Abort;
      break;
    case PidAdvisorState::Advise:
      // A successful advice is followed by a response for the advised gains before anything is
      // published.
      m_state = advise() ? PidAdvisorState::Response : PidAdvisorState::Abort;
      break;
    case PidAdvisorState::Response:
      m_state = calculateResponse() ? PidAdvisorState::Publish : PidAdvisorState::Abort;
      break;
    case PidAdvisorState::AutoResponse:
      // A failed automatic calculation leaves the user's commands alone.
      m_state = calculateResponse() ? PidAdvisorState::Publish : PidAdvisorState::Idle;
      break;
    case PidAdvisorState::ToDevice:
      m_state = toDevice() ? PidAdvisorState::Idle : PidAdvisorState::Abort;
      break;
    // These two are handled under the lock in advanceState.
    case PidAdvisorState::Publish:
    case PidAdvisorState::Abort:
      break;
  }
}

// Publish and Abort end here and return to Idle; an action state set by runStateAction or
// takeCommand runs in the next step.
bool PidAdvisorImpl::advanceState() {
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  switch (m_state) {
    case PidAdvisorState::Abort:
      abortCommands();
      m_state = PidAdvisorState::Idle;
      return true;
    case PidAdvisorState::Publish:
      publish();
      m_state = PidAdvisorState::Idle;
      return true;
    case PidAdvisorState::Idle:
      return takeCommand();
    default:
      return true;  // the action runs in the next step
  }
}

// Commands are taken in a fixed priority: tune, calculate, response, then todevice; an automatic
// response starts only when none of them is set.
bool PidAdvisorImpl::takeCommand() {
  if (m_tuneParam->value == 1) {
    m_state = PidAdvisorState::Tune;
  } else if (m_calculateParam->value == 1) {
    m_state = PidAdvisorState::Advise;
    // The pending flag tells publish to clear calculate once results are out, so a client sees 0
    // only after they are published.
    m_calculatePending = true;
  } else if (m_responseParam->value == 1) {
    m_state = PidAdvisorState::Response;
    m_responsePending = true;
  } else if (m_toDeviceParam->value == 1) {
    // Cleared before it runs: a failed write must not be repeated on every step.
    m_toDeviceParam->set(int64_t{0});
    m_state = PidAdvisorState::ToDevice;
  } else if (m_autoParam->value == 0) {
    // Automatic calculation off: nothing to do, but no long pause either.
  } else if (m_paramChanged) {
    QM_LOG(logging::debug) << "Detected advisor parameter change. Will calculate frequency response.";
    m_state = PidAdvisorState::AutoResponse;
    // Cleared now, so changes made during the calculation start another response later.
    m_paramChanged = false;
  } else {
    return false;
  }
  return true;
}

bool PidAdvisorImpl::runCalculation(const std::function<bool()>& work) {
  try {
    return work();
  } catch (const QMInterruptException&) {
    QM_LOG(logging::debug) << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    QM_LOG(logging::warning) << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    QM_LOG(logging::warning) << "PID Advisor: calculation was incomplete - no result produced";
  }
  return false;
}

void PidAdvisorImpl::abortCommands() {
  // todevice is not cleared here; takeCommand cleared it before the write.
  m_responseParam->set(int64_t{0});
  m_responsePending = false;
  m_calculateParam->set(int64_t{0});
  m_calculatePending = false;
  m_tuneParam->set(int64_t{0});
}

// Called under the parameter mutex from advanceState, so clients see all results of one
// calculation together.
void PidAdvisorImpl::publish() {
  m_bwParam->set(m_bw);
  if (!m_freqGrid.empty()) {
    m_freqStartParam->set(m_freqGrid.front());
    m_freqStopParam->set(m_freqGrid.back());
  }
  if (!m_timeGrid.empty()) {
    m_timeStartParam->set(m_timeGrid.front());
    m_timeStopParam->set(m_timeGrid.back());
  }
  std::vector<double> real(m_bodeResponse.size());
  std::vector<double> imag(m_bodeResponse.size());
  for (std::size_t k = 0; k < m_bodeResponse.size(); ++k) {
    real[k] = m_bodeResponse[k].real();
    imag[k] = m_bodeResponse[k].imag();
  }
  // freqResp gives one value per grid frequency; the wave refuses anything else.
  m_bodeParam->set(CoreAdvisorWave(QM_ADVISOR_RESULT_BODE, 0, m_freqGrid, real, imag));
  std::vector<double> times(m_stepResponse.size());
  std::vector<double> values(m_stepResponse.size());
  for (std::size_t k = 0; k < m_stepResponse.size(); ++k) {
    times[k] = m_stepResponse[k].first;
    values[k] = m_stepResponse[k].second;
  }
  // The step wave carries times and values, with an all-zero imaginary part of the same length.
  m_stepParam->set(CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 0, times, values, std::vector<double>(times.size(), 0.0)));
  m_targetFailParam->set(int64_t{m_targetFail ? 1 : 0});
  m_pmParam->set(m_pm);
  m_pmFreqParam->set(m_pmFreq);
  m_stableParam->set(int64_t{m_stable ? 1 : 0});
  // An automatic response publishes without touching response or calculate, since neither pending
  // flag is set then.
  if (m_responsePending) {
    m_responseParam->set(int64_t{0});
    m_responsePending = false;
  }
  if (m_calculatePending) {
    m_calculateParam->set(int64_t{0});
    m_calculatePending = false;
  }
}

}  // namespace impl
}  // namespace quelmar
