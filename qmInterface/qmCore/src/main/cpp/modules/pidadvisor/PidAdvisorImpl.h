#pragma once
// The PID advisor module's implementation: 46 parameters bound to the loop description
// (PidAdvisorSettings), the worker's command states, and the operations advise,
// calculateResponse, tune and toDevice that the commands run on the worker thread.
#include "CoreBaseImpl.h"
#include "DeviceParams.h"
#include "PidAdvisorSettings.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleParamCoreAdvisorWave;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;

/// The gains a PLL unit can represent (round half away from zero onto each gain's grid,
/// limited to its range; negative and tiny values become 0).
double roundPllP(double value);
double roundPllI(double value);
double roundPllD(double value);

namespace impl {

/// Steps of the worker's command state machine.
enum class PidAdvisorState : int64_t {
  Idle = 0,
  Tune = 1,
  Advise = 2,
  Response = 3,
  AutoResponse = 4,
  Publish = 5,
  ToDevice = 6,
  Abort = 7
};

/// Threads: everything here runs on the module's worker thread (callbacks run when
/// handleRequests applies the queued sets), except progress, which API threads call.
/// Results are published under the parameter mutex; the long computations share only
/// the interrupt flag with other threads.
class PidAdvisorImpl : public CoreBaseImpl {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  PidAdvisorImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                 const std::string& directory, const std::string& sessionName);
  ~PidAdvisorImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  /// The value of the parameter "progress".
  double progress() override;
  /// Marks a parameter change, so that an automatic response follows when "auto" is 1.
  void resetState() override;

 private:
  // --- Callbacks (PidAdvisorImpl.cpp) ---
  void onModelParamChanged();
  void onPidTypeChanged();
  void onDeviceChanged();
  void onPChanged();
  void onIChanged();
  void onDChanged();
  /// Rounds the gain onto the PLL grid when pid/type is "pll" (written back through
  /// the parameter, whose nested callback then finds nothing to round).
  void roundGainForPll(ModuleParamDouble& param, double (*round)(double));
  bool isPll() const;
  void declareParameters();

  // --- Worker (PidAdvisorRun.cpp) ---
  /// The action of the current state; the next state from its result.
  void runStateAction();
  /// Under the parameter mutex: abort, publish or take a command. False when the
  /// worker is idle without a command (the caller then pauses longer).
  bool advanceState();
  bool takeCommand();
  void abortCommands();
  void publish();

  // --- Operations: true on success, false after a failure they logged ---
  bool advise();             // PidAdvisorAdvise.cpp
  bool calculateResponse();  // PidAdvisorResponse.cpp
  bool tune();               // PidAdvisorDevice.cpp
  bool toDevice();           // PidAdvisorDevice.cpp
  /// Runs the work of advise or calculateResponse: an interruption is logged as such,
  /// any other failure as an incomplete calculation, and both report false.
  bool runCalculation(const std::function<bool()>& work);  // PidAdvisorRun.cpp

  // --- Device (PidAdvisorDevice.cpp) ---
  /// Reads the PID's (or PLL's) input and output selectors and flags from the device;
  /// a failed access is logged and keeps the previous values.
  void readDeviceSettings();
  /// Whether the output selector moves an oscillator's phase (loads the family's
  /// constants; false for a family the model does not know).
  bool isPhaseOutput(int64_t selector);
  /// The device-family constants; reads the device type once (again after the device or
  /// the PID type changed).
  const DeviceParams& getDeviceParams();
  /// Replaces freqGrid and timeGrid for the next response.
  void updateDisplayGrids(double loopDelay, double timeConstant);

  // --- Advice helpers (PidAdvisorAdvise.cpp) ---
  void adviseDemodTimeConstant();
  void advisePidRate(const DeviceParams& params);
  void applyAdvisedGains(const std::vector<double>& result);

  PidAdvisorState m_state = PidAdvisorState::Idle;
  std::string m_deviceType;  // empty until read from the device
  bool m_isPx2 = false;
  DeviceParams m_deviceParams;
  PidAdvisorSettings m_settings;
  std::vector<double> m_freqGrid;  // Hz
  std::vector<double> m_timeGrid;  // s
  double m_bw = 0.0;               // Hz
  bool m_targetFail = false;
  double m_pm = 0.0;               // degrees
  double m_pmLimit = 60.0;         // degrees
  double m_pmFreq = 0.0;           // rad/s
  bool m_stable = false;
  std::vector<double> m_bodeMagnitude;
  std::vector<double> m_bodePhase;  // rad
  std::vector<std::complex<double>> m_bodeResponse;
  std::vector<std::pair<double, double>> m_stepResponse;
  bool m_paramChanged = false;
  bool m_calculatePending = false;
  bool m_responsePending = false;

  std::shared_ptr<ModuleParamInt> m_tfInputParam;
  std::shared_ptr<ModuleParamInt> m_tfOutputParam;
  std::shared_ptr<ModuleParamInt> m_tfClosedLoopParam;
  std::shared_ptr<ModuleParamString> m_pidTypeParam;
  std::shared_ptr<ModuleParamDouble> m_pParam;
  std::shared_ptr<ModuleParamDouble> m_iParam;
  std::shared_ptr<ModuleParamDouble> m_dParam;
  std::shared_ptr<ModuleParamDouble> m_dLimitTimeConstantParam;
  std::shared_ptr<ModuleParamDouble> m_rateParam;
  std::shared_ptr<ModuleParamInt> m_modeParam;
  std::shared_ptr<ModuleParamDouble> m_targetBwParam;
  std::shared_ptr<ModuleParamInt> m_autoBwParam;
  std::shared_ptr<ModuleParamInt> m_autoLimitParam;
  std::shared_ptr<ModuleParamDouble> m_demodTimeConstantParam;
  std::shared_ptr<ModuleParamInt> m_demodOrderParam;
  std::shared_ptr<ModuleParamInt> m_demodHarmonicParam;
  std::shared_ptr<ModuleParamInt> m_dutSourceParam;
  std::shared_ptr<ModuleParamDouble> m_dutDelayParam;
  std::shared_ptr<ModuleParamDouble> m_dutGainParam;
  std::shared_ptr<ModuleParamDouble> m_dutBwParam;
  std::shared_ptr<ModuleParamDouble> m_dutFcenterParam;
  std::shared_ptr<ModuleParamDouble> m_dutDampingParam;
  std::shared_ptr<ModuleParamDouble> m_dutQParam;
  std::shared_ptr<ModuleParamDouble> m_freqStartParam;
  std::shared_ptr<ModuleParamDouble> m_freqStopParam;
  std::shared_ptr<ModuleParamDouble> m_timeStartParam;
  std::shared_ptr<ModuleParamDouble> m_timeStopParam;
  std::shared_ptr<ModuleParamDouble> m_bwParam;
  std::shared_ptr<ModuleParamInt> m_targetFailParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_bodeParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_impulseParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_stepParam;
  std::shared_ptr<ModuleParamDouble> m_pmParam;
  std::shared_ptr<ModuleParamDouble> m_pmFreqParam;
  std::shared_ptr<ModuleParamInt> m_stableParam;
  std::shared_ptr<ModuleParamInt> m_autoParam;
  std::shared_ptr<ModuleParamInt> m_calculateParam;
  std::shared_ptr<ModuleParamInt> m_tuneParam;
  std::shared_ptr<ModuleParamString> m_deviceParam;
  std::shared_ptr<ModuleParamInt> m_indexParam;
  std::shared_ptr<ModuleParamDouble> m_progressParam;
  std::shared_ptr<ModuleParamInt> m_advancedModeParam;
  std::shared_ptr<ModuleParamInt> m_responseParam;
  std::shared_ptr<ModuleParamInt> m_toDeviceParam;
  std::shared_ptr<ModuleParamInt> m_tunerModeParam;
  std::shared_ptr<ModuleParamDouble> m_tunerAverageTimeParam;
};

}  // namespace impl
}  // namespace quelmar
