#pragma once
// The fixed-size header in front of every scope frame, parsed into plain fields.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quelmar {

/// Bytes of the frame header: the extended form belongs to encodings 5 to 7.
constexpr uint16_t kScopeFrameHeaderSize = 52;
constexpr uint16_t kScopeFrameHeaderSizeEx = 76;

/// Sample packings of scope frames; 0 is illegal and 4 makes a header invalid.
constexpr bool scopeEncodingIs12Bit(uint32_t encoding) { return encoding == 1 || encoding == 5; }
constexpr bool scopeEncodingIs24Bit(uint32_t encoding) { return encoding == 3 || encoding == 7; }
constexpr bool scopeEncodingIsExtended(uint32_t encoding) { return encoding >= 5 && encoding <= 7; }
constexpr uint16_t scopeFrameHeaderSize(uint32_t encoding) {
  return scopeEncodingIsExtended(encoding) ? kScopeFrameHeaderSizeEx : kScopeFrameHeaderSize;
}

/// One parsed frame header. samples points at the frame's sample data inside the
/// message that was parsed; it is valid only while that message is.
struct ScopeFrameHeader {
  bool valid = false;
  uint32_t sequence = 0;
  uint8_t rate = 0;
  uint32_t totalFrames = 0;
  uint32_t frameNumber = 0;
  uint16_t control = 0;
  uint32_t channelCount = 1;
  uint16_t segment = 0;
  uint16_t missedTriggers = 0;
  uint32_t length = 0;
  int32_t preTrigger = 0;
  uint32_t dataSizeInDWords = 0;
  uint64_t triggerTS = 0;
  uint64_t lastTS = 0;
  float gain0 = 0.0f;
  float gain1 = 0.0f;
  uint32_t dataSizeInSamples = 0;
  const uint8_t* samples = nullptr;
  double channelOffset0 = 0.0;  // the extended fields: encodings 5 to 7 only
  double channelOffset1 = 0.0;
  uint16_t totalSegments = 0;
  uint16_t extendedControl = 0;
};

/// Parses the header at frame; the caller guarantees scopeFrameHeaderSize(encoding)
/// readable bytes there.
ScopeFrameHeader parseScopeFrameHeader(const uint8_t* frame, uint32_t encoding);

/// The frame number of the header at frame (bits 0-23 of its third word); the caller
/// guarantees 12 readable bytes.
uint32_t scopeFrameNumber(const uint8_t* frame);

/// The one-line dump of a header used in diagnostics: "[sequence=..., ...]".
std::string formatFrameHeader(const ScopeFrameHeader& header);

}  // namespace quelmar
