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

bool isRawBlockType(uint16_t type) noexcept {
  // Bit n set: type n carries a bare block (1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24,
  // 25, 32, 36, 38, 50, 51). Every other type, and every type above 51, has a path.
  constexpr uint64_t kRawBlockMask = 0xC005103C1D44Aull;
  return type <= 51 && ((kRawBlockMask >> type) & 1u) != 0;
}

}  // namespace quelmar
