#pragma once
// Requests sent with a tag and without waiting: their replies arrive later inside the
// poll data. The tracker matches the replies and forgets requests after 60 s.
#include "SecondsTimeout.h"
#include "TimeTracker.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

namespace quelmar {

/// Command code of a request for a node value as poll data.
constexpr uint16_t kAsyncGetAsEventCommand = 6;
/// Bytes of one asynchronous reply record in an event of value type 50.
constexpr std::size_t kAsyncReplyRecordSize = 24;
/// How long a request is tracked.
constexpr int64_t kAsyncRequestTimeoutSeconds = 60;

/// One asynchronous reply record as the session delivers it (little-endian on the wire).
struct AsyncReplyRecord {
  uint64_t timestamp = 0;
  uint64_t sampleTimestamp = 0;
  uint16_t command = 0;
  uint16_t result = 0;  // 0 success, otherwise the server's error code
  uint32_t tag = 0;
};

/// Decodes the record at bytes, which must hold kAsyncReplyRecordSize bytes.
AsyncReplyRecord decodeAsyncReply(const uint8_t* bytes);

struct AsyncRequest {
  SecondsTimeout timeout;
  uint16_t command = 0;
  std::string path;
  uint32_t tag = 0;  // never 0 for a tracked request
};

/// Tracked requests in registration order (which is also deadline order). Used by the
/// thread of its connection only; reports through the log, never to its callers.
class AsyncRequestTracker {
 public:
  /// Reads the steady clock in nanoseconds; tests inject their own.
  using Clock = std::function<int64_t()>;

  AsyncRequestTracker();
  explicit AsyncRequestTracker(Clock clock);

  /// Registers a request expiring 60 s from now. A second registration of a tracked
  /// tag replaces the first.
  void add(TimeTracker& timeTracker, uint16_t command, const std::string& path, uint32_t tag);
  void remove(uint32_t tag);
  /// Forgets the requests whose 60 s are up, logging all but the streamed-data ones.
  void expire(TimeTracker& timeTracker);
  /// The request with the tag, or an empty request (tag 0); remembers the place found
  /// for the next remove.
  const AsyncRequest& lookup(uint32_t tag);
  std::size_t size() const { return m_requests.size(); }
  bool empty() const { return m_requests.empty(); }

 private:
  using List = std::list<AsyncRequest>;
  using Index = std::map<uint32_t, List::iterator>;

  void updateTime(TimeTracker& timeTracker);

  Clock m_clock;
  List m_requests;
  Index m_byTag;
  uint32_t m_cachedTag = 0;
  Index::iterator m_cached;
  AsyncRequest m_none;
};

/// Matches one reply against a tracker with the given message prefix ("ASYNC: " or
/// "Get: "); an error reply also erases the request's path from pending (when given).
void handleTrackedReply(const AsyncReplyRecord& reply, AsyncRequestTracker& tracker, const std::string& path,
                        const std::string& prefix, std::set<std::string>* pending);
/// The subtree get's reply handler.
void handleGetReply(const AsyncReplyRecord& reply, AsyncRequestTracker& tracker, std::set<std::string>& pending,
                    const std::string& path);

/// Advances a tag counter and returns the new tag; 0 is skipped, it marks "untracked".
inline uint32_t advanceTag(uint32_t& counter) {
  ++counter;
  if (counter == 0) ++counter;
  return counter;
}

[[noreturn]] void throwAsyncReplyNotSupported();
[[noreturn]] void throwUnknownGetEventType();

}  // namespace quelmar
