// The LQ strategy's computations apart from the devices: the timestamp lead in ticks
// and the hardware revision warning.
#include "LqSyncStrategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

// The saturation bounds expected whenever two seconds of ticks do not fit an int64.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The lead is 2 s divided by the time base, truncated toward zero and held in the int64 range. 2 /
// 0.3 = 6.67 gives 6, and 2 / 2^-62 = 2^63 lands one past the maximum, so it saturates to kMax. A
// zero time base divides to an infinity, signed as the zero is, and saturates to that end. An
// infinite time base or NaN expects 0.
TEST(LqSyncStrategy, TimestampLeadIsTwoSecondsOfTicksHeldInRange) {
  struct Case {
    const char* name;
    double timebase;
    int64_t ticks;
  };
  const Case cases[] = {
      {"microsecond ticks", 1e-6, 2000000},
      {"truncated, not rounded", 0.3, 6},
      {"negative time base", -1e-6, -2000000},
      {"2^62 ticks", std::ldexp(1.0, -61), 4611686018427387904},
      {"2^63 ticks, one beyond the range", std::ldexp(1.0, -62), kMax},
      {"-2^63 ticks, the range's end", -std::ldexp(1.0, -62), kMin},
      {"beyond the range", 1e-300, kMax},
      {"zero time base", 0.0, kMax},
      {"negative zero", -0.0, kMin},
      {"below the range", -1e-300, kMin},
      {"infinite time base", std::numeric_limits<double>::infinity(), 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lqTimestampLead(c.timebase), c.ticks);
  }
}

// The minor part is compared as a number, so "1.10" is not old. A major alone, an empty string,
// letters, a leading dot or sign, or an eleven-digit major all count as old, while trailing text
// after a readable "1.4" does not.
TEST(LqSyncStrategy, OldRevisions) {
  struct Case {
    const char* revision;
    bool old;
  };
  const Case cases[] = {
      {"1.4", false},   {"1.5", false},    {"2.0", false},   {"1.10", false}, {"1.4.2", false},
      {"1..4", false},  {"1.4rc", false},  {" 1.4", false},  {"1.3", true},   {"0.9", true},
      {"2", true},      {"", true},        {"a.4", true},    {"1.x", true},   {".1.4", true},
      {"-1.5", true},   {"99999999999.0", true},
  };
  for (const auto& c : cases) {
    // The quotes make a leading blank or the empty revision visible in the failure trace.
    SCOPED_TRACE(std::string("\"") + c.revision + "\"");
    EXPECT_EQ(isOldLqRevision(c.revision), c.old);
  }
}

// The warning appears only when at least one revision is old and the revisions are not all
// identical. Its text then counts every old device against the group size, as in 3 out of 3. The
// leading newline lets it follow another message.
TEST(LqSyncStrategy, RevisionWarningOnlyForMixedGroupsWithOldDevices) {
  const std::string oneOfTwo =
      "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded precision is expected.";
  struct Case {
    const char* name;
    std::vector<std::string> revisions;
    std::string warning;
  };
  const Case cases[] = {
      {"one old of two", {"1.3", "1.4"}, oneOfTwo},
      {"all the same old revision", {"1.3", "1.3"}, ""},
      {"none old", {"1.4", "2.0"}, ""},
      {"unreadable counts as old", {"2", "1.5"}, oneOfTwo},
      {"mixed old ones", {"1.2", "1.3", "1.3"},
       "\nWarning: found 3 out of 3 devices with hardware revision < 1.4. Degraded precision is expected."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lqRevisionWarning(c.revisions), c.warning);
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
