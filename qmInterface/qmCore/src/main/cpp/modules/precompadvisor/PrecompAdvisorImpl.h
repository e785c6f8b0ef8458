#pragma once
// The precompensation advisor module's implementation: the filter and input-wave
// parameters, the callbacks that keep each setting on the hardware's grid and recompute
// the three result waves, and the worker step that follows the device's sample clock
// and loads AWG waves from the device.
#include "CoreBaseImpl.h"
#include "PrecompFilters.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleParamCoreAdvisorWave;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
template <class T>
class ModuleParamVector;

namespace impl {

/// Threads: the callbacks and run() execute on the module's worker thread (the
/// constructor's first computation on the creating thread, before the worker starts);
/// progress may be called by API threads. Parameter values are read on the worker
/// thread without a lock (only the worker writes them); results are published through
/// the parameter objects, which lock the parameter mutex while they store.
class PrecompAdvisorImpl : public CoreBaseImpl {
 public:
  /// Connects (failures propagate), declares the parameters and computes the step input
  /// and its unfiltered results; starts no thread.
  PrecompAdvisorImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                     const std::string& directory, const std::string& sessionName);
  ~PrecompAdvisorImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  /// One worker step: requests, then the device's sample clock and AWG listings.
  void run() override;
  /// Always 0.5: the results follow every change at once.
  double progress() override { return 0.5; }
  /// Nothing: the work does not depend on execute or finish.
  void resetState() override {}

 private:
  // --- Parameters and callbacks (PrecompAdvisorImpl.cpp) ---
  class CallbackScope;
  void declareParameters();
  /// Writes value into param unless it holds it already or the callbacks are nested too
  /// deep; true when it wrote.
  bool writeBack(ModuleParamDouble& param, double value, const CallbackScope& scope);
  void onFilterEnableChanged();
  void onHighpassChanged();
  void onExponentialChanged();
  void onBounceChanged();
  void onFirCoefficientsChanged();
  void onInputChanged();
  void onAwgIndexChanged();
  void onWaveIndexChanged();
  void onLatencyEnableChanged();
  void onSamplingFreqChanged();
  void onDeviceChanged();
  /// The settings the filters compute with, copied from the parameters.
  precomp::PrecompSettings currentSettings() const;

  // --- Waves (PrecompAdvisorWaves.cpp) ---
  void makeStepWave();
  void makePulseWave();
  void makeUserWave();
  void makeAwgSampleWave();
  void updateLatency();
  /// Forward and backward waves of the current initial wave.
  void applyFilters();
  /// The forward wave again, on the initial wave's times shifted by the latency when
  /// latency/enable is set.
  void publishForwardWave();
  /// updateLatency, then applyFilters.
  void recompute();
  void publishInitialWave(const precomp::PrecompWave& wave);

  // --- Device (PrecompAdvisorDevice.cpp) ---
  /// Asks for the selected core's listing as poll data; it arrives in a later step.
  void requestAwgWaveDescriptors();
  /// The listing of the selected core, when the polled tree holds one: picks the entry
  /// of wave/input/waveindex and loads it. A listing the module cannot use is logged and
  /// ignored; only connection errors propagate.
  void readAwgWaveDescriptors(const CoreNodeTree& tree);
  /// Reads the wave and makes its channel the simulation input.
  void loadAwgWave(int64_t channels, bool markers);
  /// "index" (the AWG core) and "device" filled in.
  std::string awgPath(const std::string& pathTemplate, const std::string& indexName) const;
  std::string sampleClockPath() const;

  /// The AWG wave last loaded, scaled to -1..1; empty until one is loaded.
  std::vector<double> m_awgWave;
  /// Set while makeUserWave writes the length of a short vector, so that the nested
  /// input callback does not build the same wave again.
  bool m_buildingUserWave = false;
  /// Callbacks now running, outermost included.
  int m_callbackNesting = 0;
  /// Raised by every recompute: a callback tells from it whether a nested one recomputed.
  uint64_t m_recomputations = 0;

  std::shared_ptr<ModuleParamInt> m_latencyEnableParam;
  std::shared_ptr<ModuleParamDouble> m_latencyValueParam;
  std::shared_ptr<ModuleParamDouble> m_samplingFreqParam;
  std::vector<std::shared_ptr<ModuleParamInt>> m_expEnableParams;
  std::vector<std::shared_ptr<ModuleParamDouble>> m_expTimeConstantParams;
  std::vector<std::shared_ptr<ModuleParamDouble>> m_expAmplitudeParams;
  std::shared_ptr<ModuleParamInt> m_highpassEnableParam;
  std::shared_ptr<ModuleParamDouble> m_highpassTimeConstantParam;
  std::shared_ptr<ModuleParamInt> m_bounceEnableParam;
  std::shared_ptr<ModuleParamDouble> m_bounceDelayParam;
  std::shared_ptr<ModuleParamDouble> m_bounceAmplitudeParam;
  std::shared_ptr<ModuleParamVector<double>> m_inputVectorParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_initialWaveParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_forwardWaveParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> m_backwardWaveParam;
  std::shared_ptr<ModuleParamInt> m_waveLengthParam;
  std::shared_ptr<ModuleParamInt> m_waveSourceParam;
  std::shared_ptr<ModuleParamString> m_deviceParam;
  std::shared_ptr<ModuleParamInt> m_awgIndexParam;
  std::shared_ptr<ModuleParamInt> m_waveIndexParam;
  std::shared_ptr<ModuleParamInt> m_firEnableParam;
  std::shared_ptr<ModuleParamVector<double>> m_firCoefficientsParam;
};

}  // namespace impl
}  // namespace quelmar
