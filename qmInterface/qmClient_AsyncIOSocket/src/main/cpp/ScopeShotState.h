#pragma once
// What the scope frame tracker knows about the shot in progress and the block being
// filled: the part of its state that the event writers read.
#include "ScopeFrameHeader.h"

#include <cstdint>

namespace quelmar {

struct ScopeShotState {
  ScopeFrameHeader shotHeader;           // the first frame of the shot; not valid before the first shot
  uint16_t frameSize = 0;                // S of the shot's frame sets
  uint16_t payloadBytes = 0;             // S less the frame header
  uint32_t encoding = 0;
  uint64_t delivered = 0;                // samples per channel handed over in this shot
  uint32_t lastDecodedFrame = 0xFFFFFFFF;
  uint64_t lastFrameTimestamp = 0;       // lastTS of the last decoded frame of a single-frame shot
  uint64_t padStart = 0;                 // zeros still to insert in front of the first sample
  uint32_t skipStart = 0;                // samples dropped at the start of the shot
  uint32_t overshoot = 0;                // samples of the last block beyond the shot's length
  uint64_t zerosLeft = 0;                // zeros the shot may still receive
  bool zerosRanOut = false;              // that they ran out is logged
  double clock = 0.0;                    // sample clock, Hz
  uint32_t maxSamples = 0;               // capacity of the event's sample area
  bool complete = true;                  // false once the block holds inserted zeros
  uint32_t blockNumber = 0;              // blocks handed over in this shot
  uint32_t filled = 0;                   // samples placed in the current block

  bool singleFrame() const { return shotHeader.totalFrames <= 1; }
  bool wideSamples() const { return scopeEncodingIs24Bit(encoding); }
};

}  // namespace quelmar
