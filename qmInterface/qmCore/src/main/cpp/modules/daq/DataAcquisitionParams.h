#pragma once
// The data acquisition module's 44 parameters and the rules by which a change keeps the
// buffer size, buffer count, duration, delay, refresh rate, grid columns and spectrum
// settings consistent.
#include "ModuleInputFlags.h"
#include "ModuleTriggerParams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamRegistry;
class ModuleParamString;

/// Module name, the prefix of every parameter path.
inline constexpr const char* kDataAcquisitionModuleName = "dataAcquisitionModule";
/// Seconds of the input buffers kept free of the recorded segment.
constexpr double kDataAcquisitionBufferMargin = 0.1;

/// Declares the parameters in their table order. Members and reactions belong to the
/// module's worker thread (the framework applies queued sets there). onChangeDevice
/// throws QMAPIException for a device text without a device id; the framework reports
/// it to the caller of the set.
class DataAcquisitionParams : public ModuleTriggerParams {
 public:
  DataAcquisitionParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength);
  ~DataAcquisitionParams() override;
  DataAcquisitionParams(const DataAcquisitionParams&) = delete;
  DataAcquisitionParams& operator=(const DataAcquisitionParams&) = delete;

  double bufferSize = 1.0;                                  // seconds of one buffer period
  const double bufferMargin = kDataAcquisitionBufferMargin;  // never changed
  double refreshRate = 5.0;                                 // "refreshrate", Hz
  int64_t bufferCount = 2;                                  // buffer periods kept per input node
  bool sampleSpacingKnown = false;                          // sampleSpacing is valid
  uint64_t sampleSpacing = 0;  // ticks between the samples of the fastest input (exact grid mode)
  uint32_t flags = kInputFlagDetectLoss;  // "flags": loss is always detected
  int32_t deviceFamily = 1;    // DeviceFamily_enum code of device
  double timeBase = 0.0;       // seconds per device tick; 0 until a device is set
  bool forceTrigger = false;   // "forcetrigger"
  bool awgControl = false;
  bool preview = false;
  bool fftAbsolute = false;
  int32_t fftWindow = 1;  // copy of "fft/window"
  bool spectrumEnable = false;
  double frequencySpan = 13000.0;  // Hz
  bool autoBandwidth = false;
  bool overlapped = true;
  bool waterfall = false;
  bool overwrite = false;
  bool enable = false;
  bool endless = false;  // copied into settings
  std::string device;

  std::shared_ptr<ModuleParamInt> enableParam;
  std::shared_ptr<ModuleParamDouble> bufferSizeParam;
  std::shared_ptr<ModuleParamInt> bufferCountParam;
  std::shared_ptr<ModuleParamDouble> refreshRateParam;
  std::shared_ptr<ModuleParamInt> flagsParam;
  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamInt> clearHistoryParam;
  std::shared_ptr<ModuleParamInt> historyLengthParam;
  std::shared_ptr<ModuleParamInt> endlessParam;
  std::shared_ptr<ModuleParamInt> triggeredParam;
  std::shared_ptr<ModuleParamInt> forceTriggerParam;
  std::shared_ptr<ModuleParamInt> awgControlParam;
  std::shared_ptr<ModuleParamInt> previewParam;
  std::shared_ptr<ModuleParamInt> fftAbsoluteParam;
  std::shared_ptr<ModuleParamInt> fftWindowParam;
  std::shared_ptr<ModuleParamInt> spectrumEnableParam;
  std::shared_ptr<ModuleParamDouble> frequencySpanParam;
  std::shared_ptr<ModuleParamInt> autoBandwidthParam;
  std::shared_ptr<ModuleParamInt> overlappedParam;
  std::shared_ptr<ModuleParamInt> gridModeParam;
  std::shared_ptr<ModuleParamInt> gridColsParam;
  std::shared_ptr<ModuleParamInt> gridRowsParam;
  std::shared_ptr<ModuleParamInt> gridRepetitionsParam;
  std::shared_ptr<ModuleParamInt> gridRowRepetitionParam;
  std::shared_ptr<ModuleParamInt> gridDirectionParam;
  std::shared_ptr<ModuleParamInt> gridWaterfallParam;
  std::shared_ptr<ModuleParamInt> gridOverwriteParam;

  /// Fits buffer size, buffer count, delay and duration to each other (reaction of
  /// "duration" and "refreshrate"; the exact-mode refit runs it too).
  void adjustBufferSize();
  /// Raises the duration to one tick per grid column when it is shorter.
  void checkDuration();
  /// Keeps delay and duration within what the input buffers hold.
  void limitToBufferCapacity();

 protected:
  // What the reactions need of the module; the tests count the calls.
  /// Restarts a running measurement.
  virtual void restartIfRunning() = 0;
  /// "enable": the module's finished flag.
  virtual void setFinishedFlag(bool finished) = 0;
  /// Reads family and time base of the (non-empty, well-formed) device into the members.
  virtual void readDevice() = 0;
  /// Writes matching filter time constants to the subscribed demodulators.
  virtual void applyAutoBandwidth() = 0;
  /// bufferCount changed: the input buffers and the ring follow.
  virtual void applyBufferCount() = 0;
  /// bufferSize changed: the current period ends accordingly.
  virtual void bufferPeriodChanged() = 0;
  /// The continuous frame clock starts again at the next step.
  virtual void restartFrameClock() = 0;
  /// "forcetrigger" asked for one trigger.
  virtual void requestForcedTrigger() = 0;

 private:
  void declareParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength);
  void declareSpectrumParams(ModuleParamRegistry& registry);
  void declareTriggerParams(ModuleParamRegistry& registry);
  void declareGridParams(ModuleParamRegistry& registry);

  void onChangeEnable();
  void onChangeFlags();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeFftWindow();
  void onChangeSpectrumEnable();
  void onChangeFrequencySpan();
  void onChangeAutoBandwidth();
  void onChangeHysteresis();
  void onChangeGridMode();
  void onChangeGridCols();
  void onChangeGridRowRepetition();
  void onChangeGridDirection();
};

}  // namespace quelmar
