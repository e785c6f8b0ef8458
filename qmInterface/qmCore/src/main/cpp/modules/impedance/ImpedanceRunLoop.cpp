// One pass of the impedance module's worker: apply queued values, follow the device's
// impedance unit, do the work of the current state, then (under the parameter mutex)
// react to the trigger parameters and publish the step mask and the message text.
#include "ImpedanceModuleImpl.h"

#include "HtmlEntities.h"
#include "QMException.h"
#include "QMLog.h"
#include "SweeperModule.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

constexpr auto kImpIdleSleep = std::chrono::milliseconds(10);
// The load of step 2 that suits each terminal mode of the impedance unit.
constexpr double kFourTerminalLoad = 1000.0;
constexpr double kTwoTerminalLoad = 100000.0;
constexpr double kLoadMatchTolerance = 1e-12;

bool nearlyEqual(double value, double reference) { return std::fabs(value - reference) <= kLoadMatchTolerance; }

}  // namespace

void ImpedanceModuleImpl::run() {
  handleRequests();
  syncDeviceInputs();
  if (finished() || device.empty()) {
    std::this_thread::sleep_for(kImpIdleSleep);
    return;
  }
  runStateAction();
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  followUpState();
  publishStatus();
}

void ImpedanceModuleImpl::runStateAction() {
  // A failed device access or file must not end the module's worker: the action ends
  // in the state its failure leads to, with the reason as an error message.
  try {
    switch (runState) {
      case IDLE: std::this_thread::sleep_for(kImpIdleSleep); break;
      case INTERNAL_STEP:
      case USER_STEP: runCalibrationStepPass(); break;
      case TRANSFER: runState = transferCalibrationToDevice() ? TRANSFER_DONE : FAILED; break;
      case SAVE:
        saveUserCompensation();
        runState = SAVE_DONE;
        break;
      case LOAD:
        loadUserCompensation();
        runState = LOAD_DONE;
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    const ImpedanceRunState next = runState == SAVE ? SAVE_DONE : runState == LOAD ? LOAD_DONE : FAILED;
    reportActionFailure(e.what(), next);
  }
}

void ImpedanceModuleImpl::reportActionFailure(const std::string& text, ImpedanceRunState next) {
  appendMessage(status.messages, kImpedanceError, text);
  QM_LOG(logging::error) << "Impedance module: " << htmlEntitiesToText(text);
  runState = next;
}

void ImpedanceModuleImpl::followUpState() {
  switch (runState) {
    case IDLE:
      if (calibrateParam->value == 1) {
        status.messages.clear();
        if (!checkLoadValues()) {
          runState = FAILED;
        } else {
          progressParam->set(traceProgress.load());
          runState = modeParam->value == INTERNAL ? INTERNAL_STEP : USER_STEP;
        }
      } else if (todeviceParam->value == 1) {
        QM_LOG(logging::status) << "Status " << completedSteps << ", expected " << expectedStatusParam->value;
        runState = static_cast<int64_t>(completedSteps) == expectedStatusParam->value ? TRANSFER : FAILED;
      } else if (saveParam->value == 1) {
        runState = SAVE;
      } else if (loadParam->value == 1) {
        runState = LOAD;
      }
      break;
    case INTERNAL_STEP_DONE:
    case USER_STEP_DONE:
      progressParam->set(traceProgress.load());
      status.progress = traceProgress.load();
      calibrateParam->set(int64_t{0});
      runState = IDLE;
      // A step beyond the mask cannot have been measured (its pass fails first).
      if (step >= 0 && step < 64) completedSteps |= uint64_t{1} << step;
      stepParam->set(nextCalibrationStep(static_cast<int64_t>(completedSteps), expectedStatusParam->value, step));
      break;
    case TRANSFER_DONE:
      todeviceParam->set(int64_t{0});
      runState = IDLE;
      break;
    case SAVE_DONE:
      saveParam->set(int64_t{0});
      runState = IDLE;
      break;
    case LOAD_DONE:
      loadParam->set(int64_t{0});
      runState = IDLE;
      break;
    case FAILED:
      sweeper->finish();
      calibrateParam->set(int64_t{0});
      todeviceParam->set(int64_t{0});
      runState = IDLE;
      break;
    default: break;
  }
}

void ImpedanceModuleImpl::publishStatus() {
  messageParam->set(composeStatusText(status, false));
  statusParam->set(static_cast<int64_t>(completedSteps));
}

void ImpedanceModuleImpl::syncDeviceInputs() {
  if (device.empty()) return;
  // A device that does not answer for a while (disconnected, busy) must not end the
  // module: the last values read stay in use until it answers again.
  try {
    const int64_t impedanceMode = connection().getInt(devicePath("/$device$/imps/0/mode"));
    if (impedanceMode != deviceImpedanceMode) {
      deviceImpedanceMode = impedanceMode;
      auto& load = loadResistanceParams[2];
      if (impedanceMode == 1 && nearlyEqual(load->value, kFourTerminalLoad)) {
        load->set(kTwoTerminalLoad);
      } else if (impedanceMode == 0 && nearlyEqual(load->value, kTwoTerminalLoad)) {
        load->set(kFourTerminalLoad);
      }
    }
    voltageInputSelect =
        static_cast<uint32_t>(connection().getInt(devicePath("/$device$/imps/0/voltage/inputselect")));
    currentInputSelect =
        static_cast<uint32_t>(connection().getInt(devicePath("/$device$/imps/0/current/inputselect")));
    deviceAccessFailing = false;
  } catch (const QMException& e) {
    if (!deviceAccessFailing) {
      QM_LOG(logging::warning) << "Could not access device in impedance module: " << e.what();
    }
    deviceAccessFailing = true;
  }
}

}  // namespace impl
}  // namespace quelmar
