// The session poll: streamed events filed into a tree by lower-case path, with vector
// data held across polls and delivered once.
#include "CoreServerImpl.h"

#include "AppendSupport.h"
#include "CreateEmptyNode.h"
#include "HugePageAdvice.h"
#include "PollSupport.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "ValueNodes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// Whole milliseconds until deadline (0 once it has passed). A poll without a time-out
/// waits for the stream up to its recording time instead of asking again and again:
/// the same events arrive, and no core spins (which also starved a server sharing it).
uint32_t millisecondsLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void CoreServerImpl::poll(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                          std::size_t chunkCount) {
  if (recordingTime <= 0) QM_THROW(QMException("Recording time must be positive."));
  pollEvents(recordingTime, timeoutMs, tree, flags, chunkCount);
  deliverVectors(tree);
}

void CoreServerImpl::pollEvents(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                                std::size_t chunkCount) {
  const auto start = SteadyClock::now();
  // Kept in double until checked: NaN and sub-microsecond times wait for nothing, and a
  // huge time must not overflow the conversion.
  const double micros = std::min(std::floor(recordingTime * 1e6), 1e15);
  if (!(micros >= 1)) return;
  const auto deadline = start + std::chrono::microseconds(static_cast<int64_t>(micros));
  const auto wait = static_cast<uint32_t>(std::min<uint64_t>(timeoutMs, std::numeric_limits<uint32_t>::max()));
  bool aligned = false;
  QMEvent& event = *m_eventBuffer;
  // The storage this poll grows into is carried to the next one: its room is filled.
  const PopulateAheadScope populateAhead;
  m_pollStorage.startPoll();
  do {
    m_connection.pollRawEvent(event, wait != 0 ? wait : millisecondsLeft(deadline));
    if (!eventHoldsData(event)) continue;  // nothing came in time
    // A new node may start before the others: the tree is aligned again.
    if (fileEvent(tree, flags, chunkCount)) aligned = false;
    if ((flags & POLL_ALIGN) != 0 && !aligned) aligned = alignNodeTree(tree);
  } while (SteadyClock::now() < deadline);
  m_pollStorage.finishPoll(tree);
}

/// Files the event in the buffer; true when it made a node for a new path.
bool CoreServerImpl::fileEvent(CoreNodeTree& tree, uint32_t flags, std::size_t chunkCount) {
  const QMEvent& event = *m_eventBuffer;
  const std::string path = lowerCaseEventPath(event);
  const auto found = tree.find(path);
  if (found != tree.end()) {
    found->second->appendData(event);
    applyTimestampRule(*found->second);
    return false;
  }
  const bool vector = event.valueType == QM_VALUE_VECTOR_DATA;
  qmNode::Ptr_t node;
  if (vector) {
    const auto held = m_vectorNodes.find(path);
    if (held != m_vectorNodes.end()) node = held->second;
  }
  if (!node) {
    node = makePollNode(event.valueType, path);
    if (vector) m_vectorNodes.emplace(path, node);
  }
  if (!vector) {
    node->setChunkCount(chunkCount);
    m_pollStorage.prepare(path, *node, event.count);
  }
  node->setTimeBase(m_connection.getTimeBase(path));
  node->setFillHoles((flags & POLL_FILL) != 0);
  node->setDetectSampleLoss((flags & POLL_DETECT) != 0);
  node->setThrowOnSampleLoss((flags & POLL_THROW) != 0);
  node->appendData(event);
  applyTimestampRule(*node);
  if (!vector) tree.emplace(path, node);
  return true;
}

qmNode::Ptr_t CoreServerImpl::makePollNode(uint32_t valueType, const std::string& path) {
  if (!isKnownEventType(valueType)) QM_THROW(QMException("Unknown event type."));
  // The text kind follows the level the server agreed to, not the one asked for.
  const auto level = static_cast<QMAPIVersion_enum>(m_connection.getConnectionAPILevel());
  qmNode::Ptr_t node = createEmptyNode(static_cast<QMValueType_enum>(valueType), level);
  if (valueType == QM_VALUE_DOUBLE_TS && isEquisampledPath(path)) node->setEquisampled(true);
  return node;
}

void CoreServerImpl::applyTimestampRule(qmNode& node) {
  if (!node.timestamped()) {
    node.updateLastTimestamp(m_lastTimestamp);
  } else if (dynamic_cast<const qmData<qmDemodSample>*>(&node) != nullptr) {
    m_lastTimestamp = node.getLastTimestamp();
  }
}

void CoreServerImpl::deliverVectors(CoreNodeTree& tree) {
  for (auto& held : m_vectorNodes) {
    auto& source = dynamic_cast<qmData<CoreVectorData>&>(*held.second);
    // A vector still in transfer leaves only empty chunks behind: nothing to deliver yet.
    if (source.allChunksEmpty()) continue;
    auto delivered = std::make_shared<qmData<CoreVectorData>>(true);
    delivered->chunks().splice(delivered->chunks().end(), source.chunks());
    tree[held.first] = delivered;
  }
}

}  // namespace impl
}  // namespace quelmar
