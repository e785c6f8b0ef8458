/*
 * Writes the record head of a finished scope block into a QMEvent, in one of three layouts.
 * fillScopeEvent and fillScopeEventEx share writeHead, which derives timestamps, channel setup,
 * transfer mode and per-channel sample count from the ScopeShotState and its parsed frame header.
 * The Ex form then adds channel offsets and a segment count. fillScopeEventV1 writes a smaller
 * head with its own field order, may clear shot.complete and packs two-channel samples down to
 * one. The samples must already be in place, since only head fields and dataSize are written, each
 * multi-byte field little-endian through put.
 */
#include "ScopeEventWriter.h"

#include "QMLog.h"

#include <cmath>
#include <cstring>

namespace quelmar {

namespace {

// Copies the value's object bytes and reassembles them as an integer, so the stored byte order
// comes from arithmetic shifts and not from the host's memory order. T is at most 8 bytes because
// the bits are gathered in a uint64_t.
template <class T>
void put(QMEvent& event, std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain fields only");
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  // The layouts are little-endian; build the bytes from the value's bits.
  uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t{bytes[i]} << (8 * i);
  for (std::size_t i = 0; i < sizeof(T); ++i) event.data[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

constexpr std::size_t kV1AreaBytes = kQMEventDataSize - kScopeEventV1Head;
constexpr std::size_t kAreaBytes = kQMEventDataSize - kScopeEventHead;
constexpr std::size_t kExAreaBytes = kQMEventDataSize - kScopeEventExHead;
constexpr uint8_t kSampleFormat16 = 4;
constexpr uint8_t kSampleFormat32 = 5;
constexpr uint8_t kTransferWholeShot = 0;
constexpr uint8_t kTransferBlocks = 1;
constexpr uint8_t kTransferContinuous = 3;

/// The channel bits of control; a shot without any counts as channel 1.
uint32_t channelBits(const ScopeShotState& shot) {
  const uint32_t ch = shot.shotHeader.control & 3u;
  return ch == 0 ? 1u : ch;
}

uint16_t extendedControl(const ScopeShotState& shot) {
  return scopeEncodingIsExtended(shot.encoding) ? shot.shotHeader.extendedControl : 0;
}

/// A 4-bit input code widened by its 4 extension bits.
uint8_t inputCode(uint32_t code, uint32_t extension) {
  code &= 0xF;
  extension &= 0xF;
  if (extension == 0) return static_cast<uint8_t>(code);
  // Without extension the plain 4-bit code is kept. Otherwise code bits 0-2 stay, code bit 3 moves
  // to bit 4 and extension bits 0-2 go to bits 5-7, while extension bit 3 is dropped. For example,
  // code 0xB with extension 5 gives 3 | 16 | 160 = 179.
  return static_cast<uint8_t>((code & 7) | ((code & 8) << 1) | ((extension & 7) << 5));
}

// The interval is 2^rate clock ticks. For example, rate 3 with clock 100e6 gives 8e-8.
double sampleInterval(const ScopeShotState& shot) { return std::ldexp(1.0, shot.shotHeader.rate) / shot.clock; }

uint32_t samplesPerChannel(const ScopeShotState& shot) {
  // With both channel bits set, filled counts the samples of both channels together, so 1000
  // filled gives 500 per channel.
  return channelBits(shot) == 3 ? shot.filled / 2 : shot.filled;
}

bool lastFrameDecoded(const ScopeShotState& shot) {
  // Widened to 64 bits so the +1 cannot wrap. Frame numbers count from 0, so with totalFrames 4
  // the shot is fully decoded once lastDecodedFrame reaches 3.
  return uint64_t{shot.lastDecodedFrame} + 1 >= shot.shotHeader.totalFrames;
}

uint64_t blockTimestamp(const ScopeShotState& shot) {
  const ScopeFrameHeader& h = shot.shotHeader;
  if (shot.singleFrame()) return shot.lastFrameTimestamp;
  // Unsigned wrap-around is intended: with the whole shot decoded, the step is -1.
  const uint64_t framesAfter = uint64_t{h.totalFrames} - 1 - shot.lastDecodedFrame;
  // The block's timestamp is stepped back from the shot's last timestamp by the per-channel
  // samples still to come. For example, with totalFrames 4, lastDecodedFrame 1, dataSizeInSamples
  // 100, overshoot 0 and channelCount 2, samplesAfter is 200/2 - 1 = 99, giving lastTS - (99 <<
  // rate).
  const uint64_t samplesAfter = (framesAfter * h.dataSizeInSamples + shot.overshoot) / h.channelCount - 1;
  return h.lastTS - (samplesAfter << h.rate);
}

uint8_t transferMode(const ScopeShotState& shot) {
  if (shot.singleFrame()) return kTransferContinuous;
  if (shot.blockNumber != 0) return kTransferBlocks;
  if (lastFrameDecoded(shot)) return kTransferWholeShot;
  // Only the first block can be a whole shot. It is when the last frame is already decoded or the
  // delivered samples reach the shot length.
  return shot.delivered < shot.shotHeader.length ? kTransferBlocks : kTransferWholeShot;
}

uint8_t blockMarker(const ScopeShotState& shot) {
  // 1 when this block ends the shot's data.
  return shot.singleFrame() || lastFrameDecoded(shot) || shot.delivered >= shot.shotHeader.length ? 1 : 0;
}

void writeChannels(const ScopeShotState& shot, QMEvent& event) {
  const ScopeFrameHeader& h = shot.shotHeader;
  const uint32_t ch = channelBits(shot);
  const uint32_t ext = extendedControl(shot);
  // Gains are divided by the full scale of the sample width: 2^31 for 32-bit samples, 2^15 for
  // 16-bit ones.
  const float scale = shot.wideSamples() ? 2147483648.0f : 32768.0f;
  // Cleared first so that fields of a channel that is off read as zero, whatever data held before.
  std::memset(event.data + 24, 0, 8);   // channelenable, channelinput
  std::memset(event.data + 36, 0, 24);  // channelbwlimit, channelmath, channelscaling
  if (ch & 1) {
    event.data[24] = 1;
    event.data[28] = inputCode(h.control >> 4, ext);
    event.data[36] = static_cast<uint8_t>((ext >> 12) & 1);
    put<float>(event, 44, h.gain0 / scale);
  }
  if (ch & 2) {
    event.data[25] = 1;
    event.data[29] = inputCode(h.control >> 8, ext >> 4);
    event.data[37] = static_cast<uint8_t>((ext >> 13) & 1);
    put<float>(event, 48, h.gain1 / scale);
  }
  // Bits 2-3 of control go to byte 32. Bits 12-15, widened by extension bits 8-11, go to byte 33.
  event.data[32] = static_cast<uint8_t>((h.control >> 2) & 3);
  event.data[33] = inputCode(h.control >> 12, ext >> 8);
}

void writeHead(const ScopeShotState& shot, QMEvent& event, uint32_t valueType, std::size_t head) {
  const ScopeFrameHeader& h = shot.shotHeader;
  event.valueType = valueType;
  event.count = 1;
  event.value = event.data;
  put<uint64_t>(event, 0, blockTimestamp(shot));
  put<uint64_t>(event, 8, h.triggerTS);
  put<double>(event, 16, sampleInterval(shot));
  writeChannels(shot, event);
  put<uint32_t>(event, 60, h.sequence);
  put<uint32_t>(event, 64, h.segment);
  put<uint32_t>(event, 68, shot.blockNumber);
  put<uint64_t>(event, 72, h.length);
  event.data[80] = transferMode(shot);
  event.data[81] = blockMarker(shot);
  event.data[82] = shot.complete ? 0 : 1;
  event.data[83] = shot.wideSamples() ? kSampleFormat32 : kSampleFormat16;
  put<uint32_t>(event, 84, samplesPerChannel(shot));
  const std::size_t width = shot.wideSamples() ? 4 : 2;
  // The head size is passed in, so the one writer serves both layouts. For example, 500 16-bit
  // samples after an 88-byte head give 1088.
  event.dataSize = static_cast<uint32_t>(head + std::size_t{shot.filled} * width);
}

}  // namespace

std::size_t scopeSampleOffset(QMAPIVersion_enum level) {
  if (level == QM_API_V1) return kScopeEventV1Head;
  if (level == QM_API_V4) return kScopeEventHead;
  // Every level other than 1 and 4 uses the extended layout.
  return kScopeEventExHead;
}

std::size_t scopeSampleAreaBytes(QMAPIVersion_enum level) {
  if (level == QM_API_V1) return kV1AreaBytes;
  if (level == QM_API_V4) return kAreaBytes;
  return kExAreaBytes;
}

bool scopeLayoutHasWideSamples(QMAPIVersion_enum level) { return level != QM_API_V1; }

bool fillScopeEvent(const ScopeShotState& shot, QMEvent& event) {
  writeHead(shot, event, QM_VALUE_SCOPE_WAVE, kScopeEventHead);
  return true;
}

bool fillScopeEventEx(const ScopeShotState& shot, QMEvent& event) {
  writeHead(shot, event, QM_VALUE_SCOPE_WAVE_EX, kScopeEventExHead);
  const ScopeFrameHeader& h = shot.shotHeader;
  const uint32_t ch = channelBits(shot);
  const bool extended = scopeEncodingIsExtended(shot.encoding);
  // Offsets are written only for enabled channels of extended encodings, and bytes 104-119 are
  // always zero.
  put<double>(event, 88, extended && (ch & 1) ? h.channelOffset0 : 0.0);
  put<double>(event, 96, extended && (ch & 2) ? h.channelOffset1 : 0.0);
  put<double>(event, 104, 0.0);
  put<double>(event, 112, 0.0);
  put<uint32_t>(event, 120, extended ? h.totalSegments : 0u);
  return true;
}

bool fillScopeEventV1(ScopeShotState& shot, QMEvent& event) {
  if (shot.blockNumber != 0) {
    QM_LOG(logging::warning) << "API v1 doesn't support block transfer, not fitting scope data discarded.";
    return false;
  }
  const ScopeFrameHeader& h = shot.shotHeader;
  // Level 1 sends only the first block. A shot that does not end within that block is therefore
  // marked incomplete.
  if (!shot.singleFrame() && !lastFrameDecoded(shot) && shot.delivered < h.length) shot.complete = false;
  const uint32_t ch = channelBits(shot);
  const uint32_t ext = extendedControl(shot);
  event.valueType = QM_VALUE_SCOPE_WAVE_OLD;
  event.count = 1;
  event.value = event.data;
  put<double>(event, 0, sampleInterval(shot));
  // Channel 2 alone gives 1, and both channels or channel 1 give 0.
  put<uint32_t>(event, 8, ch == 3 ? 0u : ch - 1);
  put<uint32_t>(event, 12, inputCode(h.control >> 12, ext >> 8));
  // 0xFFFF marks an incomplete shot in place of the extension bit.
  put<uint32_t>(event, 16, shot.complete ? (ext >> 12) & 1u : 0xFFFFu);
  const uint32_t count = samplesPerChannel(shot);
  put<uint32_t>(event, 20, count);
  if (ch == 3) {
    // The layout has one channel: keep every other sample, starting with the first.
    uint8_t* samples = event.data + kScopeEventV1Head;
    // Forward order works because sample i moves from 4i to 2i. Every byte it overwrites belonged
    // to a sample already moved, so with count 3 the samples at 0, 4 and 8 end at 0, 2 and 4.
    for (uint32_t i = 1; i < count; ++i) std::memcpy(samples + 2 * i, samples + 4 * std::size_t{i}, 2);
  }
  event.dataSize = static_cast<uint32_t>(kScopeEventV1Head + std::size_t{count} * 2);
  return true;
}

}  // namespace quelmar
