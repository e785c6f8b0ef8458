#pragma once
// The impedance module's implementation: the user compensation of an impedance
// analyser, measured step by step with an embedded sweeper, written to the device and
// kept in files. Its worker pass is in ImpedanceRunLoop.cpp, its parameters in
// ImpedanceParams.cpp.
#include "CalibRange.h"
#include "CompensationSettings.h"
#include "CoreBaseImpl.h"
#include "ImpedanceCalibration.h"
#include "ImpedanceStatus.h"
#include "ImpedanceStepRules.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class SweeperModule;

namespace impl {

/// (resistance in ohm, capacitance in F) of one calibration standard.
using ImpedanceLoad = std::pair<double, double>;

/// Standards of the loads 1 to 3 in an internal calibration: the capacitance of the
/// instrument's own fixture, also the value the parameters start with.
constexpr double kInternalLoadCapacitance = 6.57e-15;
/// Fewest points of a compensation trace: the embedded sweep measures at least two
/// frequencies, and a trace of another length cannot hold it.
constexpr int64_t kImpMinSampleCount = 2;

/// Threads: everything runs on the module's worker thread (queued sets and their
/// reactions included) except the API slots progress (an atomic) and the framework's
/// own API operations.
class ImpedanceModuleImpl : public CoreBaseImpl {
 public:
  /// Connects the module's session and the embedded sweeper's (failures propagate, no
  /// module is made), starts the sweeper's worker and declares the parameters.
  ImpedanceModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                      const std::string& directory, const std::string& sessionName);
  ~ImpedanceModuleImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  /// API thread: the compensation's progress, 0 to 1.
  double progress() override;
  /// A step runs to its end inside one pass, so there is nothing to restart.
  void resetState() override {}

 protected:
  // The device work of the run loop's states; virtual so that tests can stand in for
  // the device and the sweeper.
  /// The pass of INTERNAL_STEP and USER_STEP; sets runState.
  virtual void runCalibrationStepPass();
  /// True when the calibration was sent and the device switched over.
  virtual bool transferCalibrationToDevice();
  /// True when the file was written.
  virtual bool saveUserCompensation();
  /// True when the device received the loaded compensation.
  virtual bool loadUserCompensation();

 private:
  friend struct ImpedanceTestAccess;

  // Parameters and their reactions (ImpedanceParams.cpp).
  void declareParams();
  void onModeChanged();
  void onLoadChanged(std::size_t load);
  void onSweepSettingsChanged();
  void onPrecisionChanged();

  // Run loop (ImpedanceRunLoop.cpp).
  /// Step 4 of a pass: the work of the current state, without the parameter lock.
  void runStateAction();
  /// A failed action: its text as an error message, then the state it ends in.
  void reportActionFailure(const std::string& text, ImpedanceRunState next);
  /// Steps 6 and 7 of a pass; the caller holds the parameter mutex.
  void followUpState();
  void publishStatus();
  void syncDeviceInputs();
  /// The device node of a "/$device$/..." template.
  std::string devicePath(const std::string& pathTemplate) const;

  // Device change (ImpedanceDeviceChange.cpp).
  void onDeviceChanged();
  void updateFrequencyLimits();
  void buildCalibRanges();
  const std::vector<CalibRange>& selectCalibRanges() const;

  // Checks before and during a compensation (ImpedanceLoadChecks.cpp, ImpedanceSettingsCheck.cpp).
  bool checkLoadValues();
  void reportLoadProblem(const std::string& text);
  void snapshotCompensationSettings();
  bool checkCompensationSettings(bool reset);
  void updateAuxInputFlags();

  // Calibration step, trace measurement and validation, range settings, transfer and
  // files.
  void startCompensation();
  bool runCalibrationStep(std::size_t calibStep, const std::atomic<bool>& interrupt);
  bool measureCalibrationTrace(std::size_t calibStep, std::size_t rangeIndex, const CalibRange& range,
                               bool twoTerminal, std::size_t& tracesDone, std::size_t tracesTotal,
                               const std::atomic<bool>& cancel, bool validate);
  void validateTrace(const std::vector<double>& grid, const std::vector<double>& realz,
                     const std::vector<double>& imagz, const std::pair<double, double>& target,
                     const std::vector<uint64_t>& flags, bool twoTerminal, bool checkLimits);
  double applyCalibRange(const CalibRange& range, double targetResistance);
  bool writeCalibrationToServer(const std::vector<uint8_t>& image);
  bool findFreqLimitsMinRange(CalibTraces& calibration, bool twoTerminal);
  double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadValues,
                                   const std::vector<double>& frequencies, double standardLimit) const;

  // Members in the order of their meaning; all worker thread unless noted.
  ImpedanceRunState runState = IDLE;
  /// The range tables, the device constants and the board revision of an LQ device.
  CalibRangeSet calibRanges;
  int deviceFamily = 0;
  double maxFrequency = 1e12;  // Hz
  ImpedanceStatus status;
  bool calibrate = false;
  std::string device;
  /// Bit s set: step s of the current compensation is done; published as "status".
  uint64_t completedSteps = 0;
  /// The mode last applied by onModeChanged (an ImpedanceCalibMode_enum value or any
  /// other number, which needs no step).
  int64_t mode = NONE;
  int64_t step = 0;
  std::array<ImpedanceLoad, 4> loads{{{10.0, 0.0},
                                      {100000.0, kInternalLoadCapacitance},
                                      {1000.0, kInternalLoadCapacitance},
                                      {1000000.0, kInternalLoadCapacitance}}};
  bool todevice = false;
  double freqStart = 0.0;  // Hz
  double freqStop = 0.0;   // Hz
  int64_t sampleCount = 201;
  uint32_t voltageInputSelect = 0;
  uint32_t currentInputSelect = 0;
  bool currentInputIsAux = false;
  bool voltageInputIsAux = false;
  int outputChannel = 0;
  bool voltageInvert = false;
  bool currentInvert = false;
  int64_t vDemodIndex = 2;
  int64_t cDemodIndex = 0;
  int64_t amplitudeIndex = 0;
  int64_t sigoutIndex = 0;
  bool validation = true;
  int64_t deviceImpedanceMode = 0;
  int precision = 0;
  bool highImpedanceLoad = false;
  CompensationSettings compensationSettings;
  CalibTraces calibTraces;
  /// Read by API threads through progress().
  std::atomic<double> traceProgress{0.0};
  float currentRangeUsed = 0.0f;
  float voltageRangeUsed = 0.0f;
  double driveAmplitude = 0.0;
  double outputRange = 1.0;
  /// A device read of syncDeviceInputs failed and was reported; reported again only
  /// after the device answered once more, so a missing device does not flood the log.
  bool deviceAccessFailing = false;

  std::shared_ptr<ModuleParamString> directoryParam;
  std::shared_ptr<ModuleParamInt> calibrateParam;
  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamInt> stepParam;
  std::shared_ptr<ModuleParamInt> modeParam;
  std::shared_ptr<ModuleParamInt> statusParam;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadResistanceParams;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadCapacitanceParams;
  std::shared_ptr<ModuleParamDouble> freqStartParam;
  std::shared_ptr<ModuleParamDouble> freqStopParam;
  std::shared_ptr<ModuleParamInt> sampleCountParam;
  std::shared_ptr<ModuleParamInt> highImpedanceLoadParam;
  std::shared_ptr<ModuleParamInt> expectedStatusParam;
  std::shared_ptr<ModuleParamString> messageParam;
  std::shared_ptr<ModuleParamString> commentParam;
  std::shared_ptr<ModuleParamInt> validationParam;
  std::shared_ptr<ModuleParamInt> precisionParam;
  std::shared_ptr<ModuleParamInt> todeviceParam;
  std::shared_ptr<ModuleParamDouble> progressParam;
  std::shared_ptr<ModuleParamInt> saveParam;
  std::shared_ptr<ModuleParamInt> loadParam;
  std::shared_ptr<ModuleParamString> filenameParam;
  std::shared_ptr<ModuleParamString> pathParam;

  /// Declared last, so it goes first: its worker must not outlive the members above.
  std::unique_ptr<SweeperModule> sweeper;
};

}  // namespace impl
}  // namespace quelmar
