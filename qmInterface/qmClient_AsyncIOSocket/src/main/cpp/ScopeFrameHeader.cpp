/*
 * Parses the fixed scope frame header from little-endian bytes into a ScopeFrameHeader. Several
 * fields share words: the low 24 bits of the first three words hold sequence, totalFrames and
 * frameNumber, and their top bytes hold rate and control. The sample count is derived from the
 * dword size and the packing of the encoding. The extended fields are read only for encodings 5 to
 * 7, otherwise they keep their zero defaults. formatFrameHeader renders the common fields for
 * diagnostics.
 */
#include "ScopeFrameHeader.h"

#include "PayloadEncoding.h"

#include <cstring>
#include <sstream>

namespace quelmar {

namespace {

constexpr uint32_t kLow24 = 0xFFFFFF;

float readFloat(const uint8_t* p) {
  const uint32_t bits = readLE<uint32_t>(p);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t samplesInDWords(uint32_t dwords, uint32_t encoding) {
  // 12-bit packing fits 8 samples in 3 dwords and 24-bit fits 4, while other encodings hold two
  // 16-bit samples per dword. For example, 300 dwords of 12-bit data give 800 samples.
  if (scopeEncodingIs12Bit(encoding)) return dwords * 8 / 3;
  if (scopeEncodingIs24Bit(encoding)) return dwords * 4 / 3;
  return dwords * 2;
}

}  // namespace

uint32_t scopeFrameNumber(const uint8_t* frame) { return readLE<uint32_t>(frame + 8) & kLow24; }

ScopeFrameHeader parseScopeFrameHeader(const uint8_t* frame, uint32_t encoding) {
  ScopeFrameHeader h;
  h.valid = encoding != 4;
  const uint32_t word0 = readLE<uint32_t>(frame);
  const uint32_t word1 = readLE<uint32_t>(frame + 4);
  const uint32_t word2 = readLE<uint32_t>(frame + 8);
  h.sequence = word0 & kLow24;
  h.rate = static_cast<uint8_t>(word0 >> 24);
  h.totalFrames = word1 & kLow24;
  h.frameNumber = word2 & kLow24;
  // Control takes its low byte from the top of word1 and its high byte from the top of word2.
  h.control = static_cast<uint16_t>((word1 >> 24) | ((word2 >> 24) << 8));
  h.channelCount = (h.control & 3) == 3 ? 2 : 1;
  h.segment = readLE<uint16_t>(frame + 12);
  h.missedTriggers = readLE<uint16_t>(frame + 14);
  // The trigger timestamp is split: its low half sits at byte 16 and its high half at byte 40.
  h.triggerTS = readLE<uint32_t>(frame + 16) | (uint64_t{readLE<uint32_t>(frame + 40)} << 32);
  h.length = readLE<uint32_t>(frame + 20);
  h.gain0 = readFloat(frame + 24);
  h.gain1 = readFloat(frame + 28);
  h.preTrigger = readLE<int32_t>(frame + 32);
  h.dataSizeInDWords = readLE<uint32_t>(frame + 36);
  h.lastTS = readLE<uint64_t>(frame + 44);
  h.dataSizeInSamples = samplesInDWords(h.dataSizeInDWords, encoding);
  if (scopeEncodingIsExtended(encoding)) {
    h.channelOffset0 = readLE<double>(frame + 52);
    h.channelOffset1 = readLE<double>(frame + 60);
    h.totalSegments = readLE<uint16_t>(frame + 68);
    h.extendedControl = readLE<uint16_t>(frame + 70);
  }
  // samples points just past the header, whose size depends on the encoding.
  h.samples = frame + scopeFrameHeaderSize(encoding);
  return h;
}

std::string formatFrameHeader(const ScopeFrameHeader& h) {
  std::ostringstream out;
  out << "[sequence=" << h.sequence << ", totalFrames=" << h.totalFrames << ", frameNumber=" << h.frameNumber
      << ", control=" << h.control << ", channelCount=" << h.channelCount << ", segment=" << h.segment
      << ", missedTriggers=" << h.missedTriggers << ", rate=" << static_cast<unsigned>(h.rate)
      << ", length=" << h.length << ", preTrigger=" << h.preTrigger << ", dataSizeInDWords=" << h.dataSizeInDWords
      << ", triggerTS=" << h.triggerTS << ", lastTS=" << h.lastTS << ", gain0=" << h.gain0 << ", gain1=" << h.gain1
      << ", dataSizeInSamples=" << h.dataSizeInSamples << "]";
  return out.str();
}

}  // namespace quelmar
