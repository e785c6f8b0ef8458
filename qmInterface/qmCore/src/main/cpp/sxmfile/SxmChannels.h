#pragma once
// The quantities that a scan image file shows per node kind: written once, read by
// the header's channel table, by the image filler and by the tests. Quantity k owns
// two image channels, 2k (forward image) and 2k+1 (backward image).
#include "SampleRecords.h"
#include "ValueRecords.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace quelmar {

struct SxmQuantity {
  const char* name;
  const char* unit;
};

/// Per written record type: `quantities` in table order and, for the per-sample kinds,
/// `values(sample)` in the same order. Other record types have no specialisation.
template <class T>
struct SxmChannels;

// "phi" is the angle as atan2 gives it, in radians, although its unit text says "deg":
// the files have always held it that way.
template <>
struct SxmChannels<qmDemodSample> {
  static constexpr std::array<SxmQuantity, 8> quantities{{{"auxin0", "V"},
                                                          {"auxin1", "V"},
                                                          {"freq", "Hz"},
                                                          {"phase", "deg"},
                                                          {"phi", "deg"},
                                                          {"r", "-"},
                                                          {"x", "-"},
                                                          {"y", "-"}}};
  static std::array<double, 8> values(const qmDemodSample& s) {
    return {s.auxin0, s.auxin1, s.frequency, s.phase, std::atan2(s.y, s.x), std::sqrt(s.x * s.x + s.y * s.y), s.x, s.y};
  }
};

template <>
struct SxmChannels<CoreDouble> {
  static constexpr std::array<SxmQuantity, 1> quantities{{{"val", "-"}}};
  static std::array<double, 1> values(const CoreDouble& s) { return {s.value}; }
};

/// Scope waves give one quantity, their samples; the filler walks the waves itself.
template <>
struct SxmChannels<qmScopeWave> {
  static constexpr std::array<SxmQuantity, 1> quantities{{{"val", "-"}}};
};

template <>
struct SxmChannels<CoreImpedanceSample> {
  static constexpr std::array<SxmQuantity, 10> quantities{{{"freq", "Hz"},
                                                           {"phase", "deg"},
                                                           {"real", "ohm"},
                                                           {"image", "ohm"},
                                                           {"abs", "ohm"},
                                                           {"phi", "deg"},
                                                           {"param0", "-"},
                                                           {"param1", "-"},
                                                           {"drive", "-"},
                                                           {"bias", "-"}}};
  static std::array<double, 10> values(const CoreImpedanceSample& s) {
    return {s.frequency,
            s.phase,
            s.realz,
            s.imagz,
            std::sqrt(s.realz * s.realz + s.imagz * s.imagz),
            std::atan2(s.imagz, s.realz),
            s.param0,
            s.param1,
            s.drive,
            s.bias};
  }
};

/// Image channels of a record type: a forward and a backward image per quantity.
template <class T>
constexpr std::size_t kSxmChannelCount = 2 * SxmChannels<T>::quantities.size();

}  // namespace quelmar
