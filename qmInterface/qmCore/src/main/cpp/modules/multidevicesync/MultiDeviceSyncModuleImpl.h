#pragma once
// The multi-device sync module's implementation: the claim of a device group on the data
// server, the run states, the keep-alive, the mirror of a group held by another session,
// and the factory that picks the family's strategy.
#include "CoreBaseImpl.h"
#include "MultiDeviceSyncStrategyBase.h"
#include "Placeholders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleParamInt;
class ModuleParamString;

namespace impl {

/// Threads: everything runs on the module's worker thread (callbacks when handleRequests
/// applies the queued sets); setStatus holds the parameter mutex while it publishes.
class MultiDeviceSyncModuleImpl : public CoreBaseImpl {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  MultiDeviceSyncModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                            const std::string& directory, const std::string& sessionName);
  ~MultiDeviceSyncModuleImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override { return 0.0; }
  void resetState() override {}

  // --- Services of the strategies (MultiDeviceSyncMessages.cpp) ---
  void postMessage(const std::string& text);
  void appendMessage(const std::string& text);
  bool checkTimestamps(double tolerance);

  // --- Factory (MultiDeviceSyncStrategyFactory.cpp) ---
  /// True when strategy holds a new strategy for the group; false after posting why not.
  bool createStrategy();

  /// Publishes v in the parameter "status" and the group's STATUS node.
  void setStatus(int64_t v);

  /// Sleeps up to milliseconds in short slices; false when the worker is asked to stop.
  bool pauseUnlessStopped(int milliseconds);
  bool stopRequested();

  // Shared with the strategies (through MultiDeviceSyncStrategyBase's accessors).
  CoreConnection& moduleConnection() { return connection(); }
  int runState = MDS_IDLE;
  std::unique_ptr<MultiDeviceSyncStrategyBase> strategy;
  std::vector<std::string> deviceIds;
  uint64_t stepCounter = 0;
  bool start = false;
  PlaceholderList groupSubstitution;
  std::string devices;
  int deviceFamily = 0;
  std::vector<int> deviceFamilies;
  double timebase = 1.0;
  uint16_t monitorCounter = 0;
  uint16_t keepAliveCounter = 0;
  int64_t lastTimestamp = 0;
  bool phaseSync = false;
  std::vector<PlaceholderList> deviceSubstitutions;
  std::vector<MdsDeviceScratch> deviceScratch;

 private:
  // --- Parameters (MultiDeviceSyncModuleImpl.cpp) ---
  void declareParameters();
  void onGroupChanged();
  void onDevicesChanged();

  // --- Loop (MultiDeviceSyncRun.cpp) ---
  void runTurn();
  void claimGroupAndStart();
  /// Mirrors a group another session holds; pauses 2 s.
  void mirrorHeldGroup();
  /// recover with STATUS 1 or 2: regains the group without synchronising again.
  void regainGroup(int64_t groupStatus);
  /// Writes KEEPALIVE 1 and waits (bounded) for LOCKED; false after posting the failure.
  bool claimGroup();
  /// Ends a run as the user's stop does: message cleared, status 0, stop, LOCKED 0.
  void endRunByUser();
  void releaseGroup();
  std::string groupPath(const std::string& node) const;
  void setStartParam(int64_t value);

  std::shared_ptr<ModuleParamInt> m_groupParam;
  std::shared_ptr<ModuleParamString> m_devicesParam;
  std::shared_ptr<ModuleParamInt> m_startParam;
  std::shared_ptr<ModuleParamInt> m_statusParam;
  std::shared_ptr<ModuleParamString> m_messageParam;
  std::shared_ptr<ModuleParamInt> m_recoverParam;
  std::shared_ptr<ModuleParamInt> m_phaseSyncParam;
  /// The group of the current run (groupSubstitution as the last idle turn found it).
  PlaceholderList m_activeGroup;
  /// The last claim timed out: its message is kept until the next start.
  bool m_claimRefused = false;
};

}  // namespace impl
}  // namespace quelmar
