#pragma once
// The frames of one scope message (value type 35): form, encoding, clock, frame size
// and the frames themselves, checked against the bytes the message holds.
#include "ScopeFrameHeader.h"
#include "SessionRawSeqRD.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// A view into one held message; valid while the message is.
struct ScopeFrameSet {
  std::string path;
  uint32_t frameCount = 0;  // f, the message's count
  uint32_t encoding = 0;
  double clock = 0.0;
  uint16_t frameSize = 0;   // S, header included
  const uint8_t* frames = nullptr;
  ScopeFrameHeader first;   // the parsed header of frame 0

  const uint8_t* frame(uint32_t index) const { return frames + std::size_t{index} * frameSize; }
  uint16_t payloadBytes() const { return static_cast<uint16_t>(frameSize - scopeFrameHeaderSize(encoding)); }
};

/// The node path of a streamed value message. Throws as the poll path does: the
/// corrupted data error for a payload shorter than its head or path,
/// QMAPILengthException for a path of 256 bytes or more.
std::string scopeMessagePath(const SessionRawSeqRD_t& message);

/// Reads and checks the frame set of a scope message whose head scopeMessagePath
/// accepted. False, after one warning that names the frame count, when the set is
/// unusable: a frame size too short or empty, an illegal encoding, frames that do not
/// fit the message, no frames, or a valid first header with a rate of 64 or more, no
/// sample data or more than the frame holds, or (in a shot of several frames) a frame
/// number at or above the total.
bool readScopeFrameSet(const SessionRawSeqRD_t& message, ScopeFrameSet& set);

}  // namespace quelmar
