#pragma once
// The recorder's parameter table and the rules that keep buffer, delay and duration
// consistent and resolve the trigger source into the one TriggerSettings record that
// the module's triggers read.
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

/// Largest grid the recorder records: the data acquisition module's limits.
constexpr int64_t kRecorderMaxGridRows = 16381;
constexpr int64_t kRecorderMaxGridCols = 8388608;
/// Seconds of every buffer period kept free of the recorded segment.
constexpr double kRecorderBufferMargin = 0.1;

/// Declares the 36 parameters in their table order. Every member and every reaction
/// belongs to the module's worker thread (the framework applies queued sets there);
/// API threads reach only what the module mirrors into atomics. The reactions throw
/// QMAPIException for an unusable trigger source; the framework reports it to the
/// caller of the set.
class RecorderParams : public ModuleTriggerParams {
 public:
  /// duration and flags are the factory's arguments: the buffer is max(1 s, duration).
  RecorderParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength, double duration,
                 uint32_t flags);
  ~RecorderParams() override;
  RecorderParams(const RecorderParams&) = delete;
  RecorderParams& operator=(const RecorderParams&) = delete;

  /// The seconds per device tick, or 0 while no device is set: nothing that needs ticks
  /// can run then.
  double deviceTimeBase = 0.0;
  uint32_t deviceFamily = 1;  // DeviceFamily_enum code of the device

  // Members bound to parameters (worker thread).
  double bufferSize = 1.0;  // "buffersize", seconds of one buffer period
  uint32_t flags = 0;       // "flags": kInputFlag* bits
  std::string device;       // "device"
  bool endless = false;     // "endless"
  bool awgControl = false;  // "awgcontrol": grid row from the trigger field's upper bits

  std::shared_ptr<ModuleParamDouble> bufferSizeParam;
  std::shared_ptr<ModuleParamInt> flagsParam;
  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamInt> clearHistoryParam;
  std::shared_ptr<ModuleParamInt> historyLengthParam;
  std::shared_ptr<ModuleParamInt> endlessParam;
  std::shared_ptr<ModuleParamInt> triggeredParam;
  std::shared_ptr<ModuleParamInt> forceTriggerParam;
  std::shared_ptr<ModuleParamInt> awgControlParam;
  std::shared_ptr<ModuleParamString> pathParam;
  std::shared_ptr<ModuleParamInt> sourceParam;
  std::shared_ptr<ModuleParamInt> hwTrigSourceParam;
  std::shared_ptr<ModuleParamInt> retriggerParam;
  std::shared_ptr<ModuleParamInt> gridModeParam;
  std::shared_ptr<ModuleParamInt> gridOperationParam;
  std::shared_ptr<ModuleParamInt> gridColsParam;
  std::shared_ptr<ModuleParamInt> gridRowsParam;
  std::shared_ptr<ModuleParamInt> gridRepetitionsParam;
  std::shared_ptr<ModuleParamInt> gridDirectionParam;

  /// Resolves the trigger source into settings (nodePath, signalIndex, hwTriggerIndex),
  /// then lets the module drop its pending trigger events.
  void applyTriggerSettings();
  /// The resolution alone; throws QMAPIException for a relative "0/triggernode", for a
  /// relative "0/path" without a device and for a signal the trigger tables lack.
  void transferTriggerNodeSettings();

 protected:
  // What the reactions need of the module; tests count the calls.
  /// Restarts a running measurement (trigger source or type changed).
  virtual void restartIfRunning() = 0;
  /// Reads the family and time base of the (non-empty) device into the members.
  virtual void readDevice() = 0;
  /// The buffer period changed to bufferSize: the current period ends accordingly.
  virtual void bufferPeriodChanged() = 0;
  /// The trigger settings changed: pending trigger events no longer apply.
  virtual void dropPendingTriggerEvents() = 0;
  /// "forcetrigger" asked for one trigger.
  virtual void requestForcedTrigger() = 0;

 private:
  void declareParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength);
  void declareTriggerParams(ModuleParamRegistry& registry);
  void declareGridParams(ModuleParamRegistry& registry);

  void adjustBufferAndDuration();
  void fitBufferToDuration();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeTriggerSource();
  void onChangeTriggerType();
  void onChangeHysteresis();
  void onChangeGridMode();
  void onChangeGridOperation();
  void onChangeGridDirection();
  void onChangeGridCols();
  void onChangeGridRows();
  void onChangeGridRepetitions();
  void clearHistoryAndRestart();

  bool& m_clearHistoryRequest;  // the framework's clear-history flag
  /// The buffer size the period timing follows; tells a change of "buffersize" (whose
  /// binding has written bufferSize already) from a change of "0/duration".
  double m_bufferInForce = 1.0;
};

}  // namespace quelmar
