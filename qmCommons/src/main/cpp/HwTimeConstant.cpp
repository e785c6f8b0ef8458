#include "HwTimeConstant.h"

#include "QMClientException.h"

#include <algorithm>
#include <cmath>

namespace quelmar {

namespace {

struct FamilyClock {
  DeviceFamily_enum family;
  float clock;
  uint32_t divider;
};

const FamilyClock kFamilyClocks[] = {{PX2, 210000000.0f, 114},
                                     {VRZ, 1800000000.0f, 128},
                                     {TORVA, 1800000000.0f, 128},
                                     {LQ, 60000000.0f, 14},
                                     {BRM, 6000000000.0f, 128}};

// tau(alpha) = -1 / ln(1 - alpha) in samples, for the largest short-range code, the
// range switch (long-range 4097) and the smallest long-range code.
constexpr double kTauShortMax = 1.4427109205882944;
constexpr double kTauSwitch = 262079.51562086827;
constexpr double kTauLongMin = 1073741823.5;

}  // namespace

HwTimeConstant::HwTimeConstant(DeviceFamily_enum family) {
  const auto found = std::find_if(std::begin(kFamilyClocks), std::end(kFamilyClocks),
                                  [family](const FamilyClock& entry) { return entry.family == family; });
  if (found == std::end(kFamilyClocks)) {
    throwApiException(QMAPIException("Unknown device family."), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  m_clockFrequency = found->clock;
  m_divider = found->divider;
  const double fs = static_cast<double>(m_clockFrequency) / m_divider;
  m_tcMin = kTauShortMax / fs;
  m_tcSwitch = kTauSwitch / fs;
  m_tcMax = kTauLongMin / fs;
}

double HwTimeConstant::codeToTimeConstant(uint32_t code) const {
  const bool shortRange = (code & kShortRangeFlag) != 0;
  const double value = code & ~kShortRangeFlag;
  const double scale = shortRange ? 1.0 / m_scaleShort : 1.0 / m_scaleLong;
  return -1.0 / std::log(1.0 - value * scale) / (static_cast<double>(m_clockFrequency) / m_divider);
}

uint32_t HwTimeConstant::timeConstantToCode(double tc) const {
  // Written so that NaN clamps like a too-short time constant instead of reaching the
  // integer conversion below.
  const double t = !(tc >= m_tcMin) ? m_tcMin : std::min(tc, m_tcMax);
  const double alpha = 1.0 - std::exp(-static_cast<double>(m_divider) / (t * m_clockFrequency));
  uint32_t upper = 0;
  uint32_t lower = 0;
  if (t >= m_tcSwitch) {
    const uint32_t c = std::min(static_cast<uint32_t>(alpha * m_scaleLong), m_codeMax);
    upper = c < m_codeMax - 1 ? c + 1 : c;
    lower = c;
  } else {
    const uint32_t c = std::min(static_cast<uint32_t>(alpha * m_scaleShort), m_codeMax);
    upper = (c < m_codeMax - 1 ? c + 1 : c) | kShortRangeFlag;
    // Value 1 of the short range lies beyond the switch; its neighbour is the
    // long-range code at the switch point.
    lower = c == 1 ? 4097 : (c | kShortRangeFlag);
  }
  if (upper == 0) upper = 1;
  if (lower == 0) lower = 1;
  const double tLower = codeToTimeConstant(lower);
  const double tUpper = codeToTimeConstant(upper);
  return (tLower - t) > (t - tUpper) ? upper : lower;
}

}  // namespace quelmar
