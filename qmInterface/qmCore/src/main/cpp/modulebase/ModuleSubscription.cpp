/*
 * Builds and updates the entries of subscribed nodes. A signal's mode is a bit set in which the
 * requester's bit is added or removed, and each entry's summary of sigInfo items and flags is
 * recomputed from the signals still held.
 */
#include "ModuleSubscription.h"

#include <boost/algorithm/string/predicate.hpp>

namespace quelmar {

namespace {

// For "/dev123/demods/0" the leading slashes are skipped and the first component is "dev123". A
// path made only of slashes, or one whose first component does not start with "dev", gives an
// empty id.
std::string deviceIdOf(const std::string& path) {
  const std::size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return std::string();
  const std::size_t end = path.find('/', begin);
  std::string first = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return boost::algorithm::istarts_with(first, "dev") ? first : std::string();
}

// Any mode other than SUBSCRIBE_MODULE counts as the user's.
uint32_t modeBit(uint8_t requestedMode) {
  return requestedMode == SUBSCRIBE_MODULE ? kSignalHeldByModule : kSignalHeldByUser;
}

}  // namespace

SubscribedNodeEntry initSubscribedNodeEntry(const std::string& path) {
  SubscribedNodeEntry entry;
  entry.signals.max_load_factor(1.0f);
  entry.path = path;
  entry.deviceId = deviceIdOf(path);
  return entry;
}

AddSignalResult addSignalToNodeEntry(SubscribedNodeEntry& entry, const std::string& signalName, uint8_t mode) {
  auto found = entry.signals.find(signalName);
  if (found == entry.signals.end()) {
    SignalSubscription fresh;
    fresh.name = signalName;
    found = entry.signals.emplace(signalName, std::move(fresh)).first;
  }
  SignalSubscription& signal = found->second;
  // Setting a bit that is already held leaves the mode as it was. A user request on mode 2 gives 3
  // with changed true, and a repeat of it gives changed false.
  const uint32_t next = signal.mode | modeBit(mode);
  const bool changed = next != signal.mode;
  signal.mode = next;
  return {changed, &signal};
}

uint32_t releasedSignalMode(uint32_t current, uint8_t requestedMode) {
  // The mask also clears any bit outside the two known ones, so releasing the user's half of 3
  // leaves 2.
  return current & ~modeBit(requestedMode) & (kSignalHeldByUser | kSignalHeldByModule);
}

void rebuildNodeEntrySummary(SubscribedNodeEntry& entry) {
  entry.sigInfos.clear();
  entry.hasModuleSignal = false;
  entry.hasUserSignal = false;
  for (auto& item : entry.signals) {
    const SignalSubscription& signal = item.second;
    if (signal.mode == 0) continue;
    if (signal.sigInfo) signal.sigInfo->addTo(entry.sigInfos);
    if ((signal.mode & kSignalHeldByModule) != 0) entry.hasModuleSignal = true;
    if ((signal.mode & kSignalHeldByUser) != 0) entry.hasUserSignal = true;
  }
}

bool hasActiveSignal(const SubscribedNodeEntry& entry) {
  for (const auto& item : entry.signals) {
    if (item.second.mode != 0) return true;
  }
  return false;
}

}  // namespace quelmar
