#pragma once
// Frames as the replay server and its plain client write and cut them: the project's
// header layout and message codes, and a cutter that never reads past the bytes it has.
#include "FrameHeader.h"
#include "MessageCodes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace replay {

/// Longest frame either side accepts. The replay's stream frames and every request are
/// far smaller, so a longer declared length can only be a corrupt one.
constexpr uint32_t kMaxReplayFrame = 1u << 20;

/// One complete frame inside a buffer; body points into that buffer.
struct WireFrame {
  uint16_t type = 0;
  uint16_t ref = 0;
  const uint8_t* body = nullptr;
  std::size_t size = 0;
};

/// Appends a frame holding body; the reserved header fields are 0.
void appendFrame(std::vector<uint8_t>& out, MessageCode code, uint16_t ref, const std::vector<uint8_t>& body);

/// Throws QMIOException unless a declared frame length lies in [12, kMaxReplayFrame].
void checkFrameLength(uint32_t length);

/// Cuts the complete frames at the front of bytes[0, size), calls onFrame(const WireFrame&)
/// for each and returns the bytes they took; a partial frame at the end waits for the
/// next call. A corrupt length throws (checkFrameLength) before anything is read past it.
template <class OnFrame>
std::size_t cutFrames(const uint8_t* bytes, std::size_t size, OnFrame&& onFrame) {
  std::size_t at = 0;
  while (size - at >= FrameHeader::kSize) {
    const FrameHeader header = FrameHeader::decode(bytes + at);
    checkFrameLength(header.length);
    if (size - at < header.length) break;
    onFrame(WireFrame{header.type, header.ref, bytes + at + FrameHeader::kSize, header.length - FrameHeader::kSize});
    at += header.length;
  }
  return at;
}

/// Reads the text field (u16 byte count, bytes) at body[at] and moves at past it.
/// Throws QMIOException when the field runs past size.
std::string readText(const uint8_t* body, std::size_t size, std::size_t& at);

}  // namespace replay
}  // namespace quelmar
