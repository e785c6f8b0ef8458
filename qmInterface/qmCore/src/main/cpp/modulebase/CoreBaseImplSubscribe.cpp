// The worker side of module subscriptions: the connection subscriptions and the
// table of subscribed device nodes with their signals.
#include "CoreBaseImpl.h"

#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMLog.h"

namespace quelmar {
namespace impl {

namespace {
// listNodes flags: absolute paths, and only the nodes subscribed on this connection.
constexpr uint32_t kListAbsolute = 0x02;
constexpr uint32_t kListSubscribedOnly = 0x20;
}  // namespace

void CoreBaseImpl::doSubscribe(const std::string& path, uint8_t mode) {
  onSubscribe(path, mode);
  QM_LOG(logging::debug) << "Module: subscribed to " << path;
  const PathSignalPair pair(lowerCasePath(path));
  m_connection.subscribe(pair.path);
  std::vector<std::string> nodes = m_connection.listNodes(pair.path, kListAbsolute | kListSubscribedOnly);
  bool changed = false;
  for (std::string& node : nodes) {
    node = lowerCasePath(std::move(node));
    auto found = m_subscribedNodes.find(node);
    if (found == m_subscribedNodes.end()) {
      found = m_subscribedNodes.emplace(node, initSubscribedNodeEntry(node)).first;
      changed = true;
    }
    SubscribedNodeEntry& entry = found->second;
    // The whole selection, operations included: a module tells "x" from "x.avg" (each
    // its own output) only when both reach it, and keeps them as two signals.
    SubscribeSignalResult offered = subscribeSignal(PathSignalPair(node, pair.selection), mode);
    if (!offered.accepted) {
      QM_LOG(logging::warning) << "Subscription to " << pair.fullName() << " rejected by the module.";
      continue;
    }
    const AddSignalResult added = addSignalToNodeEntry(entry, pair.selection, mode);
    if (added.changed) {
      changed = true;
      added.signal->sigInfo = offered.info;
    }
    rebuildNodeEntrySummary(entry);
  }
  if (changed && !m_finished.load()) resetState();
}

void CoreBaseImpl::doUnsubscribe(const std::string& path, uint8_t mode) {
  QM_LOG(logging::debug) << "Module: unsubscribed to " << path;
  const PathSignalPair pair(lowerCasePath(path));
  if (pair.fullName() == "*") {
    m_connection.unsubscribe(pair.path);
    m_subscribedNodes.clear();
    std::shared_ptr<ModuleSigInfo> none;
    unsubscribeSignal(pair, none, mode);
    restartAfterSubscriptionChange();
    return;
  }
  std::vector<std::string> nodes = m_connection.listNodes(pair.path, kListAbsolute);
  bool changed = false;
  for (std::string& node : nodes) {
    node = lowerCasePath(std::move(node));
    const auto found = m_subscribedNodes.find(node);
    if (found == m_subscribedNodes.end()) continue;
    SubscribedNodeEntry& entry = found->second;
    std::shared_ptr<ModuleSigInfo> removedInfo;
    const auto signal = entry.signals.find(pair.selection);
    if (signal != entry.signals.end()) {
      removedInfo = signal->second.sigInfo;
      const uint32_t next = releasedSignalMode(signal->second.mode, mode);
      if (next != signal->second.mode) {
        signal->second.mode = next;
        unsubscribeSignal(PathSignalPair(node, pair.selection), signal->second.sigInfo, mode);
      }
    }
    if (hasActiveSignal(entry)) {
      rebuildNodeEntrySummary(entry);
    } else {
      if (mode == SUBSCRIBE_USER) unsubscribeSignal(PathSignalPair(node), removedInfo, SUBSCRIBE_USER);
      m_connection.unsubscribe(node);
      m_subscribedNodes.erase(found);
    }
    changed = true;
  }
  if (changed) restartAfterSubscriptionChange();
}

}  // namespace impl
}  // namespace quelmar
