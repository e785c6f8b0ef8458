#pragma once
// The zoom FFT module's parameter table and the checks that keep every value it
// accepts usable by the calculators.
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamRegistry;
class ModuleParamString;

/// Declares the ten parameters in their table order. Every member and reaction belongs
/// to the module's worker thread (the framework applies queued sets there).
class ZoomFFTParams {
 public:
  explicit ZoomFFTParams(ModuleParamRegistry& registry);
  virtual ~ZoomFFTParams();
  ZoomFFTParams(const ZoomFFTParams&) = delete;
  ZoomFFTParams& operator=(const ZoomFFTParams&) = delete;

  // Members bound to parameters (worker thread).
  std::string device;        // "device"
  uint64_t bit = 15;         // "bit", limited to 4 ... 24
  uint64_t mode = 0;         // "mode": a value above 4 is refused and the previous kept
  uint64_t loopcount = 1;    // "loopcount"
  bool endless = false;      // "endless"
  bool absolute = false;     // "absolute"
  double overlap = 0.0;      // "overlap", limited to 0 ... 0.99
  double settlingTime = 0.0; // "settling/time"
  double settlingTc = 0.0;   // "settling/tc"
  uint32_t window = 1;       // "window": a value that is no window kind is refused and the previous kept

  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamInt> bitParam;
  std::shared_ptr<ModuleParamDouble> overlapParam;
  std::shared_ptr<ModuleParamInt> modeParam;
  std::shared_ptr<ModuleParamInt> loopcountParam;
  std::shared_ptr<ModuleParamInt> endlessParam;
  std::shared_ptr<ModuleParamInt> absoluteParam;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam;
  std::shared_ptr<ModuleParamDouble> settlingTcParam;
  std::shared_ptr<ModuleParamInt> windowParam;

 protected:
  /// Restarts a running measurement.
  virtual void restartIfRunning() = 0;
  /// The device changed to the (non-empty) id in device: read its time base.
  virtual void readTimeBase() = 0;

 private:
  void onChangeDevice();
  void onChangeMode();
  void onChangeWindow();
  /// Puts the stored value of param back to previous (under the parameter mutex).
  void keepPrevious(ModuleParamInt& param, int64_t previous);

  ModuleParamRegistry& m_registry;
};

}  // namespace quelmar
