#pragma once
// The table of device nodes a module has subscribed on its own connection: per node
// the signals asked for, who asked (the user through the API, the module kind's own
// code, or both) and what the module kind attached to each signal.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelmar {

/// Who asks for a subscription (passed as uint8_t).
enum ModuleSubscriptionMode : uint8_t {
  SUBSCRIBE_USER = 0,    ///< a request that came through the API
  SUBSCRIBE_MODULE = 1,  ///< made by the module kind's own code
};

/// Bits of SignalSubscription::mode: 0 none, 1 user, 2 module, 3 both.
constexpr uint32_t kSignalHeldByUser = 1;
constexpr uint32_t kSignalHeldByModule = 2;

/// Base of the module kinds' per-signal information; owned by the signal's entry.
class ModuleSigInfo {
 public:
  virtual ~ModuleSigInfo() = default;
  /// Adds the object's items to a node entry's summary.
  virtual void addTo(std::vector<void*>& sigInfos) = 0;
};

struct SignalSubscription {
  uint32_t mode = 0;
  std::string name;
  std::shared_ptr<ModuleSigInfo> sigInfo;
};

/// One subscribed device node. Touched only on the module's worker thread.
struct SubscribedNodeEntry {
  /// Items of the active signals' sigInfo objects; rebuilt after each change.
  std::vector<void*> sigInfos;
  bool hasModuleSignal = false;
  bool hasUserSignal = false;
  /// The node path, lower-cased.
  std::string path;
  /// The first path component when it starts with "dev" (any case), else empty.
  std::string deviceId;
  /// Free for the module kinds; zero at creation.
  uint8_t extraByte = 0;
  uint64_t extraValue = 0;
  /// Signal name ("" for a path without signal) -> subscription.
  std::unordered_map<std::string, SignalSubscription> signals;
};

/// Lower-cased node path -> entry.
using SubscribedNodeMap = std::unordered_map<std::string, SubscribedNodeEntry>;

/// What a module kind answers when a signal is offered to it.
struct SubscribeSignalResult {
  bool accepted = true;
  std::shared_ptr<ModuleSigInfo> info;
};

/// A fresh entry for the node path: no signal, both flags clear, the device id taken
/// from the path.
SubscribedNodeEntry initSubscribedNodeEntry(const std::string& path);

/// Finds or adds the signal (mode 0) and combines its mode with the requested one
/// (SUBSCRIBE_USER or SUBSCRIBE_MODULE); changed tells whether the mode changed.
struct AddSignalResult {
  bool changed;
  SignalSubscription* signal;
};
AddSignalResult addSignalToNodeEntry(SubscribedNodeEntry& entry, const std::string& signalName, uint8_t mode);

/// The mode a signal keeps after the requester's half is released.
uint32_t releasedSignalMode(uint32_t current, uint8_t requestedMode);

/// Rebuilds sigInfos and both flags from the signals whose mode is not 0.
void rebuildNodeEntrySummary(SubscribedNodeEntry& entry);

/// True when some signal of the entry is still held.
bool hasActiveSignal(const SubscribedNodeEntry& entry);

}  // namespace quelmar
