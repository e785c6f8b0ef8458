#pragma once
// Quantisation of a demodulator time constant into the filter-coefficient code of a
// device family's hardware, and back. An immutable value; any thread.
#include "DeviceFamily.h"

#include <cstdint>

namespace quelmar {

/// Code layout: bit 17 flags the short range; the rest is the value. The filter weight
/// of a new sample is value * 2^-18 (short range) or value * 2^-30 (long range).
class HwTimeConstant {
 public:
  static constexpr uint32_t kShortRangeFlag = 0x20000;

  /// Throws QMAPIException "Unknown device family." for OXLT, 0 and combinations.
  explicit HwTimeConstant(DeviceFamily_enum family);

  /// The code whose time constant lies nearest to tc (seconds), clamped to the range;
  /// ties go to the longer time constant. Never 0.
  uint32_t timeConstantToCode(double tc) const;
  /// Time constant in seconds of a code; minus infinity for a value of 0.
  double codeToTimeConstant(uint32_t code) const;

  float clockFrequency() const { return m_clockFrequency; }
  uint32_t divider() const { return m_divider; }
  double tcMin() const { return m_tcMin; }
  double tcSwitch() const { return m_tcSwitch; }
  double tcMax() const { return m_tcMax; }
  uint32_t codeMax() const { return m_codeMax; }

 private:
  float m_clockFrequency;
  uint32_t m_divider;
  double m_tcMin;
  double m_tcSwitch;
  double m_tcMax;
  uint32_t m_codeMax = 131071;
  float m_scaleShort = 262144.0f;
  float m_scaleLong = 1073741824.0f;
};

}  // namespace quelmar
