#pragma once
// The 12-byte frame header that leads every frame in both directions, and the
// little-endian helpers that read and write it without casting into buffers.
#include <cstddef>
#include <cstdint>

namespace quelmar {

struct FrameHeader {
  static constexpr std::size_t kSize = 12;
  /// Declared frame lengths above this are refused: a corrupt length must not make
  /// the reader gather gigabytes.
  static constexpr uint32_t kMaxFrameLength = 1u << 30;

  uint16_t type = 0;
  uint32_t length = 0;  ///< whole frame including this header
  uint16_t ref = 0;

  /// Reads type (bytes 0-1), length (4-7) and ref (8-9); the reserved fields are ignored.
  static FrameHeader decode(const uint8_t* bytes) noexcept;
  /// Writes the 12 bytes, reserved fields 0.
  void encode(uint8_t* bytes) const noexcept;
};

inline uint16_t loadLE16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadLE32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeLE16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeLE32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace quelmar
