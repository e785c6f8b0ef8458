// Subscriptions, requests for streamed values, and poll, the one consumer of the stream.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMLog.h"

namespace quelmar {

// Blocks in roundTrip until the Subscribed or Unsubscribed reply for a fresh reference arrives; an
// Error reply is thrown through reportCommandError.
void ConnectionStateImpl::subscribe(const char* path, bool subscribe) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  roundTrip(subscribe ? MessageCode::Subscribe : MessageCode::Unsubscribe,
            subscribe ? MessageCode::Subscribed : MessageCode::Unsubscribed);
}

// Returns true when the request went out under reference 0, which expects no reply, with the tag
// after the path. A legacy server gets the blocking form instead, and the result is false.
bool ConnectionStateImpl::subscribeAsync(const char* path, bool subscribe, uint32_t tag) {
  if (m_legacyServer) {
    this->subscribe(path, subscribe);
    return false;
  }
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<uint32_t>(m_request, tag);
  send(subscribe ? MessageCode::SubscribeAsync : MessageCode::UnsubscribeAsync, 0);
  return true;
}

void ConnectionStateImpl::getValueAsPollData(const char* path) {
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  const SessionRawSeqRD_t& reply = roundTrip(MessageCode::GetAsPollData, MessageCode::MatchCount);
  // The reply needs at least 4 bytes for the match count. Any count but 1, whether 0 or several,
  // is reported as not found.
  if (reply.size < 4) reportCorruptedData();
  if (readLE<uint32_t>(reply.payload) != 1) {
    QM_THROW(QMAPINotFoundException(path));
  }
}

// Follows the same pattern as subscribeAsync: a tagged request with reference 0, or the blocking
// form on a legacy server.
bool ConnectionStateImpl::getValueAsPollDataAsync(const char* path, uint32_t tag) {
  if (m_legacyServer) {
    getValueAsPollData(path);
    return false;
  }
  checkConnected();
  m_request.clear();
  appendStringToMessage(path);
  appendLE<uint32_t>(m_request, tag);
  send(MessageCode::GetAsPollDataAsync, 0);
  return true;
}

// Returns the first unconsumed streamed value, meaning a value message under reference 0, after
// the poll cursor. Scope waves go to per-path trackers instead. The event is cleared first, so a
// time-out returns without throwing and leaves a value type of 0 and a count of 0.
void ConnectionStateImpl::poll(QMEvent* event, std::chrono::milliseconds timeout) {
  checkConnected();
  if (event == nullptr) {
    QM_THROW(QMAPINullPointerException());
  }
  event->valueType = 0;
  event->count = 0;
  SecondsTimeout deadline;
  for (bool firstRound = true;; firstRound = false) {
    m_timeTracker->updateTime();
    // Data is not dropped while the user polls.
    m_pollIdleTimeout.restart();
    m_pollCursor.update(m_messages);
    while (m_pollCursor.index < m_messages.size()) {
      SessionRawSeqRD_t& message = m_messages[m_pollCursor.index++];
      if (message.isConsumed()) continue;
      // The first two payload bytes are the value type, hence the size check before reading them.
      if (message.is(MessageCode::NodeValue) && message.ref == 0 && message.size >= 2 &&
          readLE<uint16_t>(message.payload) == QM_VALUE_SCOPE_WAVE) {
        if (pollScopeFrames(message, *event)) return;
        // A scope message is not consumed here: the tracker decides whether it is kept, waited on
        // or dropped.
        continue;
      }
      // Replies nobody waited for and error replies are consumed silently.
      message.setConsumed();
      if (!message.is(MessageCode::NodeValue) || message.ref != 0) continue;
      fillPolledEvent(message, *event);
      return;
    }
    if (!m_messages.empty()) awaitReadable();
    const bool added = readSessionAdded();
    // A tracker can hold a finished shot from earlier frames, which is returned even when the read
    // brought nothing.
    if (takePendingShots(*event)) return;
    if (firstRound) {
      // Measured from the start of the call: the tracker still holds that reading.
      deadline = SecondsTimeout(*m_timeTracker, timeout, 0);
      // The first round always goes around again without waiting, so even a zero time-out scans
      // what the first read brought.
      continue;
    }
    if (deadline.expired()) return;
    // What the read brought is looked at at once; a round that brought nothing waits.
    if (!added) awaitReadable();
  }
}

// Returns true only when the event has been filled. The message is marked as held by the tracker,
// and processFrames may move m_pollCursor. kUnusable consumes the message, while kWait leaves it
// for a later poll.
bool ConnectionStateImpl::pollScopeFrames(SessionRawSeqRD_t& message, QMEvent& event) {
  std::string path;
  try {
    path = scopeMessagePath(message);
  } catch (...) {
    message.setConsumed();  // a corrupt head is thrown once, not on every poll
    throw;
  }
  // There is one tracker per scope path, made on the first message for that path and kept in the
  // map.
  std::unique_ptr<ScopeFramesTracker>& tracker = m_scopeTrackers[path];
  if (!tracker) tracker = std::make_unique<ScopeFramesTracker>(m_messages, m_timeTracker, path, m_apiLevel);
  message.flags = static_cast<uint16_t>(message.flags | ScopeFramesTracker::kHeldByTracker);
  const int result = tracker->processFrames(message, m_pollCursor);
  if (result == ScopeFramesTracker::kUnusable) {
    message.setConsumed();
    return false;
  }
  if (result == ScopeFramesTracker::kWait) return false;
  tracker->releaseContinuationTimeout();
  if (tracker->assembleEvent(event)) return true;
  // The cursor was advanced past this message before the call, so finding it there again means the
  // tracker moved the cursor back onto it.
  const bool presentedAgain = m_pollCursor.index < m_messages.size() && &m_messages[m_pollCursor.index] == &message;
  if (!presentedAgain) return false;
  // A message whose block cannot be assembled would otherwise come back forever.
  if (m_repeatedScopeValid && m_repeatedScopeMessage == message.sequence) {
    QM_LOG(logging::warning) << "Scope frames could not be assembled into a block. " << message.size
                             << " bytes of scope data will be ignored.";
    message.setConsumed();
    ++m_pollCursor.index;
    m_repeatedScopeValid = false;
    return false;
  }
  m_repeatedScopeMessage = message.sequence;
  m_repeatedScopeValid = true;
  return false;
}

// Trackers are asked in map order, and the first one with a pending shot fills the event.
bool ConnectionStateImpl::takePendingShots(QMEvent& event) {
  for (auto& entry : m_scopeTrackers) {
    if (entry.second->takePendingShot(event)) return true;
  }
  return false;
}

}  // namespace quelmar
