/*
 * Checks how each Signal constructor sizes the per-sample marker list and the per-channel marker
 * usage list, how append credits a marker to a channel, and how length divides samples by
 * channels. The copying constructor cuts the channel count to 16 bits and pads missing marker and
 * usage entries with 0 or trims extra ones. The appending tests show a sample's channel following
 * the order of appends, and a signal without channels keeping samples but no usage.
 */
#include "Signal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quelmar {
namespace signalTest {

using Bytes = std::vector<uint8_t>;

TEST(Signal, ConstructorsKeepOneMarkerPerSampleAndOneUsagePerChannel) {
  const Signal fromSamples(std::vector<double>(8, 0.25), uint16_t{4});
  EXPECT_EQ(fromSamples.samples, std::vector<double>(8, 0.25));
  EXPECT_EQ(fromSamples.markers, Bytes(8, 0));
  EXPECT_EQ(fromSamples.markerUsage, Bytes(4, 0));
  EXPECT_TRUE(fromSamples.words.empty());
  EXPECT_EQ(fromSamples.channels, 4);

  // This form only reserves room: 100 samples per channel on 3 channels gives a capacity of at
  // least 300 but no samples.
  const Signal sized(uint64_t{100}, uint16_t{3});
  EXPECT_TRUE(sized.samples.empty());
  EXPECT_TRUE(sized.markers.empty());
  EXPECT_GE(sized.samples.capacity(), 300u);
  EXPECT_GE(sized.markers.capacity(), 300u);
  EXPECT_EQ(sized.markerUsage, Bytes(3, 0));

  // The constant form counts samples in total and marks every channel, even when empty.
  const Signal constant(uint64_t{5}, uint8_t{2}, uint16_t{2}, 0.5);
  EXPECT_EQ(constant.samples, std::vector<double>(5, 0.5));
  EXPECT_EQ(constant.markers, Bytes(5, 2));
  EXPECT_EQ(constant.markerUsage, Bytes(2, 2));
  const Signal emptyConstant(uint64_t{0}, uint8_t{3}, uint16_t{2}, 0.0);
  EXPECT_TRUE(emptyConstant.samples.empty());
  EXPECT_EQ(emptyConstant.markerUsage, Bytes(2, 3));

  const Signal copied({0.1, 0.2}, Bytes{1, 2}, Bytes{3}, 1);
  EXPECT_EQ(copied.samples, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(copied.markers, (Bytes{1, 2}));
  EXPECT_EQ(copied.markerUsage, (Bytes{3}));
  EXPECT_TRUE(copied.words.empty());

  const Signal none;
  EXPECT_EQ(none.channels, 0);
  EXPECT_TRUE(none.markerUsage.empty());
}

TEST(Signal, CopyingConstructorCutsTheChannelCountAndMendsShortLists) {
  // 65538 channels keep their low 16 bits.
  const Signal wide(std::vector<double>{1.0, 2.0}, Bytes{}, Bytes{}, 65538);
  EXPECT_EQ(wide.channels, 2);
  // Missing markers and usage entries would let later readers step outside the lists.
  EXPECT_EQ(wide.markers, (Bytes{0, 0}));
  EXPECT_EQ(wide.markerUsage, (Bytes{0, 0}));
  const Signal extra(std::vector<double>{1.0}, Bytes{1, 2, 3}, Bytes{1, 1, 1}, 1);
  EXPECT_EQ(extra.markers, (Bytes{1}));
  EXPECT_EQ(extra.markerUsage, (Bytes{1}));
}

TEST(Signal, AppendCreditsTheMarkerToTheSamplesChannel) {
  Signal signal(uint64_t{0}, uint16_t{2});
  // On two channels the appended samples go to channels 0, 1, 0, so channel 0 gets markers 2 and
  // 1, seen as usage 3, and channel 1 gets usage 1.
  signal.append(0.5, 2);
  signal.append(0.1, 1);
  signal.append(0.3, 1);
  EXPECT_EQ(signal.samples, (std::vector<double>{0.5, 0.1, 0.3}));
  EXPECT_EQ(signal.markers, (Bytes{2, 1, 1}));
  EXPECT_EQ(signal.markerUsage, (Bytes{3, 1}));
}

TEST(Signal, AppendWithoutChannelsKeepsTheSampleAndNoUsage) {
  Signal signal;
  signal.append(0.5, 3);
  EXPECT_EQ(signal.samples, std::vector<double>{0.5});
  EXPECT_EQ(signal.markers, Bytes{3});
  EXPECT_TRUE(signal.markerUsage.empty());
}

TEST(Signal, LengthIsSamplesPerChannel) {
  struct Case {
    std::size_t samples;
    uint16_t channels;
    uint64_t length;
  };
  // Length is integer division by channels, so 11 samples on 2 channels give 5, and 0 channels
  // leave the sample count as it is.
  const Case kCases[] = {{10, 2, 5}, {10, 1, 10}, {10, 0, 10}, {11, 2, 5}, {0, 3, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.channels << " channels");
    EXPECT_EQ(Signal(std::vector<double>(c.samples, 0.0), c.channels).length(), c.length);
  }
}

}  // namespace signalTest
}  // namespace quelmar
