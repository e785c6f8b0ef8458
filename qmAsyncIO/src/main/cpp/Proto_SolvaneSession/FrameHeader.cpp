/*
 * Converts a frame header to and from its little-endian wire form: type, length and ref. The
 * two-byte fields at offsets 2 and 10 are written as zero and ignored on decode.
 */
#include "FrameHeader.h"

namespace quelmar {

FrameHeader FrameHeader::decode(const uint8_t* bytes) noexcept {
  FrameHeader header;
  header.type = loadLE16(bytes);
  header.length = loadLE32(bytes + 4);
  header.ref = loadLE16(bytes + 8);
  return header;
}

void FrameHeader::encode(uint8_t* bytes) const noexcept {
  storeLE16(bytes, type);
  storeLE16(bytes + 2, 0);
  storeLE32(bytes + 4, length);
  storeLE16(bytes + 8, ref);
  storeLE16(bytes + 10, 0);
}

}  // namespace quelmar
