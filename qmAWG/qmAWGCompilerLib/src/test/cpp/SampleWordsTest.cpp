/*
 * Checks the sample-word encoders and decoders against worked values. The 14-bit encoder scales a
 * sample by 8191 and sets it above two marker bits. The 15-bit one scales by 16383 above one
 * marker bit, and the 16-bit one scales by 32767 with no markers. Halves round away from zero,
 * out-of-range and infinite samples clamp, and NaN leaves only the marker bits. Decoders drop the
 * marker bits and divide by 32767, and the last test sends every 16-bit word through a decode and
 * a re-encode.
 */
#include "SampleWords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quelmar {
namespace sampleWordsTest {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SampleWords, EncodersLimitRoundHalvesAwayAndAddMarkers) {
  struct Case {
    uint32_t markers;
    double sample;
    uint16_t w14, w15, w16;
  };
  // For 1/8191 the 14-bit word gets one code, and 16383/8191 and 32767/8191 round to 2 and 4, so
  // all three words read 0x0004.
  const Case kCases[] = {
      {3, 1.0, 0x7FFF, 0x7FFF, 0x7FFF},
      {0, -1.0, 0x8004, 0x8002, 0x8001},
      {2, 0.5, 0x4002, 0x4000, 0x4000},  // 4095.5 -> 4096; 8191.5 -> 8192; 16383.5 -> 16384
      {1, -3.0, 0x8005, 0x8003, 0x8001},
      {7, 0.0, 0x0003, 0x0001, 0x0000},  // only the layout's marker bits
      {0, 2.0, 0x7FFC, 0x7FFE, 0x7FFF},
      {0, -0.5, 0xC000, 0xC000, 0xC000},  // -4095.5 -> -4096
      {0, kInf, 0x7FFC, 0x7FFE, 0x7FFF},
      {0, -kInf, 0x8004, 0x8002, 0x8001},
      {3, kNaN, 0x0003, 0x0001, 0x0000},  // markers alone
      {0, 1.0 / 8191, 0x0004, 0x0004, 0x0004},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.markers << ", " << c.sample);
    EXPECT_EQ(toAwgSample14(c.markers, c.sample), c.w14);
    EXPECT_EQ(toAwgSample15(c.markers, c.sample), c.w15);
    EXPECT_EQ(toAwgSample16(c.sample), c.w16);
  }
}

TEST(SampleWords, DecodersReadOnTheSixteenBitScale) {
  EXPECT_EQ(fromAwgSample14(0x8004), -32764.0 / 32767.0);
  EXPECT_EQ(fromAwgSample14(0x0003), 0.0);
  EXPECT_EQ(fromAwgSample14(0x7FFF), 32764.0 / 32767.0);
  EXPECT_EQ(fromAwgSample14(0x12348004), -32764.0 / 32767.0);  // high bits ignored
  EXPECT_EQ(fromAwgSample18(0x1FFFF), 1.0);
  EXPECT_EQ(fromAwgSample18(0x20004), -1.0);
  EXPECT_EQ(fromAwgSample18(0x7C0000), 0.0);  // bits above 17 ignored
  EXPECT_EQ(fromAwgSample18(-1), -1.0 / 32767.0);
  EXPECT_EQ(awgMarkerBits(0x7FFF), 3);
  EXPECT_EQ(awgMarkerBits(0xFFFFFFFE), 2);
}

TEST(SampleWords, EveryFourteenBitWordSurvivesDecodingAndReencoding) {
  // The decoder divides by 32767, not 32764: re-encoding lands within one code.
  for (uint32_t word = 0; word <= 0xFFFF; ++word) {
    if ((word & 0xFFFCu) == 0x8000u) continue;  // the code the encoder never makes
    const double sample = fromAwgSample14(static_cast<int32_t>(word));
    // Scaling by 32767/32764 undoes the decoder's divisor. 0x7FFF decodes to 32764/32767, becomes
    // 1.0 and encodes back to 8191 << 2 with marker bits 3.
    const uint16_t again = toAwgSample14(awgMarkerBits(word), sample * 32767.0 / 32764.0);
    ASSERT_EQ(again, word) << std::hex << word;
  }
}

}  // namespace sampleWordsTest
}  // namespace quelmar
