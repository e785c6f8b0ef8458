/*
 * Checks the device-free arithmetic of the shared VRZ/Torva protocol and of the VRZ strategy. The
 * tests cover how a status word is read and how measured cable delays are clamped and turned into
 * trigger delays. They also cover how the timestamp base and each device's timestamp follow from
 * the clocks.
 */
#include "VrzSyncStrategy.h"
#include "VrzTorvaSyncSteps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quelmar {
namespace test {
namespace vrz_torva_protocol_test {

namespace p = impl::mds_protocol;

// Ready is the bit of value 4 and error the bit of value 8. Both are taken from the low byte only,
// so 0x400 and 0x800 set neither, while -1, with every bit set, sets both.
TEST(VrzTorvaProtocol, ReadinessLooksAtTheLowByteOnly) {
  struct Case {
    const char* name;
    int64_t word;
    bool ready;
    bool error;
  };
  const Case cases[] = {
      {"nothing", 0, false, false},          {"ready", 4, true, false},
      {"ready and error", 12, true, true},   {"error alone", 8, false, true},
      {"high byte beside ready", 0x104, true, false},
      {"ready bit in the high byte", 0x400, false, false},
      {"error bit in the high byte", 0x800, false, false},
      {"negative word", -1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const p::Readiness r = p::readinessOf(c.word);
    EXPECT_EQ(r.ready, c.ready);
    EXPECT_EQ(r.error, c.error);
  }
}

// Values outside int32 clamp to its ends. 0x80000000 is 2^31, one above the maximum.
TEST(VrzTorvaProtocol, MeasuredDelaySaturatesAtThe32BitRange) {
  EXPECT_EQ(p::toMeasuredDelay(25), 25);
  EXPECT_EQ(p::toMeasuredDelay(-7), -7);
  EXPECT_EQ(p::toMeasuredDelay(int64_t{1} << 40), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(p::toMeasuredDelay(-(int64_t{1} << 40)), std::numeric_limits<int32_t>::min());
  // A wrapping conversion would have made this 0x80000000 - 2^32, a negative delay.
  EXPECT_EQ(p::toMeasuredDelay(int64_t{0x80000000}), std::numeric_limits<int32_t>::max());
}

TEST(VrzTorvaProtocol, RingDelaysMakeTheTimestampTriggerArriveTogether) {
  // Device d (d >= 1) gets device 0's delay plus those of devices d+1 .. n-1.
  EXPECT_EQ(p::ringTriggerDelays({5, 7}), (std::vector<int64_t>{0, 5}));
  // With delays 10, 20, 30, device 1 gets 10 + 30 = 40 and device 2 gets 10 alone.
  EXPECT_EQ(p::ringTriggerDelays({10, 20, 30}), (std::vector<int64_t>{0, 40, 10}));
  // Device 1 gets 1 + 4 + 8 = 13, device 2 gets 1 + 8 = 9 and device 3 gets 1.
  EXPECT_EQ(p::ringTriggerDelays({1, 2, 4, 8}), (std::vector<int64_t>{0, 13, 9, 1}));
  EXPECT_TRUE(p::ringTriggerDelays({}).empty());
}

TEST(VrzTorvaProtocol, RingDelaysDoNotWrapAt32Bits) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  // Device 1's sum is twice the int32 maximum, which only fits because the sums are int64.
  EXPECT_EQ(p::ringTriggerDelays({big, 0, big}), (std::vector<int64_t>{0, 2 * int64_t{big}, big}));
}

// The base is the largest clock, compared as unsigned, plus 2^37. With no clocks it is the lead
// alone.
TEST(VrzTorvaProtocol, TimestampBaseLeadsTheNewestClockAsUnsigned) {
  const uint64_t lead = uint64_t{1} << 37;
  EXPECT_EQ(p::timestampBase({}), lead);
  EXPECT_EQ(p::timestampBase({100, 300, 200}), 300 + lead);
  // A clock beyond 2^63 reads negative through the signed connection; it is still the newest.
  EXPECT_EQ(p::timestampBase({5, -2}), static_cast<uint64_t>(-2) + lead);
}

TEST(VrzSync, CalibrationDelaysAccumulateAlongTheChain) {
  // Device d gets the sum of the delays of devices 1 .. d. Device 0's own delay is never added: 20
  // + 30 = 50.
  EXPECT_EQ(impl::vrz_sync::chainTriggerDelays({10, 20, 30}), (std::vector<int64_t>{0, 20, 50}));
  EXPECT_EQ(impl::vrz_sync::chainTriggerDelays({10, 20}), (std::vector<int64_t>{0, 20}));
}

TEST(VrzSync, TimestampsFollowTheTriggersWayRoundTheRing) {
  const uint64_t base = 1000;
  using impl::vrz_sync::timestampOf;
  // Three devices: 1 and 2 are the first stations, device 0 the last.
  EXPECT_EQ(timestampOf(base, 1, 3), base);
  // Each station further round the ring adds 8 to the base.
  EXPECT_EQ(timestampOf(base, 2, 3), base + 8);
  EXPECT_EQ(timestampOf(base, 0, 3), base + 16);
  // With two devices, device 1 comes first and device 0 one station later.
  EXPECT_EQ(timestampOf(base, 0, 2), base + 8);
  EXPECT_EQ(timestampOf(base, 1, 2), base);
}

}  // namespace vrz_torva_protocol_test
}  // namespace test
}  // namespace quelmar
