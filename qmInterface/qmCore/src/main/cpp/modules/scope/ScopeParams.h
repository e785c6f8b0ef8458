#pragma once
// The scope module's parameter table and the checks that keep the mode, the resampling
// mode and the FFT window to the values the processors know.
#include "ScopeSettings.h"

#include <cstdint>
#include <memory>

namespace quelmar {

class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamRegistry;

namespace impl {

/// Whether the values name a mode, a resampling mode, a window kind (0-3, 16-18).
bool isScopeMode(int64_t value);
bool isScopeResamplingMode(int64_t value);
bool isScopeFFTWindow(int64_t value);

/// Declares the 13 parameters in their table order. Every member and reaction belongs to
/// the module's worker thread (the framework applies queued sets there). A value the
/// checks refuse is put back silently: the parameter keeps its previous value.
class ScopeParams {
 public:
  explicit ScopeParams(ModuleParamRegistry& registry);
  virtual ~ScopeParams();
  ScopeParams(const ScopeParams&) = delete;
  ScopeParams& operator=(const ScopeParams&) = delete;

  ScopeSettings settings;

  std::shared_ptr<ModuleParamInt> historyLengthParam;
  std::shared_ptr<ModuleParamInt> clearHistoryParam;
  std::shared_ptr<ModuleParamInt> recordsParam;
  std::shared_ptr<ModuleParamInt> errorParam;
  std::shared_ptr<ModuleParamDouble> externalScalingParam;
  std::shared_ptr<ModuleParamInt> modeParam;
  std::shared_ptr<ModuleParamInt> lastReplaceParam;
  std::shared_ptr<ModuleParamInt> averagerWeightParam;
  std::shared_ptr<ModuleParamInt> averagerRestartParam;
  std::shared_ptr<ModuleParamInt> resamplingModeParam;
  std::shared_ptr<ModuleParamInt> fftWindowParam;
  std::shared_ptr<ModuleParamInt> fftPowerParam;
  std::shared_ptr<ModuleParamInt> fftSpectralDensityParam;

 protected:
  /// Restarts a running measurement (a setting of the processing changed).
  virtual void restartIfRunning() = 0;

 private:
  void onChangeClearHistory();
  void takeChecked(ModuleParamInt& param, uint32_t& field, bool (*accepted)(int64_t));
};

}  // namespace impl
}  // namespace quelmar
