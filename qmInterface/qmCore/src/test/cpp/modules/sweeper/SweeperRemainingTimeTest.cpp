// The remaining-time estimate alone: counting down, and the new-data check's refresh
// on every kPollsPerRefresh-th call. Each case runs well within a second, so the
// whole seconds the extrapolation subtracts are 0.
#include "SweeperRemainingTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quelmar {
namespace {

using impl::SweepRemainingTime;

TEST(SweeperRemainingTime, CountsDownPointByPointAndStopsAtZero) {
  SweepRemainingTime time;
  time.restart(100, true);
  EXPECT_DOUBLE_EQ(time.publishAfterStep(true, 100), 100);
  time.countDown({30, 20});
  EXPECT_DOUBLE_EQ(time.publishAfterStep(true, 100), 50);
  time.countDown({60});
  EXPECT_DOUBLE_EQ(time.publishAfterStep(true, 100), 0);
  // Outside AWG control the speed correction starts at 1.
  time.restart(40, false);
  EXPECT_DOUBLE_EQ(time.publishAfterStep(false, 40), 40);
}

TEST(SweeperRemainingTime, NoEstimateBeforeTheFirstSweep) {
  SweepRemainingTime time;
  for (uint64_t call = 0; call <= 2 * SweepRemainingTime::kPollsPerRefresh; ++call) {
    EXPECT_FALSE(time.extrapolate(false, false).has_value());
  }
  EXPECT_TRUE(std::isnan(time.publishAfterStep(true, 0)));
}

TEST(SweeperRemainingTime, RefreshesOnEveryEleventhCallOfARunningSweep) {
  struct Case {
    const char* name;
    bool awgControl;
    bool finished;
    bool refreshes;
  };
  const Case cases[] = {{"running", false, false, true},
                        {"AWG-driven", true, false, false},
                        {"finished", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SweepRemainingTime time;
    time.restart(100, false);
    int refreshes = 0;
    for (uint64_t call = 1; call <= 3 * SweepRemainingTime::kPollsPerRefresh + 1; ++call) {
      const std::optional<double> value = time.extrapolate(c.awgControl, c.finished);
      if (!value) continue;
      ++refreshes;
      EXPECT_EQ((call - 1) % SweepRemainingTime::kPollsPerRefresh, 0u) << call;
      EXPECT_DOUBLE_EQ(*value, 100);
    }
    EXPECT_EQ(refreshes, c.refreshes ? 3 : 0);
  }
}

}  // namespace
}  // namespace quelmar
