#pragma once
// Reassembles the scope frames of one node path into shots and cuts them into blocks
// that fit one event. Used only inside poll, on the polling thread, together with the
// session's message queue it points into. Nothing here throws for bad frames: every
// problem is a log line and the loss of the frames concerned.
#include "LogThrottle.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "ScopeFrameSet.h"
#include "ScopeSampleDecoder.h"
#include "ScopeShotState.h"
#include "SecondsTimeout.h"
#include "SessionRawSeqRD.h"
#include "TimeTracker.h"

#include <cstdint>
#include <string>

namespace quelmar {

class ScopeFramesTracker {
 public:
  /// Bit of SessionRawSeqRD_t::flags: the message waits, unconsumed, for its tracker.
  static constexpr uint16_t kHeldByTracker = 4;
  enum Result : int { kWait = 0, kHandOver = 1, kUnusable = 2 };
  /// Zeros a shot may hold beyond what its frames carry (total frames x samples per
  /// frame): a server that returns fewer samples than the shot's length asks for is
  /// still padded up to that length, while a header claiming a huge shot costs at most
  /// one block of zeros, not gigabytes of them. A longer shot is logged and dropped.
  static constexpr uint64_t kMaxShotPadding = uint64_t{1} << 20;
  /// Zeros a shot may receive in all (in front, for lost frames, up to its length): the
  /// padding stands in for a few samples or frames a device did not deliver, while a
  /// header whose frames claim to carry almost any number of samples would otherwise
  /// turn one small message into gigabytes of zeros. Beyond it, the gap is logged and
  /// not padded.
  static constexpr uint64_t kMaxShotZeros = kMaxShotPadding;

  /// queue is the session's receive queue; it must outlive the tracker.
  ScopeFramesTracker(SessionRawSeqRDQueue& queue, TimeTrackerPtr timeTracker, std::string path,
                     QMAPIVersion_enum apiLevel);
  ScopeFramesTracker(const ScopeFramesTracker&) = delete;
  ScopeFramesTracker& operator=(const ScopeFramesTracker&) = delete;

  /// Takes one held message (poll has set kHeldByTracker). kWait: the frames are held;
  /// kHandOver: release the continuation time-out and call assembleEvent; kUnusable:
  /// the caller consumes the message. readCursor is poll's scan position, just past the
  /// message; it steps back by one when the message is to be presented again.
  int processFrames(SessionRawSeqRD_t& message, SessionRawSeqRDCursor& readCursor);
  /// Decodes the held messages into event; true when event now holds a scope record.
  bool assembleEvent(QMEvent& event);
  /// Poll's end-of-pass check: hands over a single-frame block, or whatever a shot
  /// holds once its continuation time-out has expired.
  bool takePendingShot(QMEvent& event);
  void releaseContinuationTimeout() { m_continuationTimeout.release(); }

  uint32_t state() const { return m_state; }
  const ScopeShotState& shot() const { return m_shot; }

 private:
  // State machine steps; each returns true to go on, or false with result set.
  bool newShot(const ScopeFrameSet& set, int& result);
  bool leadingZeros(SessionRawSeqRDCursor& readCursor, int& result);
  bool lostFrames(const ScopeFrameHeader& h, SessionRawSeqRDCursor& readCursor, int& result);
  bool collecting(const ScopeFrameSet& set, SessionRawSeqRDCursor& readCursor, int& result);
  bool endOfShot(SessionRawSeqRDCursor& readCursor, int& result);
  void reportTooManyMissing(uint64_t remaining, uint32_t missing, const ScopeFrameHeader& h) const;

  int endWait(SessionRawSeqRDCursor& readCursor);
  int endRepeat(SessionRawSeqRDCursor& readCursor);
  int endInclude(SessionRawSeqRDCursor& readCursor);

  bool startShot(const ScopeFrameSet& set);
  bool shotFitsItsFrames(const ScopeFrameHeader& h) const;
  /// Takes up to wanted zeros from the shot's allowance; logs once when it runs out.
  uint64_t takeZeros(uint64_t wanted);
  void reportZerosRanOut();
  void setStartPadding(const ScopeFrameHeader& h);
  void decodeFrames(const ScopeFrameSet& set, const ScopeSampleArea& area);
  bool frameMatchesShot(const ScopeFrameHeader& f) const;
  bool checkFrameContinuity(uint32_t frameNumber);
  bool writeRecord(QMEvent& event);

  SessionRawSeqRDQueue& m_queue;
  TimeTrackerPtr m_timeTracker;
  std::string m_path;
  QMAPIVersion_enum m_apiLevel;
  uint32_t m_state = 0;
  SecondsTimeout m_continuationTimeout;
  SessionRawSeqRDCursor m_endCursor;   // held messages to decode lie in [m_scanCursor, m_endCursor)
  SessionRawSeqRDCursor m_scanCursor;
  LogThrottle m_logThrottle;
  ScopeShotState m_shot;
  std::string m_shotPath;
  bool m_inSequence = true;
  uint32_t m_expected = 0;             // samples of held frames not yet decoded
  uint32_t m_skip = 0;                 // samples still to drop
  uint64_t m_shotStartMessage = ~uint64_t{0};  // sequence of the message that started the shot
};

}  // namespace quelmar
