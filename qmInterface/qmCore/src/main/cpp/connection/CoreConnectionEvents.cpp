// Events into nodes: the time base per root, the stamping of untimestamped values,
// the single-event poll and the poll into a node tree.
#include "CoreConnection.h"

#include "CommandLog.h"
#include "ConnectionState.h"
#include "CreateEmptyNode.h"
#include "PathLevels.h"
#include "PollSupport.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SampleNodes.h"
#include "qmNodeNone.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <locale>
#include <mutex>
#include <regex>

namespace quelmar {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest piece of a wait between two interruption checks: how long a poll with
// nothing coming may take to notice a Ctrl-C.
constexpr std::chrono::milliseconds kInterruptSlice{100};

// Only the characters of `text` are lower-cased, so `prefix` must already be lower case. A text
// shorter than the prefix never matches. For example, "/QM/clockbase" matches "/qm/".
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

/// Microseconds since the process-wide server clock origin, set on first use.
uint64_t serverClockMicroseconds() {
  // The origin is a function-local static that `call_once` sets once across threads, so the first
  // call returns about 0. Later calls return whole microseconds since that first call, because the
  // nanosecond count is truncated by the division.
  static std::once_flag once;
  static SteadyClock::time_point origin;
  std::call_once(once, [] { origin = SteadyClock::now(); });
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - origin).count() / 1000);
}

// Only nodes holding `qmDemodSample` data pass. Their own timestamps are copied into the
// per-device stamp counter.
bool isDemodNode(const qmNode& node) { return dynamic_cast<const qmData<qmDemodSample>*>(&node) != nullptr; }

}  // namespace

// Finds the time base in seconds for a path's root. The root is "/qm/", "/session/" or "/devN/",
// matched without regard to case; any other path throws. Results are cached by the root text as it
// was matched, so "/DEV1/" and "/dev1/" are looked up and cached separately.
double CoreConnection::getTimeBase(const std::string& path) {
  static const std::regex rootPattern("^(/(qm|dev[0-9]+|session)/).*", std::regex::icase);
  std::smatch match;
  if (!std::regex_search(path, match, rootPattern)) {
    throwApiException(QMAPIException("Could not extract base path from '" + path + "'."), BOOST_CURRENT_FUNCTION,
                      __FILE__, __LINE__);
  }
  // Group 1 includes the trailing slash, so the device node below is built as, for example,
  // "/dev1/system/properties/timebase".
  const std::string root = match[1].str();
  const auto cached = m_timeBases.find(root);
  if (cached != m_timeBases.end()) return cached->second;
  double timeBase = 0;
  const std::string lowerRoot = lowerCasePath(root);
  if (lowerRoot == "/qm/" || lowerRoot == "/session/") {
    const std::string clockPath = "/qm/clockbase";
    m_log.logPath(LOG_GET_DOUBLE, clockPath);
    double frequency = 0;
    m_state->getDoubleData(clockPath.c_str(), frequency);
    // The server roots share one clock, read as a frequency and inverted: a clockbase of 1000
    // gives a time base of 0.001.
    timeBase = 1.0 / frequency;
  } else {
    const std::string node = root + "system/properties/timebase";
    m_log.logPath(LOG_GET_DOUBLE, node);
    m_state->getDoubleData(node.c_str(), timeBase);
  }
  m_timeBases[root] = timeBase;
  return timeBase;
}

// Finds a device's stamp counter by linear search over the vector. An unseen device gets a new
// counter starting at 1. The returned reference stays valid only until another device is added,
// because `emplace_back` can reallocate.
uint64_t& CoreConnection::deviceTimestampEntry(const std::string& device) {
  for (auto& entry : m_deviceTimestamps) {
    if (entry.first == device) return entry.second;
  }
  m_deviceTimestamps.emplace_back(device, 1);
  return m_deviceTimestamps.back().second;
}

// Server paths get the server clock in microseconds. Paths with no device get the constant 1.
// Device paths get a copy of the device's current counter.
uint64_t CoreConnection::timestampForPath(const std::string& path) {
  if (startsWithIgnoringCase(path, "/qm/")) return serverClockMicroseconds();
  const std::string device = getDeviceFromPath(path);
  if (device.empty()) return 1;
  return deviceTimestampEntry(device);
}

// Unknown value types throw before any node is built. Known types get an empty node for the
// connection's API level.
qmNode::Ptr_t CoreConnection::makeEventNode(uint32_t valueType) const {
  if (!isKnownEventType(valueType)) throwUnknownGetEventType();
  return createEmptyNode(static_cast<QMValueType_enum>(valueType), m_apiLevel);
}

// Without an interrupt check, the wait is one poll for the whole timeout. With a check, the check
// runs before each slice. For example, a 250 ms timeout polls for 100, 100 and then 50 ms,
// stopping early once an event holds data.
void CoreConnection::waitForEvent(QMEvent& event, std::chrono::milliseconds timeout) {
  if (m_interruptCheck == nullptr) {
    m_state->poll(&event, timeout);
    return;
  }
  // The same wait in slices, checking between them; it still ends at the first event.
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    m_interruptCheck();
    // The remaining time is clamped at zero and rounded up. A zero timeout therefore gives a
    // single last slice of 0 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<SteadyClock::duration>(deadline - SteadyClock::now(), SteadyClock::duration::zero()));
    const bool lastSlice = left <= kInterruptSlice;
    m_state->poll(&event, lastSlice ? left : kInterruptSlice);
    if (lastSlice || eventHoldsData(event)) return;
  }
}

qmNode::Ptr_t CoreConnection::pollEvent(uint32_t timeoutMs) {
  m_log.logPollEvent(LOG_POLL_EVENT, timeoutMs);
  // A record of its own, so that the node never shares storage with the connection.
  const auto event = std::make_unique<QMEvent>();
  event->value = event->data;
  waitForEvent(*event, std::chrono::milliseconds(timeoutMs));
  // A wait with no data yields a `qmNodeNone` rather than throwing.
  if (!eventHoldsData(*event)) return std::make_shared<qmNodeNone>();
  qmNode::Ptr_t node = makeEventNode(event->valueType);
  node->setChunkCount(1);
  // `strnlen` bounds the path by the field size, in case the path fills the field without a
  // terminator.
  const std::string path(event->path, strnlen(event->path, sizeof(event->path)));
  node->setTimeBase(getTimeBase(path));
  node->appendData(*event);
  if (!node->timestamped()) {
    node->updateLastTimestamp(timestampForPath(path));
  } else if (isDemodNode(*node)) {
    const std::string device = getDeviceFromPath(path);
    if (!device.empty()) deviceTimestampEntry(device) = node->getLastTimestamp();
  }
  return node;
}

// Applies the stamping rules of `pollEvent` to a node after each append during `poll`. In
// addition, the device counter is advanced so that repeated untimestamped values of one device get
// rising stamps.
void CoreConnection::completePolledNode(qmNode& node, const std::string& key) {
  if (node.timestamped()) {
    const std::string device = getDeviceFromPath(key);
    if (isDemodNode(node) && !device.empty()) deviceTimestampEntry(device) = node.getLastTimestamp();
    return;
  }
  if (startsWithIgnoringCase(key, "/qm/")) {
    node.updateLastTimestamp(serverClockMicroseconds());
    return;
  }
  const std::string device = getDeviceFromPath(key);
  if (!device.empty()) {
    // Values of one device get rising stamps while the device time stands still.
    uint64_t& entry = deviceTimestampEntry(device);
    const uint64_t previous = node.getLastTimestamp();
    // If the counter is 5 and the node's last stamp is also 5, the counter becomes 6 and the node
    // is stamped 6. If the counter is below the node's stamp, the inversion is only logged, and
    // the node still gets the counter's lower value.
    if (previous == entry) {
      ++entry;
    } else if (entry < previous) {
      QM_LOG(logging::status) << "Timestamp inversion on path " << key;
    }
  }
  node.updateLastTimestamp(timestampForPath(key));
}

void CoreConnection::handleAsyncReplies(const QMEvent& event) {
  const std::string path(event.path, strnlen(event.path, sizeof(event.path)));
  // The declared count is trusted only as far as the payload holds whole records. If the count is
  // 5 but the bytes cover 3 records, an error is logged and 3 replies are handled.
  const std::size_t fit = event.dataSize / kAsyncReplyRecordSize;
  if (fit < event.count) {
    QM_LOG(logging::error) << "ASYNC: event on path '" << path << "' declares " << event.count
                           << " replies but carries bytes for " << fit;
  }
  const std::size_t count = std::min<std::size_t>(event.count, fit);
  for (std::size_t i = 0; i < count; ++i) {
    handleAsyncReply(decodeAsyncReply(event.data + i * kAsyncReplyRecordSize), path);
  }
}

// Collects events into `tree` for `recordingTime` seconds. Each wait lasts up to `timeoutMs`, and
// the deadline is checked only after each wait, so a poll can overrun by up to one timeout. The
// do-while makes at least one wait even when the deadline has already passed. Pending async
// requests are expired at the end, even when nothing was polled. For example, 0.5 s gives 500000
// µs.
void CoreConnection::poll(double recordingTime, uint32_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                          std::size_t chunkCount) {
  m_log.logPoll(LOG_POLL, timeoutMs, recordingTime);
  if (recordingTime <= 0) QM_THROW(QMException("Recording time must be positive."));
  const auto start = SteadyClock::now();
  // Kept in double until checked: NaN and sub-microsecond times poll nothing, and a
  // huge time must not overflow the conversion.
  const double micros = std::min(std::floor(recordingTime * 1e6), 1e15);
  if (micros >= 1) {
    const auto deadline = start + std::chrono::microseconds(static_cast<int64_t>(micros));
    bool aligned = false;
    QMEvent& event = *m_eventBuffer;
    do {
      waitForEvent(event, std::chrono::milliseconds(timeoutMs));
      // `continue` in a do-while still evaluates the deadline condition, so empty waits do not
      // loop forever.
      if (!eventHoldsData(event)) continue;
      // Tree keys are lower-case paths, so values of one node written with different cases share a
      // node.
      const std::string key = lowerCasePath(std::string(event.path, strnlen(event.path, sizeof(event.path))));
      auto found = tree.find(key);
      if (found == tree.end()) {
        qmNode::Ptr_t node = makeEventNode(event.valueType);
        if (event.valueType == QM_VALUE_DOUBLE_TS && isEquisampledPath(key)) node->setEquisampled(true);
        node->setChunkCount(chunkCount);
        node->setTimeBase(getTimeBase(key));
        node->setFillHoles((flags & POLL_FILL) != 0);
        node->setDetectSampleLoss((flags & POLL_DETECT) != 0);
        node->setThrowOnSampleLoss((flags & POLL_THROW) != 0);
        found = tree.emplace(key, node).first;
        // A new node resets `aligned`, so the next event retries alignment with that node
        // included.
        aligned = false;
      }
      qmNode& node = *found->second;
      node.appendData(event);
      completePolledNode(node, key);
      if ((flags & POLL_ALIGN) != 0 && !aligned) aligned = alignNodeTree(tree);
      // Async replies are appended like any data and are then also routed to the reply handling.
      if (event.valueType == QM_VALUE_ASYNC_REPLY) handleAsyncReplies(event);
    } while (SteadyClock::now() < deadline);
  }
  m_asyncRequests.expire(*m_timeTracker);
}

}  // namespace quelmar
