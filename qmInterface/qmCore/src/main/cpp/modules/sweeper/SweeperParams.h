#pragma once
// The sweeper's parameters under "sweep/": the members they are bound to, the device
// limits their rules respect, and the rules that run when one of them changes.
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace quelmar {

class ModuleParamRegistry;

/// Bit of AWG trigger 0 in the samples' trigger word; trigger N is this bit shifted by N.
constexpr uint32_t kFirstAwgTriggerBit = 1024;

/// Members and on-change actions of the sweeper's 27 parameters. Everything here runs
/// on the module's worker thread (the API only queues sets), so nothing is locked; the
/// parameter objects guard their own stored values. The module implementation derives
/// from it and supplies the two hooks.
class SweeperParams {
 public:
  /// Declares the parameters in the registry, in table order. clearHistory and
  /// historyLength are the module base's history members; both must outlive this object.
  SweeperParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength);
  SweeperParams(const SweeperParams&) = delete;
  SweeperParams& operator=(const SweeperParams&) = delete;
  virtual ~SweeperParams();

  // On-change actions (also called by tests).
  void onChangeDevice();
  void onChangeGridNode();
  void onChangeStart();
  void onChangeStop();
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();
  void onChangeXMapping();
  void onChangeOrder();
  void onChangeBandwidth();

  // Parameter-bound members.
  std::string device;
  std::string gridNode = "oscs/0/freq";  ///< always without a leading "/devN/"
  double start = 1000;
  double stop = 1e6;
  unsigned long loopCount = 1;
  bool endless = false;
  unsigned long sampleCount = 100;
  double settlingTime = 0;
  double settlingTc = 5;
  double settlingInaccuracy = 0.01;
  bool logMapping = false;
  bool phaseUnwrap = false;
  unsigned long scan = 0;
  uint64_t order = 0;  ///< 0: the devices' own order
  double bandwidth = 100;
  double maxBandwidth = 1.25e6;
  bool bandwidthOverlap = false;
  double omegaSuppression = 60;
  double averagingTc = 5;
  unsigned long averagingSamples = 1;
  double averagingTime = 0.001;
  int32_t bandwidthControl = 2;
  bool sincFilter = false;
  bool awgControl = false;

  // Set by the grid-node rule.
  bool awgTriggerSweep = false;
  uint32_t triggerMask = kFirstAwgTriggerBit;
  bool gridIsOscFrequency = true;
  bool fastMode = false;

  // Limits of the devices of the sweep (set with the device list).
  double minFrequency = 0;
  double maxFrequency = 1e8;
  bool negativeFrequencies = false;
  double minTimeConstant = 0;

  // Parameter handles, in table order.
  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamString> gridNodeParam;
  std::shared_ptr<ModuleParamDouble> startParam;
  std::shared_ptr<ModuleParamDouble> stopParam;
  std::shared_ptr<ModuleParamInt> loopCountParam;
  std::shared_ptr<ModuleParamInt> endlessParam;
  std::shared_ptr<ModuleParamInt> sampleCountParam;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam;
  std::shared_ptr<ModuleParamDouble> settlingTcParam;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam;
  std::shared_ptr<ModuleParamInt> xMappingParam;
  std::shared_ptr<ModuleParamInt> phaseUnwrapParam;
  std::shared_ptr<ModuleParamInt> scanParam;
  std::shared_ptr<ModuleParamInt> orderParam;
  std::shared_ptr<ModuleParamDouble> bandwidthParam;
  std::shared_ptr<ModuleParamDouble> maxBandwidthParam;
  std::shared_ptr<ModuleParamInt> bandwidthOverlapParam;
  std::shared_ptr<ModuleParamDouble> omegaSuppressionParam;
  std::shared_ptr<ModuleParamDouble> averagingTcParam;
  std::shared_ptr<ModuleParamInt> averagingSamplesParam;
  std::shared_ptr<ModuleParamDouble> averagingTimeParam;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam;
  std::shared_ptr<ModuleParamInt> sincFilterParam;
  std::shared_ptr<ModuleParamInt> clearHistoryParam;
  std::shared_ptr<ModuleParamInt> historyLengthParam;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam;
  std::shared_ptr<ModuleParamInt> awgControlParam;

 protected:
  /// Restarts a running sweep from the new values (nothing when finished).
  virtual void restartIfRunning() = 0;
  /// Rebuilds the device list from `device` and reads the devices' limits.
  virtual void rebuildDeviceList() = 0;

 private:
  void declareParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength);
  void limitToFrequencyRange(double& value, std::shared_ptr<ModuleParamDouble>& param, const char* what);
  void applyStartStopRules(bool startChanged);
  void forceLinearMapping();
  void forceFixedBandwidth();
  void forceMinimalBandwidth();

  const std::string m_moduleName;
};

}  // namespace quelmar
