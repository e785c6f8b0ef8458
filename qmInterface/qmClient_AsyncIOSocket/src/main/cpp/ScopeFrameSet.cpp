#include "ScopeFrameSet.h"

#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

namespace {

constexpr std::size_t kValueHeadSize = 8;     // u16 value type, u32 count, u16 path length
constexpr uint16_t kFirstOldFormWord = 8;     // the new form starts with an encoding below 8
constexpr std::size_t kNewFormHeadSize = 12;  // u16 encoding, f64 clock, u16 frame size
constexpr std::size_t kOldFormHeadSize = 2;   // u16 frame size
constexpr double kOldForm12BitClock = 1.8e9;
constexpr double kOldForm16BitClock = 6e7;
constexpr unsigned kMaxRate = 63;             // the rate is a shift count of 64-bit numbers

/// The value bytes behind the path; throws as the poll path does when the head does not fit.
void locateValueBytes(const SessionRawSeqRD_t& message, const uint8_t*& begin, const uint8_t*& end) {
  if (message.payload == nullptr || message.size < kValueHeadSize) reportCorruptedData();
  const uint16_t pathLength = readLE<uint16_t>(message.payload + 6);
  if (pathLength >= kQMEventPathSize) {
    QM_THROW(QMAPILengthException());
  }
  if (message.size < kValueHeadSize + pathLength) reportCorruptedData();
  begin = message.payload + kValueHeadSize + pathLength;
  end = message.payload + message.size;
}

/// The encoding and clock an old-form frame size implies.
void oldFormEncoding(uint16_t frameSize, ScopeFrameSet& set) {
  if ((frameSize - kScopeFrameHeaderSize) % 64 == 0) {
    set.encoding = 1;
    set.clock = kOldForm12BitClock;
  } else if (frameSize % 4 == 0) {
    set.encoding = 2;
    set.clock = kOldForm16BitClock;
  } else {
    set.encoding = 0;
  }
}

bool dropped(const char* text, uint32_t frameCount) {
  QM_LOG(logging::warning) << text << frameCount << " frames will be ignored.";
  return false;
}

/// The checks of the first header that keep later arithmetic defined.
bool firstHeaderUsable(const ScopeFrameSet& set) {
  const ScopeFrameHeader& h = set.first;
  if (!h.valid) return true;  // the shot start refuses it with its own warning
  // The sample counts drive the block arithmetic: they must be non-zero and within
  // what the frame can carry.
  if (h.rate > kMaxRate || h.dataSizeInSamples == 0 || uint64_t{h.dataSizeInDWords} * 4 > set.payloadBytes()) {
    QM_LOG(logging::warning) << "Scope frame header out of range (rate " << static_cast<unsigned>(h.rate)
                             << ", dataSizeInDWords " << h.dataSizeInDWords << ", frame size " << set.frameSize << "). " << set.frameCount
                             << " frames will be ignored.";
    return false;
  }
  const uint32_t last = scopeFrameNumber(set.frame(set.frameCount - 1));
  if (h.totalFrames >= 2 && (h.frameNumber >= h.totalFrames || last >= h.totalFrames)) {
    QM_LOG(logging::warning) << "Scope frame number " << std::max(h.frameNumber, last) << " at or above the total of "
                             << h.totalFrames << ". " << set.frameCount << " frames will be ignored.";
    return false;
  }
  return true;
}

}  // namespace

std::string scopeMessagePath(const SessionRawSeqRD_t& message) {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  locateValueBytes(message, begin, end);
  return std::string(reinterpret_cast<const char*>(message.payload + kValueHeadSize),
                     static_cast<std::size_t>(begin - message.payload - kValueHeadSize));
}

bool readScopeFrameSet(const SessionRawSeqRD_t& message, ScopeFrameSet& set) {
  const uint8_t* cursor = nullptr;
  const uint8_t* end = nullptr;
  locateValueBytes(message, cursor, end);
  set.path.assign(reinterpret_cast<const char*>(message.payload + kValueHeadSize),
                  static_cast<std::size_t>(cursor - message.payload - kValueHeadSize));
  set.frameCount = readLE<uint32_t>(message.payload + 2);
  const std::size_t available = static_cast<std::size_t>(end - cursor);
  if (available < kOldFormHeadSize) return dropped("Scope frame set does not fit its message. ", set.frameCount);
  const uint16_t firstWord = readLE<uint16_t>(cursor);
  if (firstWord < kFirstOldFormWord) {
    if (available < kNewFormHeadSize) return dropped("Scope frame set does not fit its message. ", set.frameCount);
    set.encoding = firstWord;
    set.clock = readLE<double>(cursor + 2);
    set.frameSize = readLE<uint16_t>(cursor + 10);
    cursor += kNewFormHeadSize;
  } else {
    set.frameSize = firstWord;
    set.clock = 0.0;
    oldFormEncoding(set.frameSize, set);
    cursor += kOldFormHeadSize;
  }
  const uint16_t minimum = scopeFrameHeaderSize(set.encoding);
  if (set.frameSize < minimum) return dropped("Too short scope frame. ", set.frameCount);
  if (set.frameSize == minimum) return dropped("Detected empty scope frame. ", set.frameCount);
  if (set.encoding == 0) return dropped("Illegal length of scope frame. ", set.frameCount);
  // Checked before any frame is touched: a corrupt count must not read past the message.
  const uint64_t frameBytes = uint64_t{set.frameCount} * set.frameSize;
  if (set.frameCount == 0 || frameBytes > static_cast<uint64_t>(end - cursor)) {
    return dropped("Scope frame set does not fit its message. ", set.frameCount);
  }
  set.frames = cursor;
  set.first = parseScopeFrameHeader(set.frames, set.encoding);
  return firstHeaderUsable(set);
}

}  // namespace quelmar
