/*
 * Runs one state machine per node path over the scope messages poll holds for it. processFrames
 * reads each message's frame set and moves through states 0 (start a shot), 1 (zeros in front of
 * the first sample), 2 (zeros for lost frames), 3 (count the frames) and 4 (zeros up to the shot's
 * length), telling poll to wait, hand over or drop the message. Samples are only counted there;
 * assembleEvent later decodes the held messages between m_scanCursor and m_endCursor into one
 * event block, behind the zeros already counted in m_shot.filled. writeRecord formats that block
 * by API level and resets the per-block counters, and takePendingShot flushes a block on time-out
 * or for single-frame shots.
 */
#include "ScopeFramesTracker.h"

#include "QMLog.h"
#include "ScopeEventWriter.h"

#include <algorithm>
#include <cstring>

namespace quelmar {

namespace {

// How long held frames wait for their continuation before takePendingShot hands them over anyway.
constexpr std::chrono::milliseconds kContinuationTimeout{10000};
constexpr uint64_t kLogThrottleMicroseconds = 5000000;
// Means no frame has been decoded yet: lastDecodedFrame + 1 then wraps to 0, so frame 0 is the
// expected next one.
constexpr uint32_t kNoFrame = 0xFFFFFFFF;
// Frame counters are 24 bits wide; single-frame shots mask counter differences to this width.
constexpr uint32_t kFrameCounterMask = 0xFFFFFF;
constexpr uint64_t kNoMessage = ~uint64_t{0};

}  // namespace

// m_logThrottle is built from m_timeTracker, which is declared earlier; reordering the members
// would build the throttle before m_timeTracker is set.
ScopeFramesTracker::ScopeFramesTracker(SessionRawSeqRDQueue& queue, TimeTrackerPtr timeTracker, std::string path,
                                       QMAPIVersion_enum apiLevel)
    : m_queue(queue),
      m_timeTracker(std::move(timeTracker)),
      m_path(std::move(path)),
      m_apiLevel(apiLevel),
      m_logThrottle(m_timeTracker, kLogThrottleMicroseconds) {}

// Each step either changes m_state and returns true, so the loop runs the next state on the same
// message, or sets result and ends the call; one message can pass through states 0, 2 and 3 in a
// single call.
int ScopeFramesTracker::processFrames(SessionRawSeqRD_t& message, SessionRawSeqRDCursor& readCursor) {
  ScopeFrameSet set;
  if (!readScopeFrameSet(message, set)) return kUnusable;
  int result = kUnusable;
  for (;;) {
    bool goOn = false;
    switch (m_state) {
      case 0:
        if (message.sequence == m_shotStartMessage) {
          // The shot this message started has ended without taking any of its frames:
          // starting another would hand over the same zeros again, without end.
          QM_LOG(logging::warning) << "Scope frames do not fit the shot they start. " << set.frameCount
                                   << " frames will be ignored.";
          m_shotStartMessage = kNoMessage;
          return kUnusable;
        }
        // A failed start leaves m_state at 0, so the next message tries again to start a shot.
        goOn = newShot(set, result);
        // Recorded so that state 0 can tell when this same message comes back without any of its
        // frames taken.
        if (goOn) m_shotStartMessage = message.sequence;
        break;
      case 1: goOn = leadingZeros(readCursor, result); break;
      case 2: goOn = lostFrames(set.first, readCursor, result); break;
      case 3: goOn = collecting(set, readCursor, result); break;
      case 4: goOn = endOfShot(readCursor, result); break;
      default:
        QM_LOG(logging::error)
            << "Scope decoding is in unknown state. Attempt to recover, some scope data may be dropped.";
        m_state = 0;
        goOn = true;
    }
    if (!goOn) return result;
  }
}

// Resets the block counters. m_skip takes the samples setStartPadding found before the pre-trigger
// point, and state 1 runs only when zeros go in front.
bool ScopeFramesTracker::newShot(const ScopeFrameSet& set, int& result) {
  if (!startShot(set)) {
    QM_LOG(logging::warning) << "Detected invalid scope frame. " << set.frameCount << " frames will be ignored.";
    result = kUnusable;
    return false;
  }
  m_shotPath = set.path;
  m_shot.complete = true;
  m_shot.blockNumber = 0;
  m_shot.filled = 0;
  m_expected = 0;
  m_skip = m_shot.skipStart;
  m_state = m_shot.padStart != 0 ? 1 : 2;
  return true;
}

// Front padding larger than one block is handed over one block of zeros at a time. With maxSamples
// 1000 and padStart 2500, two blocks of 1000 go out, with the state still 1 and the message
// presented again each time; then filled is 500 and state 2 follows.
bool ScopeFramesTracker::leadingZeros(SessionRawSeqRDCursor& readCursor, int& result) {
  m_shot.complete = false;
  if (m_shot.padStart > m_shot.maxSamples) {
    m_shot.filled = m_shot.maxSamples;
    m_shot.padStart -= m_shot.maxSamples;
    result = endRepeat(readCursor);
    return false;
  }
  m_shot.filled = static_cast<uint32_t>(m_shot.padStart);
  m_shot.padStart = 0;
  m_state = 2;
  return true;
}

// Pads the gap between the last decoded frame and this message's first frame. After a shot start
// lastDecodedFrame is kNoFrame, so the subtraction wraps and frame 0 shows no gap. Samples still
// owed to m_skip are taken out of the gap first.
bool ScopeFramesTracker::lostFrames(const ScopeFrameHeader& h, SessionRawSeqRDCursor& readCursor, int& result) {
  m_state = 3;
  // Single-frame shots keep no gap: the counter is set just below this frame so
  // checkFrameContinuity accepts it.
  if (m_shot.singleFrame()) {
    m_shot.lastDecodedFrame = h.frameNumber - 1;
    return true;
  }
  const uint32_t missing = h.frameNumber - m_shot.lastDecodedFrame - 1;
  if (missing == 0) return true;
  const uint64_t per = m_shot.shotHeader.dataSizeInSamples;
  uint64_t n = uint64_t{missing} * per;
  const uint64_t skipped = std::min<uint64_t>(n, m_skip);
  n -= skipped;
  m_skip -= static_cast<uint32_t>(skipped);
  // The whole gap is compared with the allowance before any part of it is taken.
  if (n > m_shot.zerosLeft) {
    reportZerosRanOut();  // the whole gap stays unpadded, not just its end
    m_shot.lastDecodedFrame = h.frameNumber - 1;
    return true;
  }
  // A remainder of less than one frame, left by the skip, goes in first so the rest stays
  // frame-aligned.
  const uint64_t partial = n % per;
  n -= partial;
  if (partial != 0) {
    // Never beyond the sample area, whatever the counts say.
    m_shot.filled = static_cast<uint32_t>(std::min<uint64_t>(m_shot.filled + partial, m_shot.maxSamples));
    m_shot.complete = false;
  }
  // Only whole frames that fit the block: with per 100, maxSamples 1000, filled 0,
  // lastDecodedFrame 4 and frameNumber 20, n is 1500 and fit is 1000. That leaves n 500 and
  // remaining 5, so lastDecodedFrame becomes 14, and the repeat finds 5 frames missing again.
  const uint64_t fit = std::min<uint64_t>(m_shot.maxSamples - m_shot.filled, n) / per * per;
  m_shot.filled += static_cast<uint32_t>(fit);
  takeZeros(partial + fit);
  n -= fit;
  if (fit != 0) m_shot.complete = false;
  const uint64_t remaining = n / per;
  // Subtracting remaining from the frame number below would wrap, so the rest of the gap is left
  // unpadded instead.
  if (remaining >= h.frameNumber) {
    reportTooManyMissing(remaining, missing, h);
    m_shot.lastDecodedFrame = h.frameNumber - 1;
    return true;
  }
  m_shot.lastDecodedFrame = h.frameNumber - static_cast<uint32_t>(remaining) - 1;
  // n is a whole number of frames here, so this holds whenever any lost frame did not fit the
  // block.
  if (n >= per) {
    m_state = 2;  // the rest is counted again on the next call
    result = endRepeat(readCursor);
    return false;
  }
  return true;
}

void ScopeFramesTracker::reportTooManyMissing(uint64_t remaining, uint32_t missing, const ScopeFrameHeader& h) const {
  QM_LOG(logging::error) << "remainingMissingFrames " << remaining << " exceeds packet first frame number "
                         << h.frameNumber << ", forcing to 0. Diagnostic info: filling " << missing
                         << " missing frames, filled " << m_shot.filled << " samples in block " << m_shot.blockNumber
                         << ", of max " << m_shot.maxSamples << ", last decoded frame " << m_shot.lastDecodedFrame
                         << ", first shot frame " << formatFrameHeader(m_shot.shotHeader) << ", first packet frame "
                         << formatFrameHeader(h);
}

// Counts the samples this message adds to the block without decoding them; assembleEvent decodes
// them later from the held messages.
bool ScopeFramesTracker::collecting(const ScopeFrameSet& set, SessionRawSeqRDCursor& readCursor, int& result) {
  const ScopeFrameHeader& shotHeader = m_shot.shotHeader;
  // A message from another shot ends this one: state 4 pads what is left, and the message comes
  // back to start the next shot.
  if (set.first.sequence != shotHeader.sequence) {
    m_state = 4;
    result = endRepeat(readCursor);
    return false;
  }
  if (set.encoding != m_shot.encoding) {
    QM_LOG(logging::warning) << "Encoding type do not match between frames in one scope shot. " << set.frameCount
                             << " frames will be ignored.";
    result = kUnusable;
    return false;
  }
  const uint32_t last = scopeFrameNumber(set.frame(set.frameCount - 1));
  const uint64_t per = shotHeader.dataSizeInSamples;
  uint32_t frames = last - m_shot.lastDecodedFrame;
  if (m_shot.singleFrame()) {
    // A smaller last number means the 24-bit counter wrapped; masking gives the forward distance,
    // so going from 0xFFFFFE to 1 counts 3 frames.
    if (last < m_shot.lastDecodedFrame) frames &= kFrameCounterMask;
    const uint64_t n = uint64_t{frames} * per;
    if (m_shot.filled + n > m_shot.maxSamples) {
      m_state = 4;
      result = endRepeat(readCursor);
      return false;
    }
    m_expected = static_cast<uint32_t>(n);
    result = endWait(readCursor);
    return false;
  }
  // Per-channel samples still owed to the shot's length; the count is capped at that times the
  // channel count, so samples past the length are not counted.
  const uint64_t left = m_shot.delivered < shotHeader.length ? shotHeader.length - m_shot.delivered : 0;
  const uint64_t n = std::min<uint64_t>(uint64_t{frames} * per, left * shotHeader.channelCount);
  // On the repeat, state 2 counts the gap again from the current lastDecodedFrame before
  // collecting resumes.
  if (m_shot.filled + n > m_shot.maxSamples) {
    m_state = 2;
    result = endRepeat(readCursor);
    return false;
  }
  m_expected = static_cast<uint32_t>(n);
  // The shot's last frame is in this message, so the message goes into the hand-over, and state 4
  // then pads whatever the frames left short of the length.
  if (uint64_t{last} + 1 >= shotHeader.totalFrames) {
    m_state = 4;
    result = endInclude(readCursor);
  } else {
    result = endWait(readCursor);
  }
  return false;
}

// Pads the shot up to its length one block at a time, presenting the message again for each block,
// before state 0 lets it start the next shot. delivered counts samples per channel, so 300 owed on
// 2 channels means 600 zeros.
bool ScopeFramesTracker::endOfShot(SessionRawSeqRDCursor& readCursor, int& result) {
  const ScopeFrameHeader& shotHeader = m_shot.shotHeader;
  if (m_shot.delivered >= shotHeader.length) {
    m_state = 0;  // this message starts the next shot
    return true;
  }
  // The rest of the shot is handed over as zeros.
  const uint64_t rest = (shotHeader.length - m_shot.delivered) * shotHeader.channelCount;
  // Bounded both by one block and by the shot's remaining zero allowance.
  m_shot.filled = static_cast<uint32_t>(takeZeros(std::min<uint64_t>(m_shot.maxSamples, rest)));
  if (m_shot.filled == 0) {
    m_state = 0;  // what is left of the shot stays missing; this message starts the next one
    return true;
  }
  m_skip = 0;
  m_shot.complete = false;
  result = endRepeat(readCursor);
  return false;
}

// Keeps the message held for the next block; each held message restarts the continuation time-out.
int ScopeFramesTracker::endWait(SessionRawSeqRDCursor& readCursor) {
  m_continuationTimeout = SecondsTimeout(*m_timeTracker, kContinuationTimeout, 0);
  m_endCursor = readCursor;
  return kWait;
}

// Leaves the current message out of the block and steps poll's cursor back, so processFrames sees
// it again after the hand-over.
int ScopeFramesTracker::endRepeat(SessionRawSeqRDCursor& readCursor) {
  readCursor.index -= 1;
  m_endCursor = readCursor;
  return kHandOver;
}

// The current message goes into the block being handed over.
int ScopeFramesTracker::endInclude(SessionRawSeqRDCursor& readCursor) {
  m_endCursor = readCursor;
  return kHandOver;
}

// Takes the first header as the shot's reference. A single-frame shot that repeats the previous
// sequence number keeps its frame counter, so continuity is checked across shots.
bool ScopeFramesTracker::startShot(const ScopeFrameSet& set) {
  const ScopeFrameHeader& h = set.first;
  if (!h.valid) return false;
  const bool isNew = !m_shot.shotHeader.valid || h.sequence != m_shot.shotHeader.sequence;
  m_shot.shotHeader = h;
  m_shot.shotHeader.samples = nullptr;  // points into a message that goes away
  m_shot.frameSize = set.frameSize;
  m_shot.payloadBytes = set.payloadBytes();
  m_shot.encoding = set.encoding;
  m_shot.delivered = 0;
  if (isNew || h.totalFrames >= 2) m_shot.lastDecodedFrame = kNoFrame;
  // A trigger after the last sample would make the distance in setStartPadding wrap.
  if (h.lastTS < h.triggerTS) {
    QM_LOG(logging::warning) << "Trigger position is beyond the scope shot last sample! Considering frame as invalid.";
    return false;
  }
  if (!shotFitsItsFrames(h)) return false;
  m_shot.zerosLeft = kMaxShotZeros;
  m_shot.zerosRanOut = false;
  setStartPadding(h);
  m_shot.overshoot = 0;
  m_shot.clock = set.clock;
  const std::size_t width = scopeEncodingIs24Bit(set.encoding) ? 4 : 2;
  // One event's sample area, counted in 4-byte samples for 24-bit encodings and 2-byte samples
  // otherwise.
  m_shot.maxSamples = static_cast<uint32_t>(scopeSampleAreaBytes(m_apiLevel) / width);
  return true;
}

// Example: 2 channels of length 600000 declare 1200000 samples, while one frame of 100000 carries
// 100000; 100000 + 1048576 is less than 1200000, so the shot is dropped. A totalFrames of 0 counts
// as one frame.
bool ScopeFramesTracker::shotFitsItsFrames(const ScopeFrameHeader& h) const {
  // The shot's length decides how many zeros go in front of its first sample and after
  // its last frame; checked here, before any of them is counted.
  const uint64_t declared = uint64_t{h.channelCount} * h.length;
  const uint64_t carried = uint64_t{std::max<uint32_t>(h.totalFrames, 1)} * h.dataSizeInSamples;
  if (declared <= carried + kMaxShotPadding) return true;
  QM_LOG(logging::warning) << "Scope shot length " << h.length << " on " << h.channelCount
                           << " channel(s) exceeds the " << carried << " samples its frames carry by more than "
                           << kMaxShotPadding << " samples. Scope shot is dropped.";
  return false;
}

uint64_t ScopeFramesTracker::takeZeros(uint64_t wanted) {
  const uint64_t granted = std::min(wanted, m_shot.zerosLeft);
  m_shot.zerosLeft -= granted;
  if (granted < wanted) reportZerosRanOut();
  return granted;
}

void ScopeFramesTracker::reportZerosRanOut() {
  if (m_shot.zerosRanOut) return;
  m_shot.zerosRanOut = true;
  QM_LOG(logging::warning) << "Scope shot " << m_shot.shotHeader.sequence << " would need more than "
                           << kMaxShotZeros << " samples of zeros in place of missing ones. The rest of its gaps "
                           << "is not padded.";
}

// Works in samples per channel: before is how far the pre-trigger point lies ahead of the first
// returned sample. With preTrigger 100, span 400 and 450 returned, before is 50, so 2 channels get
// 100 zeros in front; with 600 returned, before is -100 and the first 200 decoded samples are
// skipped instead.
void ScopeFramesTracker::setStartPadding(const ScopeFrameHeader& h) {
  // Samples from the trigger to the last one; the header check keeps rate below 64.
  uint64_t d = 0;
  // Adding half of 2^rate rounds to the nearest sample: rate 2 and 10 ticks give (10 + 2) >> 2 =
  // 3, plus 1 for the last sample itself. Single-frame shots keep d at 0.
  if (h.totalFrames >= 2) d = ((h.lastTS - h.triggerTS + ((uint64_t{1} << h.rate) >> 1)) >> h.rate) + 1;
  // Bounded so that the signed sums below cannot overflow.
  const int64_t span = static_cast<int64_t>(std::min<uint64_t>(d, uint64_t{1} << 40));
  const uint32_t returned = h.dataSizeInSamples * h.totalFrames / h.channelCount;
  if (h.length > returned) {
    QM_LOG(logging::warning) << "Requested scope shot length exceeds the number of actually returned samples!"
                                "Scope shot will be padded with 0.";
  }
  const int64_t before = int64_t{h.preTrigger} + span - int64_t{returned};
  if (before > 0) {
    const uint64_t p = static_cast<uint64_t>(before) * h.channelCount;
    QM_LOG(logging::warning) << "(pre-)trigger position precedes the first returned sample by " << p
                             << " samples! LastTS=" << h.lastTS << ", trigTS=" << h.triggerTS
                             << ". Scope shot will be padded with 0.";
    m_shot.padStart = takeZeros(std::min<uint64_t>(p, uint64_t{h.channelCount} * h.length));
    m_shot.skipStart = 0;
  } else {
    m_shot.padStart = 0;
    m_shot.skipStart = static_cast<uint32_t>(static_cast<uint64_t>(-before) * h.channelCount);
  }
}

// The zeros the states counted sit at the front of the block; memset writes them, and decoded
// samples follow from filled on.
bool ScopeFramesTracker::assembleEvent(QMEvent& event) {
  event.value = event.data;
  const bool wideArea = scopeLayoutHasWideSamples(m_apiLevel) && m_shot.wideSamples();
  ScopeSampleArea area;
  area.base = event.data + scopeSampleOffset(m_apiLevel);
  area.wide = wideArea;
  // Wide samples in a layout without them are counted but not stored.
  area.store = wideArea || !m_shot.wideSamples();
  area.capacity = m_shot.maxSamples;
  m_shot.filled = std::min(m_shot.filled, m_shot.maxSamples);
  if (m_shot.filled != 0) std::memset(area.base, 0, std::size_t{m_shot.filled} * (wideArea ? 4 : 2));
  // Both cursors are brought up to date with the queue before use. Only held, unconsumed messages
  // with the shot's path are decoded, and each one decoded is marked consumed.
  m_scanCursor.update(m_queue);
  m_endCursor.update(m_queue);
  const std::size_t end = std::min<std::size_t>(m_endCursor.index, m_queue.size());
  for (std::size_t i = m_scanCursor.index; i < end; ++i) {
    SessionRawSeqRD_t& message = m_queue[i];
    if ((message.flags & kHeldByTracker) == 0 || message.isConsumed()) continue;
    ScopeFrameSet set;
    if (!readScopeFrameSet(message, set) || set.path != m_shotPath) continue;
    message.setConsumed();
    decodeFrames(set, area);
  }
  m_scanCursor = m_endCursor;
  const ScopeFrameHeader& h = m_shot.shotHeader;
  // For a multi-frame shot, samples past the length are cut off: with length 2200, 2 channels,
  // delivered 1800 and 1000 filled, delivered becomes 2300, so 200 samples are trimmed and 800
  // remain.
  m_shot.delivered += m_shot.filled / h.channelCount;
  if (!m_shot.singleFrame() && m_shot.delivered > h.length) {
    const uint64_t beyond = (m_shot.delivered - h.length) * h.channelCount;
    m_shot.overshoot = static_cast<uint32_t>(std::min<uint64_t>(beyond, m_shot.filled));
    m_shot.filled -= m_shot.overshoot;
  }
  // A block with nothing left produces no event.
  if (m_shot.filled == 0) return false;
  return writeRecord(event);
}

// The path is truncated to fit the event's buffer and terminated. The counters reset after the
// fill, so the next block starts empty with blockNumber one higher.
bool ScopeFramesTracker::writeRecord(QMEvent& event) {
  const std::size_t n = std::min(m_shotPath.size(), kQMEventPathSize - 1);
  std::memcpy(event.path, m_shotPath.data(), n);
  event.path[n] = '\0';
  bool written = false;
  if (m_apiLevel == QM_API_V1) {
    written = fillScopeEventV1(m_shot, event);
  } else if (m_apiLevel == QM_API_V4) {
    written = fillScopeEvent(m_shot, event);
  } else {
    written = fillScopeEventEx(m_shot, event);
  }
  m_shot.complete = true;
  m_shot.blockNumber += 1;
  m_shot.filled = 0;
  m_expected = 0;
  return written;
}

// A whole message is dropped when its frame size differs from the shot's or its frames would
// overflow the block. Otherwise each frame is checked on its own and its samples are appended at
// filled, with m_skip samples dropped first.
void ScopeFramesTracker::decodeFrames(const ScopeFrameSet& set, const ScopeSampleArea& area) {
  if (set.frameSize != m_shot.frameSize) {
    QM_LOG(logging::warning) << "Non-matching frame size detected during scope block decoding. " << set.frameCount
                             << " frames will be ignored.";
    return;
  }
  const uint64_t per = m_shot.shotHeader.dataSizeInSamples;
  if (uint64_t{set.frameCount} * per + m_shot.filled > m_shot.maxSamples) {
    QM_LOG(logging::warning) << "Packet is not fitting to the block. " << set.frameCount << " frames will be ignored.";
    return;
  }
  for (uint32_t k = 0; k < set.frameCount; ++k) {
    const ScopeFrameHeader f = parseScopeFrameHeader(set.frame(k), m_shot.encoding);
    if (!frameMatchesShot(f)) continue;
    if (!m_shot.singleFrame() && f.frameNumber >= f.totalFrames) {
      QM_LOG(logging::warning) << "Detected scope frame counter overflow. Frame will be ignored.";
      continue;
    }
    if (!checkFrameContinuity(f.frameNumber)) continue;
    if (m_shot.singleFrame()) m_shot.lastFrameTimestamp = f.lastTS;
    decodeScopeSamples(f.samples, m_shot.payloadBytes, m_shot.encoding, area, m_shot.filled, m_skip);
  }
}

// Multi-frame shots require each frame to carry the shot's lastTS; single-frame shots do not.
bool ScopeFramesTracker::frameMatchesShot(const ScopeFrameHeader& f) const {
  const ScopeFrameHeader& shotHeader = m_shot.shotHeader;
  if (!f.valid) {
    QM_LOG(logging::warning) << "Invalid frame will be ignored.";
    return false;
  }
  if (f.sequence != shotHeader.sequence) {
    QM_LOG(logging::warning) << "Detected scope frame from another scope shot (current " << shotHeader.sequence
                             << ", got " << f.sequence << "). Frame will be ignored.";
    return false;
  }
  if (f.totalFrames != shotHeader.totalFrames) {
    QM_LOG(logging::warning) << "Detected scope frame with not matching total frames count. Frame will be ignored.";
    return false;
  }
  if (!m_shot.singleFrame() && f.lastTS != shotHeader.lastTS) {
    QM_LOG(logging::warning)
        << "Detected scope frame within the shot with not matching timestamp. Frame will be ignored.";
    return false;
  }
  return true;
}

// Only the frame right after the last decoded one is accepted, and a rejected frame leaves the
// counter unchanged. The warning is logged once per run of violations.
bool ScopeFramesTracker::checkFrameContinuity(uint32_t frameNumber) {
  // The 24-bit counter wraps: frame 0 follows frame 0xFFFFFF.
  if (m_shot.lastDecodedFrame == kFrameCounterMask) m_shot.lastDecodedFrame = kNoFrame;
  if (frameNumber == m_shot.lastDecodedFrame + 1) {
    m_inSequence = true;
    m_shot.lastDecodedFrame = frameNumber;
    return true;
  }
  if (m_inSequence) {
    QM_LOG_THROTTLED(m_logThrottle, logging::warning,
                     "Detected scope frame counter continuity violation. Frames will be ignored.");
  }
  m_inSequence = false;
  return false;
}

// Before the time-out expires, only a single-frame shot with counted samples is handed over, and a
// multi-frame shot keeps waiting. Either way state 0 follows, so the next message starts a shot.
bool ScopeFramesTracker::takePendingShot(QMEvent& event) {
  if (m_continuationTimeout.expired()) {
    QM_LOG(logging::error) << "Scope continuation was not received within timeout (10s), returning pending samples.";
  } else if (!m_shot.singleFrame() || m_expected == 0) {
    return false;
  }
  m_continuationTimeout.release();
  const bool assembled = assembleEvent(event);
  m_state = 0;
  return assembled;
}

}  // namespace quelmar
