#pragma once
// Unpacks the 12-, 16- and 24-bit samples of scope frames into an event's sample area.
#include <cstddef>
#include <cstdint>

namespace quelmar {

/// Where decoded samples go. Samples are stored little-endian as int16 (wide false) or
/// int32 (wide true) at base; with store false they are only counted (24-bit samples
/// in a layout without a 32-bit area). capacity bounds the samples placed.
struct ScopeSampleArea {
  uint8_t* base = nullptr;
  bool wide = false;
  bool store = true;
  uint32_t capacity = 0;
};

/// Decodes the groups in [bytes, bytes + size) with encoding (1/5 12-bit, 2/6 16-bit,
/// 3/7 24-bit; any other code gives nothing). Each sample either consumes one of
/// skip (it is dropped) or is placed at position filled, which then advances. Stops at
/// the end of the bytes (an incomplete last group is dropped) and when filled reaches
/// the area's capacity, so it never reads past the frame or writes past the area.
void decodeScopeSamples(const uint8_t* bytes, std::size_t size, uint32_t encoding, const ScopeSampleArea& area,
                        uint32_t& filled, uint32_t& skip);

}  // namespace quelmar
