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

namespace quelmar {
namespace impl {

struct ImpedanceTestAccess {
  explicit ImpedanceTestAccess(ImpedanceModuleImpl& impedance) : module(impedance) {}

  std::shared_ptr<ModuleParamBase> param(const std::string& name) {
    auto found = module.paramRegistry().find("/" + name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  // Sets as the worker applies them: the binding, then the reaction, on this thread.
  void setInt(const std::string& name, int64_t value) { param(name)->set(value); }
  void setDouble(const std::string& name, double value) { param(name)->set(value); }
  void setText(const std::string& name, const std::string& value) {
    std::dynamic_pointer_cast<ModuleParamString>(param(name))->set(value);
  }
  int64_t integer(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamInt>(param(name))->value; }
  double dbl(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamDouble>(param(name))->value; }
  std::string text(const std::string& name) {
    return std::dynamic_pointer_cast<ModuleParamString>(param(name))->value;
  }

  void run() { module.run(); }
  void setFinished(bool finished) { module.setFinished(finished); }
  void syncDeviceInputs() { module.syncDeviceInputs(); }
  bool checkLoadValues() { return module.checkLoadValues(); }
  void snapshot() { module.snapshotCompensationSettings(); }
  bool checkSettings(bool reset) { return module.checkCompensationSettings(reset); }
  CoreConnection& connection() { return module.connection(); }
  SweeperModule& sweeper() { return *module.sweeper; }
  std::atomic<bool>& interruptFlag() { return module.interruptFlag(); }

  ImpedanceRunState& runState() { return module.runState; }
  uint64_t& completedSteps() { return module.completedSteps; }
  ImpedanceStatus& status() { return module.status; }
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
  void setInverts(bool voltage, bool current) {
    module.voltageInvert = voltage;
    module.currentInvert = current;
  }
  void setTraceProgress(double progress) { module.traceProgress = progress; }
  void setStep(int64_t value) { module.step = value; }

  ImpedanceModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
