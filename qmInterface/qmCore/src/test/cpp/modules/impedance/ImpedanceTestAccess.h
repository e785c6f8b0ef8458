/*
 * Lets a test thread stand in for the impedance module's worker, calling its protected and private
 * members directly. Parameters are found in the module's registry under a leading "/". Their sets
 * run their reactions on the calling thread, and their values are read by casting to the concrete
 * parameter type. Reference accessors expose the run state, completed steps and status for direct
 * writes. Pass-through methods run single worker passes, the settings check, trace validation,
 * calibration steps and the transfer and file actions. The module is only referenced, so it must
 * outlive this object.
 */
#pragma once
// Drives an impedance module whose worker never runs: the test thread plays the worker
// (parameter sets as the worker applies them, run passes) and reads the members.
#include "CoreConnection.h"
#include "ImpedanceModuleImpl.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "SweeperModule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <vector>

namespace quelmar {
namespace impl {

struct ImpedanceTestAccess {
  explicit ImpedanceTestAccess(ImpedanceModuleImpl& impedance) : module(impedance) {}

  // A failed lookup is recorded as a test failure naming the parameter, and the empty result is
  // returned.
  std::shared_ptr<ModuleParamBase> param(const std::string& name) {
    auto found = module.paramRegistry().find("/" + name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  // Sets as the worker applies them: the binding, then the reaction, on this thread.
  void setInt(const std::string& name, int64_t value) { param(name)->set(value); }
  // Goes through the base parameter's set for a double, like setInt; setText instead casts to
  // ModuleParamString first.
  void setDouble(const std::string& name, double value) { param(name)->set(value); }
  void setText(const std::string& name, const std::string& value) {
    std::dynamic_pointer_cast<ModuleParamString>(param(name))->set(value);
  }
  // The reader casts to ModuleParamInt, so the name must be an integer parameter; dbl and text
  // likewise need double and string parameters.
  int64_t integer(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamInt>(param(name))->value; }
  double dbl(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamDouble>(param(name))->value; }
  std::string text(const std::string& name) {
    return std::dynamic_pointer_cast<ModuleParamString>(param(name))->value;
  }

  // One worker pass; tests call it repeatedly to walk the run states.
  void run() { module.run(); }
  void setFinished(bool finished) { module.setFinished(finished); }
  void syncDeviceInputs() { module.syncDeviceInputs(); }
  bool checkLoadValues() { return module.checkLoadValues(); }
  void snapshot() { module.snapshotCompensationSettings(); }
  bool checkSettings(bool reset) { return module.checkCompensationSettings(reset); }
  CoreConnection& connection() { return module.connection(); }
  SweeperModule& sweeper() { return *module.sweeper; }
  std::atomic<bool>& interruptFlag() { return module.interruptFlag(); }

  // These return references so tests can assign the state directly, as in completedSteps() = 3.
  ImpedanceRunState& runState() { return module.runState; }
  uint64_t& completedSteps() { return module.completedSteps; }
  ImpedanceStatus& status() { return module.status; }
  /// The texts of the message list, in order.
  std::vector<std::string> messageTexts() {
    std::vector<std::string> texts;
    for (const auto& m : module.status.messages) texts.push_back(m.text);
    return texts;
  }
  /// The message list as one text: what a step that failed says about why.
  std::string said() {
    std::string text;
    // Each text is followed by a line break, so a non-empty result ends with one.
    for (const auto& m : module.status.messages) text += m.text + "\n";
    return text;
  }
  int64_t mode() const { return module.mode; }
  int64_t step() const { return module.step; }
  int deviceFamily() const { return module.deviceFamily; }
  double maxFrequency() const { return module.maxFrequency; }
  const std::string& boardRevision() const { return module.calibRanges.boardRevision; }
  const CalibRangeSet& ranges() const { return module.calibRanges; }
  double freqStart() const { return module.freqStart; }
  double freqStop() const { return module.freqStop; }
  int64_t sampleCount() const { return module.sampleCount; }
  bool highImpedanceLoad() const { return module.highImpedanceLoad; }
  int precision() const { return module.precision; }
  bool validation() const { return module.validation; }
  bool calibrate() const { return module.calibrate; }
  bool todevice() const { return module.todevice; }
  const std::array<ImpedanceLoad, 4>& loads() const { return module.loads; }
  uint32_t voltageInputSelect() const { return module.voltageInputSelect; }
  uint32_t currentInputSelect() const { return module.currentInputSelect; }
  bool currentInputIsAux() const { return module.currentInputIsAux; }
  bool voltageInputIsAux() const { return module.voltageInputIsAux; }
  int64_t deviceImpedanceMode() const { return module.deviceImpedanceMode; }
  CompensationSettings& settings() { return module.compensationSettings; }
  // Sets the invert values the compensation started with; the settings check writes these back
  // rather than the snapshot's.
  void setInverts(bool voltage, bool current) {
    module.voltageInvert = voltage;
    module.currentInvert = current;
  }
  // A run pass publishes this value as the progress parameter and as status().progress.
  void setTraceProgress(double progress) { module.traceProgress = progress; }
  void setStep(int64_t value) { module.step = value; }

  // Trace validation and calibration range settings.
  void validateTrace(const std::vector<double>& grid, const std::vector<double>& realz,
                     const std::vector<double>& imagz, const std::pair<double, double>& target,
                     const std::vector<uint64_t>& flags, bool twoTerminal, bool checkLimits) {
    module.validateTrace(grid, realz, imagz, target, flags, twoTerminal, checkLimits);
  }
  double applyCalibRange(const CalibRange& range, double targetResistance) {
    return module.applyCalibRange(range, targetResistance);
  }
  /// Bypasses the mode's reaction: only what validation and range settings read changes.
  void setModeOnly(int64_t value) { module.mode = value; }
  // Like setModeOnly, this skips any reaction and changes only the stored family.
  void setDeviceFamilyOnly(int family) { module.deviceFamily = family; }
  void setDriveChannels(int64_t sigout, int64_t amplitude) {
    module.sigoutIndex = sigout;
    module.amplitudeIndex = amplitude;
  }
  void setRangesUsed(float current, float voltage) {
    module.currentRangeUsed = current;
    module.voltageRangeUsed = voltage;
  }
  float currentRangeUsed() const { return module.currentRangeUsed; }
  float voltageRangeUsed() const { return module.voltageRangeUsed; }
  ImpedanceCalibMode_enum calibTracesMode() const { return module.calibTraces.mode; }
  void setCalibTracesMode(ImpedanceCalibMode_enum value) { module.calibTraces.mode = value; }

  // Transfer to the device and user compensation files.
  CalibTraces& transferCalibTraces() { return module.calibTraces; }
  CalibRangeSet& transferRanges() { return module.calibRanges; }
  bool transferToDevice() { return module.transferCalibrationToDevice(); }
  bool writeCalibrationToServer(const std::vector<uint8_t>& image) { return module.writeCalibrationToServer(image); }
  bool saveUserCompensation() { return module.saveUserCompensation(); }
  bool loadUserCompensation() { return module.loadUserCompensation(); }
  /// Input selections and their auxiliary flags, as syncDeviceInputs and
  /// updateAuxInputFlags leave them.
  void setInputSelects(uint32_t voltage, uint32_t current) {
    // An input select above 7 marks that input as auxiliary.
    module.voltageInputSelect = voltage;
    module.currentInputSelect = current;
    module.voltageInputIsAux = voltage > 7;
    module.currentInputIsAux = current > 7;
  }

  // Calibration step and trace measurement; the test thread plays the worker.
  void runCalibrationStepPass() { module.runCalibrationStepPass(); }
  void startCompensation() { module.startCompensation(); }
  // The step is given the module's own interrupt flag, so setting interruptFlag() from a test
  // affects it.
  bool runCalibrationStep(std::size_t calibStep) {
    return module.runCalibrationStep(calibStep, module.interruptFlag());
  }
  bool measureCalibrationTrace(std::size_t calibStep, std::size_t rangeIndex, bool twoTerminal,
                               std::size_t& tracesDone, std::size_t tracesTotal, bool validate) {
    // The range is copied from selectCalibRanges by index; at() throws std::out_of_range for an
    // index past its end.
    const CalibRange range = module.selectCalibRanges().at(rangeIndex);
    return module.measureCalibrationTrace(calibStep, rangeIndex, range, twoTerminal, tracesDone, tracesTotal,
                                          module.interruptFlag(), validate);
  }
  CalibTraces& calibTraces() { return module.calibTraces; }
  // traceProgress is atomic, so it is read with load().
  double traceProgress() const { return module.traceProgress.load(); }
  double driveAmplitude() const { return module.driveAmplitude; }
  double outputRange() const { return module.outputRange; }
  void setDemodIndices(int64_t voltage, int64_t current) {
    module.vDemodIndex = voltage;
    module.cDemodIndex = current;
  }

  // A reference only: the module belongs to the rig, which tests declare before this access.
  ImpedanceModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
