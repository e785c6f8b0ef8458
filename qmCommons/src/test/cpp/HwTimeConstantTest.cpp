/*
 * Tests how HwTimeConstant maps time constants to hardware codes and back for each device family.
 * It checks the limits tcMin, tcSwitch and tcMax, fixed example codes, and the clamping of
 * out-of-range, zero, negative, NaN and infinite inputs to the extreme codes. A brute-force scan
 * over every code confirms that timeConstantToCode picks the nearest code in the range the value
 * falls in. Below tcSwitch, that scan also counts the long-range switch code as a candidate.
 * Unknown families must make the constructor throw.
 */
#include "HwTimeConstant.h"

#include "QMClientException.h"
#include "TestSupport.h"

#include <cmath>
#include <limits>

namespace quelmar {
namespace {

// Marks a code as short-range; it is OR'd onto the value part, which the scan below runs from 2 to
// 131071, while long-range codes carry no flag and run from 1 to 4097.
constexpr uint32_t kFlag = HwTimeConstant::kShortRangeFlag;

TEST(HwTimeConstant, Px2Limits) {
  const HwTimeConstant hw(PX2);
  // Reference values computed in Python from tau(alpha) = -1 / ln(1 - alpha).
  EXPECT_NEAR(hw.tcMin(), 7.831859283193598e-07, 1e-21);
  EXPECT_NEAR(hw.tcSwitch(), 0.14227173705132848, 1e-16);
  EXPECT_NEAR(hw.tcMax(), 582.8884184714285, 1e-11);
  // Code 1 gives the longest time constant, long-range code 4097 the switch point and the largest
  // flagged code the shortest; ratios are compared so the tolerance is relative.
  EXPECT_NEAR(hw.codeToTimeConstant(1) / hw.tcMax(), 1.0, 1e-9);
  EXPECT_NEAR(hw.codeToTimeConstant(4097) / hw.tcSwitch(), 1.0, 1e-9);
  EXPECT_NEAR(hw.codeToTimeConstant(kFlag | 131071) / hw.tcMin(), 1.0, 1e-9);
}

struct CodeCase {
  const char* name;
  double tc;
  uint32_t code;
};

TEST(HwTimeConstant, Px2Codes) {
  const HwTimeConstant hw(PX2);
  // Every value at or below tcMin, including zero, negatives and NaN, clamps to the shortest code,
  // and every value at or above tcMax, including infinity, clamps to code 1.
  const CodeCase cases[] = {
      {"1 ms", 1e-3, 0x2008E},
      {"1 s", 1.0, 0x247},
      {"at tcMin", hw.tcMin(), 0x3FFFF},
      {"below tcMin", 1e-9, 0x3FFFF},
      {"zero", 0.0, 0x3FFFF},
      {"negative", -1.0, 0x3FFFF},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0x3FFFF},
      {"at tcMax", hw.tcMax(), 0x1},
      {"above tcMax", 1e6, 0x1},
      {"infinity", std::numeric_limits<double>::infinity(), 0x1},
      {"at tcSwitch", hw.tcSwitch(), 0x1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hw.timeConstantToCode(c.tc), c.code);
  }
  // Decoding shows the codes chosen for 1 ms and 1 s land near those values, within the spacing of
  // the code grid, not exactly on them.
  EXPECT_NEAR(hw.codeToTimeConstant(0x2008E), 1.0019e-3, 1e-7);
  EXPECT_NEAR(hw.codeToTimeConstant(0x247), 0.99981, 1e-5);
}

TEST(HwTimeConstant, JustBelowSwitchChoosesBetweenRanges) {
  const HwTimeConstant hw(PX2);
  const double tShort = hw.codeToTimeConstant(kFlag | 2);
  // Between the short-range code 2 and the long-range switch code, the nearer wins.
  const double nearSwitch = hw.tcSwitch() - 0.1 * (hw.tcSwitch() - tShort);
  const double nearShort = tShort + 0.1 * (hw.tcSwitch() - tShort);
  // Code 4097, the long-range switch code, also serves short-range values just below tcSwitch when
  // it is the nearer one.
  EXPECT_EQ(hw.timeConstantToCode(nearSwitch), 4097u);
  EXPECT_EQ(hw.timeConstantToCode(nearShort), kFlag | 2);
}

// The nearest code of the range the time constant falls in, by trying every code.
uint32_t nearestByScan(const HwTimeConstant& hw, double t) {
  uint32_t best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  // Values at or above tcSwitch are matched only against long-range codes 1 to 4097; below it,
  // against code 4097 plus every flagged short-range code, so a value just under the switch may
  // still round up to it.
  const bool longRange = t >= hw.tcSwitch();
  auto consider = [&](uint32_t code) {
    const double distance = std::fabs(hw.codeToTimeConstant(code) - t);
    // Strict less-than keeps the first code found on a tie, the earliest in scan order.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = code;
    }
  };
  if (longRange) {
    for (uint32_t v = 1; v <= 4097; ++v) consider(v);
  } else {
    consider(4097);
    for (uint32_t v = 2; v <= 131071; ++v) consider(kFlag | v);
  }
  return best;
}

TEST(HwTimeConstant, CodeIsNearestForEveryFamily) {
  for (const auto family : {PX2, VRZ, TORVA, LQ, BRM}) {
    SCOPED_TRACE(family);
    const HwTimeConstant hw(family);
    // Geometric steps of 3.7 from just above tcMin sample every decade up to tcMax while keeping
    // clear of the clamped ends.
    for (double t = hw.tcMin() * 1.01; t < hw.tcMax(); t *= 3.7) {
      SCOPED_TRACE(t);
      const uint32_t code = hw.timeConstantToCode(t);
      EXPECT_EQ(code, nearestByScan(hw, t));
      // The value part of a chosen code is never zero, whichever range it came from.
      EXPECT_NE(code & ~kFlag, 0u);
    }
  }
}

TEST(HwTimeConstant, FamilyClocks) {
  struct FamilyCase {
    DeviceFamily_enum family;
    double fs;
  };
  const FamilyCase cases[] = {{PX2, 210e6 / 114}, {VRZ, 1.8e9 / 128}, {TORVA, 1.8e9 / 128},
                              {LQ, 60e6 / 14},    {BRM, 6e9 / 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const HwTimeConstant hw(c.family);
    // Each limit is one fixed constant divided by the family's fs, so families differ only in fs,
    // and codeMax is the same for all of them.
    EXPECT_DOUBLE_EQ(hw.tcMin(), 1.4427109205882944 / c.fs);
    EXPECT_DOUBLE_EQ(hw.tcSwitch(), 262079.51562086827 / c.fs);
    EXPECT_DOUBLE_EQ(hw.tcMax(), 1073741823.5 / c.fs);
    EXPECT_EQ(hw.codeMax(), 131071u);
  }
}

TEST(HwTimeConstant, UnknownFamilyThrows) {
  // OXLT and the raw values 0 and 3 are each refused by the constructor with the same message.
  for (const uint32_t family : {uint32_t{OXLT}, 0u, 3u}) {
    SCOPED_TRACE(family);
    test::expectThrowWith<QMAPIException>([&] { HwTimeConstant(static_cast<DeviceFamily_enum>(family)); },
                                          "Unknown device family.");
  }
}

}  // namespace
}  // namespace quelmar
