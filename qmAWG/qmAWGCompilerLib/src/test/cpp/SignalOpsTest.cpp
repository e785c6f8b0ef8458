/*
 * Checks the waveform generator's signal operations on hand-worked signals. Reversal takes whole
 * frames of one sample per channel from the end, keeps the sample order inside each frame and
 * leaves out a leading partial frame. Interpolation builds a number of frames leading from a start
 * frame to an end frame, and the period-shape generator makes a one-channel sawtooth or triangle
 * from amplitude, period count, rise fraction and phase in radians. Edge cases cover empty input,
 * zero channels, zero or infinite periods and frames of unequal width.
 */
#include "WaveformGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quelmar {
namespace signalOpsTest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<double>;

TEST(WaveformSignalOps, ReverseKeepsChannelOrderAndDropsTheLeadingPartialFrame) {
  struct Case {
    const char* name;
    int32_t channels;
    Samples samples;
    Bytes markers;
    Samples reversed;
    Bytes reversedMarkers;
  };
  // In the five-sample case the frames come from the end as {3, 4} and {1, 2}, with markers {2, 0}
  // and {0, 0}. The leading 0 and its marker 1 are dropped.
  const Case kCases[] = {
      {"one channel", 1, {1, 2, 3}, {1, 0, 2}, {3, 2, 1}, {2, 0, 1}},
      {"two whole frames", 2, {0, 1, 2, 3}, {1, 2, 0, 0}, {2, 3, 0, 1}, {0, 0, 1, 2}},
      {"five samples on two channels", 2, {0, 1, 2, 3, 4}, {1, 0, 0, 2, 0}, {3, 4, 1, 2}, {2, 0, 0, 0}},
      {"three channels", 3, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 1}, {3, 4, 5, 0, 1, 2}, {0, 0, 1, 0, 0, 0}},
      {"less than a frame", 3, {7, 8}, {1, 1}, {}, {}},
      {"empty", 2, {}, {}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes usage(static_cast<std::size_t>(c.channels), 3);
    const Signal result = WaveformGenerator::reverse(Signal(c.samples, c.markers, usage, c.channels));
    EXPECT_EQ(result.samples, c.reversed);
    EXPECT_EQ(result.markers, c.reversedMarkers);
    EXPECT_EQ(result.markerUsage, usage);  // copied, not recomputed
    EXPECT_EQ(result.channels, c.channels);
  }
}

TEST(WaveformSignalOps, ReverseOfASignalWithoutChannelsEnds) {
  // Stepping back by 0 channels would never end.
  const Signal result = WaveformGenerator::reverse(Signal(Samples{1, 2, 3}, Bytes{0, 0, 0}, Bytes{}, 0));
  EXPECT_TRUE(result.samples.empty());
  EXPECT_TRUE(result.markers.empty());
  EXPECT_EQ(result.channels, 0);
}

TEST(WaveformSignalOps, InterpolateLeadsFromOneFrameToTheOther) {
  // Step k of n lies k/n of the way, so the start frame itself is not emitted and the last step
  // equals the end frame: 0 to 1 in 4 steps gives 0.25 through 1.0.
  const Signal single = WaveformGenerator::interpolate(4, {0.0}, {1.0}, {0}, {1});
  EXPECT_EQ(single.samples, (Samples{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(single.markers, Bytes(4, 1));
  EXPECT_EQ(single.markerUsage, Bytes{1});
  EXPECT_EQ(single.channels, 1);

  // Per channel, 1 to 0 and -1 to 1 in 2 steps give {0.5, 0.0} and then {0.0, 1.0}. Channel 0's
  // frame markers 2 and 1 show as 3 in every step and in the usage.
  const Signal two = WaveformGenerator::interpolate(2, {1.0, -1.0}, {0.0, 1.0}, {2, 0}, {1, 0});
  EXPECT_EQ(two.samples, (Samples{0.5, 0.0, 0.0, 1.0}));
  EXPECT_EQ(two.markers, (Bytes{3, 0, 3, 0}));
  EXPECT_EQ(two.markerUsage, (Bytes{3, 0}));

  // Even with zero steps, the frame width still sets the channel count and one zero usage entry
  // per channel.
  const Signal none = WaveformGenerator::interpolate(0, {0.0, 0.0}, {1.0, 1.0}, {0, 0}, {0, 0});
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.channels, 2);
  EXPECT_EQ(none.markerUsage, (Bytes{0, 0}));
}

TEST(WaveformSignalOps, InterpolateRefusesFramesOfUnequalWidth) {
  // Both the sample frames and the marker frames must match in width; a mismatch in either throws.
  EXPECT_THROW(WaveformGenerator::interpolate(2, {0.0, 0.0}, {1.0}, {0, 0}, {0, 0}), std::invalid_argument);
  EXPECT_THROW(WaveformGenerator::interpolate(2, {0.0}, {1.0}, {0}, {}), std::invalid_argument);
}

TEST(WaveformSignalOps, InterpolateWithoutChannelsDoesNotCountThroughTheSteps) {
  // No channels means no samples, so the test only finishes if the call does not step through the
  // largest uint64_t count.
  const Signal result = WaveformGenerator::interpolate(std::numeric_limits<uint64_t>::max(), {}, {}, {}, {});
  EXPECT_TRUE(result.samples.empty());
  EXPECT_EQ(result.channels, 0);
}

TEST(WaveformSignalOps, SawtoothTriangleShapes) {
  struct Case {
    const char* name;
    uint32_t count;
    double amplitude, periods, rise, phase;
    Samples expected;
  };
  // rise is the fraction of a period spent climbing. With 1.0 the sawtooth climbs 0, 0.25, 0.5,
  // 0.75 and drops to -1 at half a period. With 0.5 the triangle climbs in the first and last
  // quarters and falls through the middle half. A quarter of 2π in phase starts it at its peak.
  const Case kCases[] = {
      {"triangle", 8, 1.0, 1.0, 0.5, 0.0, {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5}},
      {"sawtooth", 8, 1.0, 1.0, 1.0, 0.0, {0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25}},
      {"two periods, half amplitude", 8, 0.5, 2.0, 0.5, 0.0, {0, 0.5, 0, -0.5, 0, 0.5, 0, -0.5}},
      {"quarter period phase", 8, 1.0, 1.0, 0.5, 6.283185307179586 / 4, {1, 0.5, 0, -0.5, -1, -0.5, 0, 0.5}},
      {"no samples", 0, 1.0, 1.0, 0.5, 0.0, {}},
      // A negative phase counts back from the end of the period instead of running past the
      // amplitude (the plain fmod gave -2 for the first triangle sample).
      {"triangle, phase minus half a period", 8, 1.0, 1.0, 0.5, -6.283185307179586 / 2,
       {0, -0.5, -1, -0.5, 0, 0.5, 1, 0.5}},
      {"sawtooth, phase minus three quarters", 8, 1.0, 1.0, 1.0, -6.283185307179586 * 0.75,
       {0.5, 0.75, -1, -0.75, -0.5, -0.25, 0, 0.25}},
      {"triangle, phase minus one eighth", 8, 1.0, 1.0, 0.5, -6.283185307179586 / 8,
       {-0.5, 0, 0.5, 1, 0.5, 0, -0.5, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Signal result = WaveformGenerator::sawtoothTriangle(c.count, c.amplitude, c.periods, c.rise, c.phase);
    ASSERT_EQ(result.samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(result.samples[i], c.expected[i], 1e-15) << i;
    EXPECT_EQ(result.markers, Bytes(c.count, 0));
    EXPECT_EQ(result.channels, 1);
  }
}

TEST(WaveformSignalOps, SawtoothTriangleWithoutPeriodsIsSilent) {
  // An infinite period makes every sample NaN; the result is silence instead.
  for (double periods : {0.0, -0.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(periods);
    const Signal result = WaveformGenerator::sawtoothTriangle(16, 1.0, periods, 0.5, 0.0);
    EXPECT_EQ(result.samples, Samples(16, 0.0));
  }
}

}  // namespace signalOpsTest
}  // namespace quelmar
