// The subtree get: the session's high-level get where the server has it, otherwise
// one tagged request per node, answered as poll data.
#include "CoreConnection.h"

#include "ConnectionState.h"
#include "PathLevels.h"
#include "PollSupport.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "TextHelpers.h"
#include "ValueNodes.h"

#include <chrono>
#include <cstring>
#include <locale>
#include <set>

namespace quelmar {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Only this bit of the caller's flags reaches a legacy server.
constexpr uint32_t kListSettingsOnly = 8;
// These bits are always added to the listing flags, so every get lists leaves recursively as
// absolute paths.
constexpr uint32_t kListRecursiveAbsoluteLeaves = 7;
/// From this many requests on, each further request is followed by one quick poll.
constexpr std::size_t kRequestsBeforeInterleavedPolls = 10;
// The wait for answers stops after 60 s overall, or after 10 s without any event. Each poll lasts
// up to 100 ms.
constexpr auto kGetOverallTimeout = std::chrono::seconds(60);
constexpr auto kGetIdleTimeout = std::chrono::seconds(10);
constexpr auto kGetPollTimeout = std::chrono::milliseconds(100);

/// Nodes a legacy server cannot deliver as poll data.
bool isLegacyExclusion(const std::string& path) {
  // Matching is by substring against the lower-case listed path. The fragments are therefore lower
  // case.
  static const char* const kExcluded[] = {"scopes/0/wave", "status/echowrite", "cpus/0/output", "/qm/trees",
                                          "/qm/mds/groups/0/keepalive"};
  for (const char* fragment : kExcluded) {
    if (path.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// A legacy server always takes the per-path route with only the settings-only bit. Other servers
// use the session's own get when it has one, and otherwise the per-path route with all flags.
std::vector<qmNode::Ptr_t> CoreConnection::get(const std::string& path, uint32_t flags) {
  m_log.logPathFlags(LOG_GET, path, flags);
  if (m_state->isLegacyServer()) return getPerPath(path, flags & kListSettingsOnly);
  if (m_state->supportsHighLevelGet()) return getHighLevel(path, flags);
  return getPerPath(path, flags);
}

// The session builds the nodes itself. Here they only receive the time base of their root and, if
// they carry no timestamps, a stamp from `timestampForPath`.
std::vector<qmNode::Ptr_t> CoreConnection::getHighLevel(const std::string& path, uint32_t flags) {
  std::vector<qmNode::Ptr_t> nodes = m_state->getNodes(path, flags);
  for (const auto& node : nodes) {
    node->setTimeBase(getTimeBase(node->name()));
    if (!node->timestamped()) node->updateLastTimestamp(timestampForPath(node->name()));
  }
  return nodes;
}

/// The state of one per-path get; destroyed with the call.
struct CoreConnection::PerPathGet {
  AsyncRequestTracker tracker;
  std::set<std::string> pending;                   // lower-case paths still waiting for data
  std::map<std::string, qmNode::Ptr_t> results;   // lower-case path to node
};

// Each trimmed piece of a comma-separated list is listed on its own. The results are lower-cased,
// and on a legacy server paths it cannot deliver are dropped. Order follows the listing.
std::vector<std::string> CoreConnection::listGetPaths(const std::string& path, uint32_t flags) {
  std::vector<std::string> paths;
  for (const std::string& piece : splitTrimmedList(path)) {
    for (const std::string& listed : m_state->listNodes(piece, flags | kListRecursiveAbsoluteLeaves)) {
      const std::string lower = lowerCasePath(listed);
      if (m_state->isLegacyServer() && isLegacyExclusion(lower)) continue;
      paths.push_back(lower);
    }
  }
  return paths;
}

void CoreConnection::handleGetEvent(PerPathGet& call, const QMEvent& event) {
  const std::string eventPath(event.path, strnlen(event.path, sizeof(event.path)));
  // A reply event carries packed reply records, clamped to the whole records present. Each record
  // goes to `handleGetReply` with this call's tracker and pending set.
  if (event.valueType == QM_VALUE_ASYNC_REPLY) {
    const std::size_t count = std::min<std::size_t>(event.count, event.dataSize / kAsyncReplyRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
      handleGetReply(decodeAsyncReply(event.data + i * kAsyncReplyRecordSize), call.tracker, call.pending, eventPath);
    }
    return;
  }
  const std::string key = lowerCasePath(eventPath);
  if (call.pending.count(key) == 0) return;  // data of other subscriptions is not kept
  qmNode::Ptr_t node;
  // Only vector data reuses the node already held for the path, so its blocks accumulate. Every
  // other type replaces the held node with a fresh one.
  if (event.valueType == QM_VALUE_VECTOR_DATA) {
    const auto held = call.results.find(key);
    if (held != call.results.end() && dynamic_cast<qmData<CoreVectorData>*>(held->second.get()) != nullptr) {
      node = held->second;
    }
  }
  if (!node) node = makeEventNode(event.valueType);
  node->setChunkCount(1);
  node->setTimeBase(getTimeBase(key));
  node->appendData(event);
  if (!node->timestamped()) node->updateLastTimestamp(timestampForPath(key));
  call.results[key] = node;
  if (event.valueType == QM_VALUE_VECTOR_DATA) {
    // A vector travels in several blocks; it is complete once its chunk holds it.
    auto& vectorNode = static_cast<qmData<CoreVectorData>&>(*node);
    // An incomplete vector stays pending, so the wait loop keeps polling for its remaining blocks.
    if (vectorNode.empty() || vectorNode.lastChunk().samples.empty()) return;
  }
  call.pending.erase(key);
}

// Sends one tagged get-as-poll-data request per listed path. A request is tracked only if the send
// reports success, but every path is marked pending. The call then polls until nothing is pending
// and no request is tracked, or until a timeout. Paths that never answer are logged as a warning,
// not thrown. The result keeps listing order and holds only the nodes that arrived.
std::vector<qmNode::Ptr_t> CoreConnection::getPerPath(const std::string& path, uint32_t flags) {
  const std::vector<std::string> paths = listGetPaths(path, flags);
  PerPathGet call;
  QMEvent& event = *m_eventBuffer;
  const auto pollOne = [&](std::chrono::milliseconds timeout) {
    waitForEvent(event, timeout);
    return eventHoldsData(event);
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const uint32_t tag = advanceTag(m_asyncTag);
    if (m_state->getValueAsPollDataAsync(paths[i].c_str(), tag)) {
      call.tracker.add(*m_timeTracker, kAsyncGetAsEventCommand, paths[i], tag);
    }
    call.pending.insert(paths[i]);
    if (i >= kRequestsBeforeInterleavedPolls && pollOne(std::chrono::milliseconds(0))) handleGetEvent(call, event);
  }
  const auto start = SteadyClock::now();
  const auto overall = start + kGetOverallTimeout;
  auto idle = start + kGetIdleTimeout;
  while ((!call.pending.empty() || !call.tracker.empty()) && SteadyClock::now() < overall &&
         SteadyClock::now() < idle) {
    const auto before = SteadyClock::now();
    if (pollOne(kGetPollTimeout)) {
      // The idle deadline restarts from the moment before the successful poll, not from when it
      // returned.
      idle = before + kGetIdleTimeout;
      handleGetEvent(call, event);
    }
  }
  if (!call.pending.empty()) {
    std::string missing = "Unable to get node(s):";
    for (const auto& pendingPath : call.pending) missing += "\n" + pendingPath;
    QM_LOG(logging::warning) << missing;
  }
  std::vector<qmNode::Ptr_t> result;
  for (const auto& listed : paths) {
    const auto found = call.results.find(listed);
    if (found != call.results.end()) result.push_back(found->second);
  }
  return result;
}

}  // namespace quelmar
