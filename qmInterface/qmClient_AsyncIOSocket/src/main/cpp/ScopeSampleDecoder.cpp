/*
 * Unpacks the samples of one frame into an event's sample area, with one loop per encoding family,
 * through a Placer that drops skipped samples, stops at capacity and advances the caller's filled
 * count.
 */
#include "ScopeSampleDecoder.h"

#include "ScopeFrameHeader.h"

namespace quelmar {

namespace {

class Placer {
 public:
  Placer(const ScopeSampleArea& area, uint32_t& filled, uint32_t& skip)
      : m_area(area), m_filled(filled), m_skip(skip) {}

  bool full() const { return m_filled >= m_area.capacity; }

  // Skipped samples are dropped before the capacity test. When store is false a sample is counted
  // but not written; each stored sample is written little-endian in 2 or 4 bytes.
  void put(int32_t sample) {
    if (m_skip > 0) {
      --m_skip;
      return;
    }
    if (full()) return;
    if (m_area.store) {
      const uint32_t bits = static_cast<uint32_t>(sample);
      const std::size_t width = m_area.wide ? 4 : 2;
      uint8_t* out = m_area.base + std::size_t{m_filled} * width;
      for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    ++m_filled;
  }

 private:
  const ScopeSampleArea& m_area;
  uint32_t& m_filled;
  uint32_t& m_skip;
};

// Shifts 12 bits to the top of 16 so the sign lands in bit 15: 0xFFF becomes 0xFFF0, which is -16.
int16_t leftAligned12(uint32_t twelveBits) { return static_cast<int16_t>(static_cast<uint16_t>(twelveBits << 4)); }

}  // namespace

void decodeScopeSamples(const uint8_t* bytes, std::size_t size, uint32_t encoding, const ScopeSampleArea& area,
                        uint32_t& filled, uint32_t& skip) {
  Placer placer(area, filled, skip);
  if (scopeEncodingIs12Bit(encoding)) {
    for (std::size_t at = 0; at + 3 <= size && !placer.full(); at += 3) {
      const uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2];
      // Three bytes hold two samples: the first is b0 with the low nibble of b1 above it, the
      // second is the high nibble of b1 below b2.
      placer.put(leftAligned12(b0 | (b1 & 0x0F) << 8));
      placer.put(leftAligned12((b1 >> 4) | b2 << 4));
    }
  } else if (scopeEncodingIs24Bit(encoding)) {
    for (std::size_t at = 0; at + 3 <= size && !placer.full(); at += 3) {
      // The bytes fill the top 24 bits of 32, so 01 02 03 gives 0x03020100 with the sign in bit
      // 31.
      const uint32_t bits = uint32_t{bytes[at]} << 8 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 24;
      placer.put(static_cast<int32_t>(bits));
    }
  } else if (encoding == 2 || encoding == 6) {
    for (std::size_t at = 0; at + 2 <= size && !placer.full(); at += 2) {
      placer.put(static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8)));
    }
  }
}

}  // namespace quelmar
