#pragma once
// Device sample words: a waveform sample and its marker bits in one 16-bit word, and
// back. Samples beyond -1.0 to 1.0 are limited here, when they become words.
// Defined here so that the image writer's per-sample calls can be inlined.
#include <cmath>
#include <cstdint>

namespace quelmar {
namespace sample_words_detail {

// Scale and limit, round halves away from zero, shift and add the markers. The scale is
// one below a power of two and the input is limited to -1.0 .. 1.0, so the rounded value
// always fits and the most negative code is never made.
inline uint16_t encode(double sample, double scale, unsigned shift, uint32_t markerBits) {
  // A NaN would reach an undefined cast: it carries the marker bits alone.
  if (std::isnan(sample)) return static_cast<uint16_t>(markerBits & 0xFFFFu);
  const double scaled = sample > 1.0 ? scale : (sample < -1.0 ? -1.0 : sample) * scale;
  const auto rounded = static_cast<int32_t>(std::round(scaled));
  const uint32_t word = (static_cast<uint32_t>(rounded) << shift) + markerBits;
  return static_cast<uint16_t>(word & 0xFFFFu);
}

inline double signed16(uint32_t bits) {
  bits &= 0xFFFFu;
  return static_cast<double>(bits >= 0x8000u ? static_cast<int32_t>(bits) - 0x10000 : static_cast<int32_t>(bits));
}

}  // namespace sample_words_detail

/// 14-bit sample (scale 8191) in bits 15..2, marker 2 in bit 1, marker 1 in bit 0.
inline uint16_t toAwgSample14(uint32_t markers, double sample) {
  return sample_words_detail::encode(sample, 8191.0, 2, markers & 3u);
}

/// 15-bit sample (scale 16383) in bits 15..1, marker 1 in bit 0.
inline uint16_t toAwgSample15(uint32_t marker, double sample) {
  return sample_words_detail::encode(sample, 16383.0, 1, marker & 1u);
}

/// 16-bit sample (scale 32767).
inline uint16_t toAwgSample16(double sample) { return sample_words_detail::encode(sample, 32767.0, 0, 0); }

/// The sample of a 14-bit word (low 16 bits of word), read on the 16-bit scale: the
/// marker bits cleared and the word divided by 32767 (not 32764, so full scale reads
/// back as 32764 / 32767).
inline double fromAwgSample14(int32_t word) {
  return sample_words_detail::signed16(static_cast<uint32_t>(word) & 0xFFFCu) / 32767.0;
}

/// The sample of an 18-bit value: bits 17..2 as a 16-bit sample divided by 32767; the
/// bits above 17 are ignored.
inline double fromAwgSample18(int32_t value) {
  return sample_words_detail::signed16(static_cast<uint32_t>(value) >> 2) / 32767.0;
}

/// The two marker bits of a word.
inline uint8_t awgMarkerBits(uint32_t word) { return static_cast<uint8_t>(word & 3u); }

}  // namespace quelmar
