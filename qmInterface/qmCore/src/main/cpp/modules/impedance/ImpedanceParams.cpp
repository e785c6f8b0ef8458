// The impedance module's parameter table, one parameter per line in declaration
// order, and the reactions to mode, load, sweep and precision changes.
#include "ImpedanceModuleImpl.h"

#include "ModuleValueDblRef.h"
#include "QMFolder.h"
#include "QMLog.h"
#include "SaveHelpers.h"
#include "SiPrefix.h"

#include <boost/format.hpp>

namespace quelmar {
namespace impl {

namespace {

constexpr int32_t kImpNoFlags = 0;
constexpr int32_t kImpReadOnly = PARAM_READONLY;
const ModuleParamLimits<int64_t> kImpAnyInt{};
const ModuleParamLimits<double> kImpAnyDouble{};
const ModuleParamLimits<int64_t> kImpTrigger{0, 1, nullptr, nullptr};

// More points make a compensation sweep too long and its data too large for the device.
constexpr int64_t kImpMaxSampleCount = 1500;

const char* const kLoadResistancePaths[] = {"loads/0/r", "loads/1/r", "loads/2/r", "loads/3/r"};
const char* const kLoadCapacitancePaths[] = {"loads/0/c", "loads/1/c", "loads/2/c", "loads/3/c"};

}  // namespace

// Declares every parameter in table order; makeParam binds a parameter to a member, while
// makeUnboundParam keeps the value in the parameter itself, which the reactions read back through
// ->value.
void ImpedanceModuleImpl::declareParams() {
  // Shared by freq/start, freq/stop and freq/samplecount, so any one of them invalidates the
  // measured steps and re-checks the limits.
  const auto sweepChanged = [this] { onSweepSettingsChanged(); };
  const auto modeChanged = [this] { onModeChanged(); };
  const std::string settingsFolder =
      makeUserDataPath("DedUzazaz", QMFolder::getQMFolder(QMFolder::UserDataDirectory), "setting");

  makeParam(directoryParam, "directory", directoryRef(), directory(), kImpNoFlags);
  makeParam(calibrateParam, "calibrate", calibrate, 0, kImpTrigger, kImpNoFlags);
  makeParam(deviceParam, "device", device, kImpNoFlags, [this] { onDeviceChanged(); });
  makeParam(stepParam, "step", step, kImpAnyInt, kImpNoFlags);
  // Mode starts at NONE, which expectedStatusForMode answers with an empty step mask; it shares
  // its reaction with highimpedanceload because both change the expected mask.
  makeUnboundParam(modeParam, "mode", int64_t{NONE}, kImpAnyInt, kImpNoFlags, modeChanged);
  makeUnboundParam(statusParam, "status", int64_t{0}, kImpAnyInt, kImpReadOnly);
  // Index k is both the load and the calibration step bit; each lambda captures its own k, so
  // changing load 2 clears only bit 2 of completedSteps.
  for (std::size_t k = 0; k < loads.size(); ++k) {
    makeParam(loadResistanceParams[k], kLoadResistancePaths[k], loads[k].first,
              std::make_unique<ModuleValueDblRef<double>>(loads[k].first), kImpAnyDouble, kImpNoFlags,
              [this, k] { onLoadChanged(k); });
  }
  for (std::size_t k = 0; k < loads.size(); ++k) {
    makeParam(loadCapacitanceParams[k], kLoadCapacitancePaths[k], loads[k].second,
              std::make_unique<ModuleValueDblRef<double>>(loads[k].second), kImpAnyDouble, kImpNoFlags,
              [this, k] { onLoadChanged(k); });
  }
  makeParam(freqStartParam, "freq/start", freqStart, std::make_unique<ModuleValueDblRef<double>>(freqStart),
            kImpAnyDouble, kImpNoFlags, sweepChanged);
  makeParam(freqStopParam, "freq/stop", freqStop, std::make_unique<ModuleValueDblRef<double>>(freqStop),
            kImpAnyDouble, kImpNoFlags, sweepChanged);
  makeParam(sampleCountParam, "freq/samplecount", sampleCount, kImpAnyInt, kImpNoFlags, sweepChanged);
  makeUnboundParam(highImpedanceLoadParam, "highimpedanceload", int64_t{0}, kImpAnyInt, kImpNoFlags, modeChanged);
  makeUnboundParam(expectedStatusParam, "expectedstatus", int64_t{0}, kImpAnyInt, kImpNoFlags);
  makeUnboundParam(messageParam, "message", "", kImpReadOnly);
  makeUnboundParam(commentParam, "comment", "", kImpNoFlags);
  makeParam(validationParam, "validation", validation, 1, kImpAnyInt, kImpNoFlags);
  makeUnboundParam(precisionParam, "precision", int64_t{0}, kImpAnyInt, kImpNoFlags, [this] { onPrecisionChanged(); });
  makeParam(todeviceParam, "todevice", todevice, 0, kImpTrigger, kImpNoFlags);
  makeUnboundParam(progressParam, "progress", 0.0, kImpAnyDouble, kImpReadOnly);
  makeUnboundParam(saveParam, "save", int64_t{0}, kImpTrigger, kImpNoFlags);
  makeUnboundParam(loadParam, "load", int64_t{0}, kImpTrigger, kImpNoFlags);
  makeUnboundParam(filenameParam, "filename", "", kImpNoFlags);
  makeUnboundParam(pathParam, "path", settingsFolder, kImpNoFlags);
}

// Reads the new mode and flag from their unbound parameters and compares them with the members
// that hold the values in use.
void ImpedanceModuleImpl::onModeChanged() {
  const int64_t newMode = modeParam->value;
  const bool newFlag = highImpedanceLoadParam->value != 0;
  const bool previousFlag = highImpedanceLoad;
  // Stored before the early return, so the member follows the parameter even when nothing else is
  // reset.
  highImpedanceLoad = newFlag;
  // Setting the same mode and flag again keeps the measured steps and messages.
  if (newMode == mode && newFlag == previousFlag) return;

  const int64_t previousMode = mode;
  mode = newMode;
  // A new mode or flag discards every measured step; for example, switching to SO gives expected 3
  // and completed 0, so the step parameter moves to step 0.
  status.messages.clear();
  completedSteps = 0;
  const int64_t expected = expectedStatusForMode(mode, deviceFamily, highImpedanceLoad);
  expectedStatusParam->set(expected);
  stepParam->set(nextCalibrationStep(static_cast<int64_t>(completedSteps), expected, step));

  // The internal calibration's standards carry the fixture's capacitance; user
  // standards are taken as purely resistive until the user says otherwise.
  if (previousMode == INTERNAL && mode != INTERNAL) {
    // Each set here also runs onLoadChanged, which has nothing left to clear because
    // completedSteps is already zero.
    for (auto& param : loadCapacitanceParams) param->set(0.0);
  } else if (previousMode != INTERNAL && mode == INTERNAL) {
    // The short standard (load 0) never carries capacitance, even in the internal calibration.
    loadCapacitanceParams[0]->set(0.0);
    for (std::size_t k = 1; k < loadCapacitanceParams.size(); ++k) {
      loadCapacitanceParams[k]->set(kInternalLoadCapacitance);
    }
  }
}

// The load index is used as a bit position; only indices 0 to 3 reach it from declareParams.
void ImpedanceModuleImpl::onLoadChanged(std::size_t load) {
  // The step measured against this standard no longer matches it.
  completedSteps &= ~(uint64_t{1} << load);
}

void ImpedanceModuleImpl::onSweepSettingsChanged() {
  // The messages are cleared only when steps were actually invalidated, so earlier notes survive a
  // change made before anything was measured.
  if (completedSteps != 0) {
    const std::string text = "Calibration data were invalidated due to change in calibration settings.";
    status.messages.clear();
    appendMessage(status.messages, kImpedanceInfo, text);
    QM_LOG(logging::status) << text;
    completedSteps = 0;
  }
  // A too-high stop frequency is only reported; freqStop keeps the value the user gave.
  if (freqStop > maxFrequency) {
    // Only the prefix is wanted; the unit passed does not change it.
    const auto prefix = selectSiPrefix("&#8486;", maxFrequency);
    // The frequency is scaled by the prefix's factor and printed without decimals before the
    // prefix letter.
    const std::string text =
        (boost::format("Please choose a stop frequency below %0.0f %sHz.") % (maxFrequency * prefix.second) %
         prefix.first)
            .str();
    appendMessage(status.messages, kImpedanceInfo, text);
    QM_LOG(logging::status) << text;
  }
  // Unlike the stop frequency, the sample count is clamped, so a request of 2000 ends as 1500
  // together with the message.
  if (sampleCount > kImpMaxSampleCount) {
    // The member first: the parameter's set then sees no change and does not call
    // this reaction again.
    sampleCount = kImpMaxSampleCount;
    sampleCountParam->set(kImpMaxSampleCount);
    const std::string text = "Maximum 1500 points are allowed for the user compensation.";
    appendMessage(status.messages, kImpedanceInfo, text);
    QM_LOG(logging::status) << text;
  }
}

// The parameter's 64-bit value is narrowed to int for the member.
void ImpedanceModuleImpl::onPrecisionChanged() { precision = static_cast<int>(precisionParam->value); }

}  // namespace impl
}  // namespace quelmar
