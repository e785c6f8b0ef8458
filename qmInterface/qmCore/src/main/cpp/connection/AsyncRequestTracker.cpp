/*
 * Tracks outstanding asynchronous requests until their reply arrives or their timeout passes.
 * Requests sit in a list in insertion order, and a map finds each one by tag; a lookup caches its
 * map iterator so that a following remove of the same tag skips a second search. Every request
 * gets the same timeout length, so the oldest is always at the front, and expire can stop at the
 * first request still pending. The reply handlers match a decoded reply to its request, log
 * mismatches and errors, and stop tracking it.
 */
#include "AsyncRequestTracker.h"

#include "PayloadEncoding.h"
#include "QMException.h"
#include "QMLog.h"

#include <chrono>
#include <regex>

namespace quelmar {

namespace {

/// Streamed-data paths: their values keep coming, so a missing reply is no news.
bool isStreamedPath(const std::string& path) {
  // Compiled once on first use; regex_match requires the whole path to match.
  static const std::regex streamed(
      "/dev[0-9]+/(aucarts/[0-9]+/sample|aupolars/[0-9]+/sample|auxins/[0-9]+/sample|boxcars/[0-9]+/sample|"
      "cnts/[0-9]+/sample|demods/[0-9]+/sample|dios/[0-9]+/input|inputpwas/[0-9]+/wave|outputpwas/[0-9]+/wave|"
      "pids/[0-9]+/stream/(shift|value|error)|scopes/[0-9]+/stream/sample|scopes/[0-9]+/wave|"
      "stats/cmdstream/packetslost|stats/datastream/packetslost)");
  return std::regex_match(path, streamed);
}

}  // namespace

// Reads the reply record as little-endian fields: two 64-bit timestamps at offsets 0 and 8, 16-bit
// command and result at 16 and 18, and a 32-bit tag at 20.
AsyncReplyRecord decodeAsyncReply(const uint8_t* bytes) {
  AsyncReplyRecord reply;
  reply.timestamp = readLE<uint64_t>(bytes);
  reply.sampleTimestamp = readLE<uint64_t>(bytes + 8);
  reply.command = readLE<uint16_t>(bytes + 16);
  reply.result = readLE<uint16_t>(bytes + 18);
  reply.tag = readLE<uint32_t>(bytes + 20);
  return reply;
}

// An empty clock makes updateTime use the real time.
AsyncRequestTracker::AsyncRequestTracker() : AsyncRequestTracker(Clock()) {}

AsyncRequestTracker::AsyncRequestTracker(Clock clock) : m_clock(std::move(clock)), m_cached(m_byTag.end()) {}

// A supplied clock sets the tracker's time directly, which makes timeouts deterministic.
void AsyncRequestTracker::updateTime(TimeTracker& timeTracker) {
  if (m_clock) {
    timeTracker.setTimeForTest(m_clock());
  } else {
    timeTracker.updateTime();
  }
}

void AsyncRequestTracker::add(TimeTracker& timeTracker, uint16_t command, const std::string& path, uint32_t tag) {
  // A tag that is already tracked is replaced, so each tag maps to at most one request.
  remove(tag);
  AsyncRequest request;
  request.command = command;
  request.path = path;
  request.tag = tag;
  m_requests.push_back(std::move(request));
  updateTime(timeTracker);
  m_requests.back().timeout = SecondsTimeout(timeTracker, std::chrono::seconds(kAsyncRequestTimeoutSeconds), 0);
  m_byTag[tag] = std::prev(m_requests.end());
  m_cached = m_byTag.end();
}

// An unknown tag returns m_none; handleTrackedReply treats a request tag of 0 as no request. The
// returned reference stays valid until that tag is removed.
const AsyncRequest& AsyncRequestTracker::lookup(uint32_t tag) {
  m_cachedTag = tag;
  m_cached = m_byTag.find(tag);
  return m_cached == m_byTag.end() ? m_none : *m_cached->second;
}

void AsyncRequestTracker::remove(uint32_t tag) {
  const Index::iterator found = (tag == m_cachedTag && m_cached != m_byTag.end()) ? m_cached : m_byTag.find(tag);
  if (found == m_byTag.end()) return;
  m_requests.erase(found->second);
  m_byTag.erase(found);
  m_cached = m_byTag.end();
}

// Drops every request at the front whose timeout has passed, stopping at the first one still
// pending. Missing replies for streamed get-as-event paths are dropped without an error.
void AsyncRequestTracker::expire(TimeTracker& timeTracker) {
  updateTime(timeTracker);
  while (!m_requests.empty() && m_requests.front().timeout.expired()) {
    const AsyncRequest& request = m_requests.front();
    if (request.command != kAsyncGetAsEventCommand || !isStreamedPath(request.path)) {
      QM_LOG(logging::error) << "ASYNC: no reply for tag=" << request.tag
                             << " within timeout=" << kAsyncRequestTimeoutSeconds << "s"
                             << ", cmd=" << static_cast<unsigned>(request.command) << ", path=" << request.path
                             << " - stop tracking";
    }
    // The map entry is erased before pop_front, because request refers to the list element.
    m_byTag.erase(request.tag);
    m_requests.pop_front();
    m_cached = m_byTag.end();
  }
}

// Matches a reply to its tracked request by tag. A command mismatch is only logged, and the
// request is still removed. An error result also removes the request's path from the pending set,
// when one is given.
void handleTrackedReply(const AsyncReplyRecord& reply, AsyncRequestTracker& tracker, const std::string& path,
                        const std::string& prefix, std::set<std::string>* pending) {
  const unsigned command = reply.command;
  const AsyncRequest& request = tracker.lookup(reply.tag);
  if (request.tag == 0) {
    QM_LOG(logging::error) << prefix << "no request tracking with tag=" << reply.tag << ", cmd=" << command
                           << " on path '" << path << "'.";
    return;
  }
  if (request.command != reply.command) {
    QM_LOG(logging::error) << prefix << "cmd=" << command << " in reply with tag=" << reply.tag
                           << " does not match cmd=" << static_cast<unsigned>(request.command)
                           << " in the request with the same tag";
  }
  if (reply.result != 0) {
    QM_LOG(logging::error) << prefix << "got error=" << static_cast<unsigned>(reply.result)
                           << " reply for request with tag=" << reply.tag << ", cmd=" << command
                           << ", path=" << request.path;
    if (pending != nullptr) pending->erase(request.path);
  }
  tracker.remove(reply.tag);
}

void handleGetReply(const AsyncReplyRecord& reply, AsyncRequestTracker& tracker, std::set<std::string>& pending,
                    const std::string& path) {
  handleTrackedReply(reply, tracker, path, "Get: ", &pending);
}

void throwAsyncReplyNotSupported() { QM_THROW(QMException("Async reply data is not supported as result.")); }

void throwUnknownGetEventType() { QM_THROW(QMException("Unknown event type.")); }

}  // namespace quelmar
