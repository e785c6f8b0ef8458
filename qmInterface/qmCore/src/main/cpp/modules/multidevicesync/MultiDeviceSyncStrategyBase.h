#pragma once
// What a synchronisation strategy of one device family sees of the multi-device sync
// module: the module's connection, the device list, the shared counters and the
// message services. Strategies reach the module only through these accessors, so a
// strategy's sources need not see the module's implementation.
#include "Placeholders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class CoreConnection;

namespace impl {

class MultiDeviceSyncModuleImpl;

/// Run states of the module; runStep returns the next one.
enum MdsRunState : int { MDS_IDLE = 0, MDS_SYNCING = 1, MDS_FAILED = 2, MDS_MONITORING = 3 };

/// Per-device working values of the VRZ and TORVA strategies; zeroed whenever the
/// device list changes.
struct MdsDeviceScratch {
  int32_t measuredDelay = 0;
};

/// Threads: every operation runs on the module's worker thread; strategies take no lock.
class MultiDeviceSyncStrategyBase {
 public:
  /// module owns the strategy and outlives it.
  explicit MultiDeviceSyncStrategyBase(MultiDeviceSyncModuleImpl* module) : m_module(module) {}
  MultiDeviceSyncStrategyBase(const MultiDeviceSyncStrategyBase&) = delete;
  MultiDeviceSyncStrategyBase& operator=(const MultiDeviceSyncStrategyBase&) = delete;
  virtual ~MultiDeviceSyncStrategyBase() = default;

  /// One step of the synchronisation; the module's next run state (an MdsRunState).
  virtual int runStep() = 0;
  /// Whether the group is still synchronised (called while monitoring).
  virtual bool checkSync() = 0;
  /// End of a run: a failure or the user's stop.
  virtual void stop() = 0;
  /// Once after a fresh claim of the group, before the first runStep.
  virtual void prepare() {}
  /// Resets the oscillator phases of the group.
  virtual void syncPhases() = 0;

 protected:
  MultiDeviceSyncModuleImpl* module() const { return m_module; }

  // --- Module state shared with the strategies (MultiDeviceSyncStrategyBase.cpp) ---
  CoreConnection& connection();
  /// One record per device, filling "$device$"; element 0 is the group's reference.
  std::vector<PlaceholderList>& deviceSubstitutions();
  /// At least two while a run lasts: the factory accepts no smaller group, and the module
  /// ends a run before its device list changes.
  std::size_t deviceCount();
  /// The id of device i (its "$device$" value).
  std::string deviceId(std::size_t i);
  /// pathTemplate with "$device$" filled for device i.
  std::string devicePath(std::size_t i, const std::string& pathTemplate);
  /// One record per element of deviceSubstitutions.
  std::vector<MdsDeviceScratch>& deviceScratch();
  /// The family code of each device the factory read.
  const std::vector<int>& deviceFamilies();
  int deviceFamily();
  /// Seconds per timestamp tick of the first device.
  double timebase();
  uint64_t& stepCounter();
  /// Loop turns since the last checkSync; a strategy that completes sets it above 20.
  uint16_t& monitorCounter();
  /// Largest device timestamp seen (LQ).
  int64_t& lastTimestamp();

  // --- Module services ---
  /// Logs text at debug severity and replaces the parameter "message" with it.
  void postMessage(const std::string& text);
  /// Logs text at debug severity and appends it to "message" (nothing in between).
  void appendMessage(const std::string& text);
  /// Whether neighbouring devices' "status/time" agree within tolerance seconds; posts
  /// the mismatch or the failed read otherwise.
  bool checkTimestamps(double tolerance);
  /// Sleeps up to milliseconds; false (early) when the module's worker is asked to stop,
  /// so that a strategy pausing inside one call does not hold up the module's end.
  bool pause(int milliseconds);
  /// Whether the module's worker is asked to stop.
  bool stopRequested();

 private:
  MultiDeviceSyncModuleImpl* m_module;
};

}  // namespace impl
}  // namespace quelmar
