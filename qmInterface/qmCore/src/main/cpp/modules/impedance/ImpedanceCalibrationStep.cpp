// One calibration step of a compensation: the device set-up before it, the sweeps of
// every range that measures the step itself, and the drive put back afterwards.
#include "ImpedanceModuleImpl.h"

#include "DeviceFamily.h"
#include "HtmlEntities.h"
#include "ImpedanceGuards.h"
#include "ModuleHelpers.h"
#include "QMException.h"
#include "QMLog.h"
#include "SweeperModule.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace {

/// A fixed set of the embedded sweeper; the precise value when precision is 1.
struct SweeperSetting {
  // Sweeper parameter name, passed as it stands to sweeper->set.
  const char* path;
  // When true the value is cast to int64_t before it is set, so the integer overload is chosen;
  // values such as 1 and 20 stay exact either way.
  bool integer;
  // Used whenever precision is anything but 1.
  double standard;
  double precise;
};

// In the order the sweeper receives them, after device, grid node and the sweep range.
const SweeperSetting kSweeperSettings[] = {
    {"sweep/loopcount", true, 1, 1},
    {"sweep/xmapping", true, 1, 1},  // logarithmic
    {"sweep/scan", true, 0, 0},      // sequential
    {"sweep/bandwidth", false, 0.0, 0.0},
    {"sweep/maxbandwidth", false, 10.0, 2.0},
    {"sweep/bandwidthoverlap", true, 1, 1},
    {"sweep/omegasuppression", false, 160.0, 200.0},
    {"sweep/settling/time", false, 0.001, 0.001},
    {"sweep/settling/inaccuracy", false, 4.5e-5, 4.5e-6},
    {"sweep/averaging/tc", false, 20.0, 50.0},
    {"sweep/averaging/sample", true, 20, 20},
    {"sweep/averaging/time", false, 0.1, 0.5},
};

// A range measures a step itself only when it has no rule of its own for that step: step 0 is the
// short, step 1 the open, and from step 2 on only the load step named by loadStep4T. So a range
// with loadStep4T 2 measures nothing in step 3, even with an empty load4T.
bool takesPartFourTerminal(const CalibRange& range, std::size_t step) {
  if (step == 0) return range.short4T.empty();
  if (step == 1) return range.open4T.empty();
  return range.loadStep4T == step && range.load4T.empty();
}

// Same choice made with the two-terminal rules; used only by the two-terminal pass of an LQ
// internal step and by its share of the progress total.
bool takesPartTwoTerminal(const CalibRange& range, std::size_t step) {
  if (step == 0) return range.short2T.empty();
  if (step == 1) return range.open2T.empty();
  return range.loadStep2T == step && range.load2T.empty();
}

// Counts the traces a pass will measure, so that the progress total is known before the first
// sweep; it uses the same predicates as the measuring loops.
std::size_t countTakingPart(const std::vector<CalibRange>& ranges, std::size_t step, bool twoTerminal) {
  std::size_t count = 0;
  for (const auto& range : ranges) {
    if (twoTerminal ? takesPartTwoTerminal(range, step) : takesPartFourTerminal(range, step)) ++count;
  }
  return count;
}

std::string stepIndexText(int64_t value) { return std::to_string(value); }

}  // namespace

// Runs the step held in step: starts a compensation when no other step is recorded as done,
// prepares the drive and the calibration enables, runs the sweeps and leaves the outcome in
// runState.
void ImpedanceModuleImpl::runCalibrationStepPass() {
  // completedSteps keeps one bit per finished step, and the step now run is cleared first, so
  // repeating the only finished step starts the compensation afresh. With bits 0 and 2 set and
  // step 2 rerun, bit 0 remains and the traces are kept. Steps outside 0 to 63 are skipped, since
  // a shift by 64 or more is undefined.
  if (step >= 0 && step < 64) completedSteps &= ~(uint64_t{1} << step);
  if (completedSteps == 0) startCompensation();

  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "sigout", stepIndexText(sigoutIndex));
  setTemplateVariable(variables, "amplitude", stepIndexText(amplitudeIndex));
  const std::string amplitudePath =
      substitutePlaceholders(variables, "/$device$/sigouts/$sigout$/amplitudes/$amplitude$");
  const std::string rangePath = substitutePlaceholders(variables, "/$device$/sigouts/$sigout$/range");
  connection().setInt(substitutePlaceholders(variables, "/$device$/sigouts/$sigout$/enables/$amplitude$"), 1);
  // The user's amplitude and output range are read only at the first step; later steps find them
  // already put back after the previous step.
  if (completedSteps == 0) {
    driveAmplitude = connection().getDouble(amplitudePath);
    outputRange = connection().getDouble(rangePath);
  }

  // An internal step sweeps with internal calibration off. A user step sweeps with it on, unless
  // either input is auxiliary, in which case the setting is left unchanged. User calibration is
  // off during every step.
  const bool internal = runState == INTERNAL_STEP;
  if (internal) {
    connection().setInt(devicePath("/$device$/imps/0/calib/internal/enable"), 0);
  } else if (!currentInputIsAux && !voltageInputIsAux) {
    connection().setInt(devicePath("/$device$/imps/0/calib/internal/enable"), 1);
  }
  connection().setInt(devicePath("/$device$/imps/0/calib/user/enable"), 0);

  // runCalibrationStep catches the exceptions of its sweeps, so the drive below is put back
  // whichever result it gives.
  const bool succeeded = runCalibrationStep(static_cast<std::size_t>(step), interruptFlag());
  runState = succeeded ? (internal ? INTERNAL_STEP_DONE : USER_STEP_DONE) : FAILED;

  // A sweep changes the drive; the user's drive comes back after every step, failed or
  // not. A recorded amplitude of 0 means the drive was never read.
  if (driveAmplitude != 0.0) {
    connection().setDouble(rangePath, outputRange);
    connection().setDouble(amplitudePath, driveAmplitude);
  }
}

// Resets calibTraces for a new compensation and reads the indices that the later path templates
// use; the traces it sizes receive every sweep of the steps that follow.
void ImpedanceModuleImpl::startCompensation() {
  // Before the device is touched: the traces are sized by the count.
  if (sampleCount < kImpMinSampleCount) {
    QM_THROW(QMAPIException("The number of samples of a compensation trace, 'impedanceModule/freq/samplecount', is " +
                            std::to_string(sampleCount) + ": at least " + std::to_string(kImpMinSampleCount) +
                            " are needed."));
  }
  // The demodulator indices fill $vDemod$ and $cDemod$ of the sweeper subscriptions; output/demod
  // and output/select fill $amplitude$ and $sigout$ of the drive paths, here and in
  // applyCalibRange.
  vDemodIndex = connection().getInt(devicePath("/$device$/imps/0/voltage/demodselect"));
  cDemodIndex = connection().getInt(devicePath("/$device$/imps/0/current/demodselect"));
  amplitudeIndex = connection().getInt(devicePath("/$device$/imps/0/output/demod"));
  sigoutIndex = connection().getInt(devicePath("/$device$/imps/0/output/select"));

  std::vector<double> compDelay;
  // PX2 stores an empty delay list; every other family stores the two delays read from the device.
  if (deviceFamily != PX2) {
    compDelay.push_back(connection().getDouble(devicePath("/$device$/system/compdelay/delays/0")));
    compDelay.push_back(connection().getDouble(devicePath("/$device$/system/compdelay/delays/1")));
  }
  connection().setInt(devicePath("/$device$/imps/0/enable"), 1);
  if (connection().getInt(devicePath("/$device$/system/impedance/filter")) == 0) {
    connection().setInt(devicePath("/$device$/system/impedance/application"), 0);
  }
  // The parameters keep what the user chose; only this compensation's sweep is bounded.
  freqStop = std::min(freqStop, maxFrequency);
  // Start is kept at least 10 Hz below the maximum: with a maximum of 5 MHz and a start of 10 MHz,
  // the sweep starts at 4999990 Hz.
  freqStart = std::min(freqStart, maxFrequency - 10.0);
  voltageInvert = connection().getInt(devicePath("/$device$/imps/0/voltage/invert")) != 0;
  currentInvert = connection().getInt(devicePath("/$device$/imps/0/current/invert")) != 0;

  // Fresh traces drop those of any earlier compensation, and the standard frequency-limit tables
  // are set again.
  calibTraces = CalibTraces();
  calibTraces.device = device;
  calibTraces.compDelay = compDelay;
  calibTraces.setDefaultFreqLimits();

  std::size_t traceCount = 0;
  // An internal compensation forces four-terminal mode and fixed input ranges, and sizes one trace
  // per internal range. A user compensation lets the device choose input ranges and sizes one
  // trace per selected range, or just one for SO, LLL or an auxiliary current input.
  if (runState == INTERNAL_STEP) {
    connection().setInt(devicePath("/$device$/imps/0/mode"), 0);
    connection().setInt(devicePath("/$device$/imps/0/auto/inputrange"), 0);
    connection().setInt(devicePath("/$device$/imps/0/auto/bw"), 0);
    calibTraces.mode = INTERNAL;
    traceCount = calibRanges.internalRanges.size();
  } else {
    updateAuxInputFlags();
    connection().setInt(devicePath("/$device$/imps/0/auto/inputrange"), 1);
    connection().setInt(devicePath("/$device$/imps/0/auto/bw"), 0);
    calibTraces.mode = static_cast<ImpedanceCalibMode_enum>(mode);
    traceCount = (mode == SO || mode == LLL || currentInputIsAux) ? 1 : selectCalibRanges().size();
  }

  // An ideal short and a 1e18 ohm open are the defaults. LLL takes both from the user's loads;
  // internal takes the open from the fixture values in calibRanges, with the extra capacitance
  // added.
  CalibPair shortStandard{0.0, 0.0};
  CalibPair openStandard{1e18, 0.0};
  if (calibTraces.mode == LLL) {
    shortStandard = loads[0];
    openStandard = loads[1];
  } else if (calibTraces.mode == INTERNAL) {
    openStandard = {calibRanges.openResistance, calibRanges.openCapacitance + calibRanges.openCapacitanceExtra};
  }
  // Every trace gets the same standards in its four- and two-terminal fields, and loads[2] as its
  // load, whatever the mode.
  calibTraces.traces.assign(traceCount, CalibTrace(std::string(), static_cast<std::size_t>(sampleCount)));
  for (auto& trace : calibTraces.traces) {
    trace.shortRL = trace.short2TRL = shortStandard;
    trace.openRC = trace.open2TRC = openStandard;
    trace.loadRC = trace.load2TRC = loads[2];
  }
}

// Measures one step and reports it in status.messages. Returns true only when every sweep ran and
// the closing check passed; returns false after any caught exception.
bool ImpedanceModuleImpl::runCalibrationStep(std::size_t calibStep, const std::atomic<bool>& interrupt) {
  const auto calibMode = static_cast<ImpedanceCalibMode_enum>(mode);
  try {
    // The first step records the settings with snapshotCompensationSettings; later steps call
    // checkCompensationSettings before sweeping. Every step calls the check again after its
    // sweeps, where a true result fails the step without the success message.
    if (completedSteps != 0) {
      checkCompensationSettings(true);
    } else {
      snapshotCompensationSettings();
    }
    const std::string stepName = impedanceStep2String(calibMode, calibStep);
    {
      // paramMutex is recursive and guards the progress and message parameters; progress restarts
      // at 0 for each step.
      std::lock_guard<std::recursive_mutex> lock(paramMutex());
      progressParam->set(0.0);
      const std::string started = "Started calibration step " + stepName + ".";
      QM_LOG(logging::status) << started;
      appendMessage(status.messages, kImpedanceInfo, started);
      status.progress = progressParam->value;
      messageParam->set(composeStatusText(status, true));
    }

    const std::vector<CalibRange>& ranges = selectCalibRanges();
    PlaceholderList variables;
    setTemplateVariable(variables, "device", device);
    setTemplateVariable(variables, "vDemod", stepIndexText(vDemodIndex));
    setTemplateVariable(variables, "cDemod", stepIndexText(cDemodIndex));
    // Read before an internal step forces four-terminal mode further down, so twoTerminal holds
    // the device's mode as the step began.
    const bool twoTerminal = connection().getInt(devicePath("/$device$/imps/0/mode")) == 1;

    // The sweeper's worker runs from the module's construction; a stop (by the session,
    // or an error of its own) must not leave every later step waiting for nothing.
    if (sweeper->isStopped()) sweeper->start();
    sweeper->set("sweep/device", device);
    sweeper->set("sweep/gridnode", std::string("oscs/0/freq"));
    sweeper->set("sweep/start", freqStart);
    sweeper->set("sweep/stop", freqStop);
    sweeper->set("sweep/samplecount", sampleCount);
    // precision 1 takes the precise column, for example a maxbandwidth of 2 instead of 10 and an
    // averaging tc of 50 instead of 20; any other value takes the standard column.
    const bool precise = precision == 1;
    for (const auto& setting : kSweeperSettings) {
      const double value = precise ? setting.precise : setting.standard;
      if (setting.integer) {
        sweeper->set(setting.path, static_cast<int64_t>(value));
      } else {
        sweeper->set(setting.path, value);
      }
    }
    // The sweeper records the impedance sample and both the voltage and the current demodulator.
    sweeper->subscribe(substitutePlaceholders(variables, "/$device$/imps/0/sample"));
    sweeper->subscribe(substitutePlaceholders(variables, "/$device$/demods/$vDemod$/sample"));
    sweeper->subscribe(substitutePlaceholders(variables, "/$device$/demods/$cDemod$/sample"));

    const bool singleTrace = calibMode == LLL || currentInputIsAux;
    const bool lq = deviceFamily == LQ;
    std::size_t tracesDone = 0;
    // Progress total: 1 for a single trace, else the four-terminal participants, plus the
    // two-terminal ones on an LQ internal step; 12 four- and 12 two-terminal participants give 24.
    std::size_t tracesTotal = singleTrace ? 1 : countTakingPart(ranges, calibStep, false);
    if (calibMode == INTERNAL && lq && !ranges.empty()) tracesTotal += countTakingPart(ranges, calibStep, true);
    if (calibMode == INTERNAL) connection().setInt(devicePath("/$device$/imps/0/mode"), 0);

    const bool userMode = calibMode != LLL && calibMode != INTERNAL;
    // Each guard object lives only while its one trace is measured: SetOpenFreqLimits on the LQ
    // user open step, and SetManualInputRange on its load steps 2 and 3 without an auxiliary
    // current input.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (!takesPartFourTerminal(ranges[i], calibStep)) continue;
      if (lq && calibStep == 1 && userMode) {
        SetOpenFreqLimits limits(device, connection());
        measureCalibrationTrace(calibStep, i, ranges[i], twoTerminal, tracesDone, tracesTotal, interrupt, true);
      } else if (lq && (calibStep == 2 || calibStep == 3) && userMode && !currentInputIsAux) {
        SetManualInputRange manual(device, connection());
        measureCalibrationTrace(calibStep, i, ranges[i], twoTerminal, tracesDone, tracesTotal, interrupt, true);
      } else {
        measureCalibrationTrace(calibStep, i, ranges[i], twoTerminal, tracesDone, tracesTotal, interrupt, true);
        // A single trace holds one load; the ranges after it would overwrite it.
        if (singleTrace && calibStep == 2) break;
      }
    }

    // The second pass of an LQ internal step measures the two-terminal participants, with the
    // voltage input off and two-terminal mode set by guards that live for the whole loop.
    if (calibMode == INTERNAL && lq) {
      SetVoltageInputOff voltageOff(deviceFamily, device, connection());
      SetTwoTerminalMode twoTerminalMode(device, connection());
      for (std::size_t j = 0; j < ranges.size(); ++j) {
        if (!takesPartTwoTerminal(ranges[j], calibStep)) continue;
        measureCalibrationTrace(calibStep, j, ranges[j], true, tracesDone, tracesTotal, interrupt, true);
      }
    }

    if (checkCompensationSettings(false)) return false;

    const std::string finished = "Calibration step " + stepName + " successfully finished.";
    QM_LOG(logging::status) << finished;
    appendMessage(status.messages, kImpedanceInfo, finished);
    return true;
  } catch (const QMInterruptException&) {
    appendMessage(status.messages, kImpedanceInfo, "Calibration interrupted.");
    QM_LOG(logging::debug) << "Impedance module: Calibration interrupted.";
  } catch (const QMException& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    appendMessage(status.messages, kImpedanceError, text);
    // The log gets the text with its HTML entities turned back into characters; the status message
    // keeps them.
    QM_LOG(logging::error) << htmlEntitiesToText(text);
  } catch (...) {
    appendMessage(status.messages, kImpedanceError, "Calibration failed.");
    QM_LOG(logging::warning) << "Impedance module: Calibration failed.";
  }
  return false;
}

}  // namespace impl
}  // namespace quelmar
