// The zoom FFT's parameter table and its checks on a registry alone: the module's hooks
// only count their calls, so no server is needed.
#include "ZoomFFTParams.h"

#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar {
namespace {

using test::LogCapture;

// Replaces the module hooks with counters, so the tests see how often a set reacts.
class Params : public ZoomFFTParams {
 public:
  using ZoomFFTParams::ZoomFFTParams;
  int restarts = 0;
  int timeBaseReads = 0;

 protected:
  void restartIfRunning() override { ++restarts; }
  void readTimeBase() override { ++timeBaseReads; }
};

class ZoomFFTParamsTest : public ::testing::Test, public test::ModuleParamAccessor {
 protected:
  // The accessor reads and sets parameters by name through this registry.
  ZoomFFTParamsTest() : ModuleParamAccessor(registry) {}

  // A set as the worker applies it: the binding, then the reaction on this thread.
  void setInt(const std::string& name, int64_t value) { param(name)->set(value); }
  void setDouble(const std::string& name, double value) { param(name)->set(value); }

  // Declared before params, which registers its parameters into this registry as it is built.
  ModuleParamRegistry registry{"zoomFFT"};
  Params params{registry};
};

TEST_F(ZoomFFTParamsTest, DefaultsOfAllParameters) {
  // Six integers, three doubles and the device string.
  EXPECT_EQ(registry.params().size(), 10u);
  struct IntDefault {
    const char* name;
    int64_t value;
  } ints[] = {{"bit", 15}, {"mode", 0}, {"loopcount", 1}, {"endless", 0}, {"absolute", 0}, {"window", 1}};
  for (const auto& d : ints) EXPECT_EQ(integer(d.name), d.value) << d.name;
  for (const char* name : {"overlap", "settling/time", "settling/tc"}) EXPECT_EQ(dbl(name), 0.0) << name;
  EXPECT_EQ(text("device"), "");
  EXPECT_EQ(params.bit, 15u);
  EXPECT_EQ(params.window, 1u);
  EXPECT_EQ(params.mode, 0u);
}

TEST_F(ZoomFFTParamsTest, BitIsLimitedTo4To24) {
  struct Case {
    int64_t requested;
    int64_t stored;
  } cases[] = {{3, 4}, {4, 4}, {24, 24}, {25, 24}, {-1, 4}, {64, 24}, {10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    setInt("bit", c.requested);
    EXPECT_EQ(integer("bit"), c.stored);
    EXPECT_EQ(params.bit, static_cast<uint64_t>(c.stored));
  }
}

TEST_F(ZoomFFTParamsTest, OverlapIsLimitedTo0To099) {
  struct Case {
    double requested;
    double stored;
  } cases[] = {{1.5, 0.99}, {-1.0, 0.0}, {0.5, 0.5}, {0.99, 0.99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    setDouble("overlap", c.requested);
    EXPECT_EQ(dbl("overlap"), c.stored);
    EXPECT_EQ(params.overlap, c.stored);
  }
}

TEST_F(ZoomFFTParamsTest, WindowsThatAreNoKindKeepThePreviousWindow) {
  struct Case {
    int64_t requested;
    int64_t kept;
  } cases[] = {{2, 2}, {4, 2}, {15, 2}, {16, 16}, {18, 18}, {19, 18}, {-1, 18}, {7, 18}, {20, 18}, {17, 17}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    LogCapture log;
    const int restartsBefore = params.restarts;
    setInt("window", c.requested);
    EXPECT_EQ(integer("window"), c.kept);
    EXPECT_EQ(params.window, static_cast<uint32_t>(c.kept));
    // Accepted exactly when the value was kept, because no refused value in the table equals the
    // window kept before it.
    const bool accepted = c.requested == c.kept;
    // Only accepted windows restart the module; refused ones log instead.
    EXPECT_EQ(params.restarts - restartsBefore, accepted ? 1 : 0);
    EXPECT_EQ(log.contains("is no window kind"), !accepted) << log.text();
  }
}

TEST_F(ZoomFFTParamsTest, ModesAbove4KeepThePreviousMode) {
  struct Case {
    int64_t requested;
    int64_t kept;
  } cases[] = {{4, 4}, {5, 4}, {-1, 4}, {2, 2}, {1000, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const int restartsBefore = params.restarts;
    setInt("mode", c.requested);
    EXPECT_EQ(integer("mode"), c.kept);
    EXPECT_EQ(params.mode, static_cast<uint64_t>(c.kept));
    EXPECT_EQ(params.restarts - restartsBefore, c.requested == c.kept ? 1 : 0);
  }
}

TEST_F(ZoomFFTParamsTest, ReactionsOfTheOtherParameters) {
  struct Case {
    const char* name;
    double value;
    int restarts;
  } cases[] = {{"absolute", 1, 1}, {"settling/time", 0.5, 1}, {"settling/tc", 5, 1}, {"loopcount", 3, 0},
               {"endless", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = params.restarts;
    // Every value is passed as a double, even for the integer parameters; the checks below show
    // what each stores.
    param(c.name)->set(c.value);
    EXPECT_EQ(params.restarts - before, c.restarts);
  }
  EXPECT_TRUE(params.absolute);
  EXPECT_EQ(params.settlingTime, 0.5);
  EXPECT_EQ(params.settlingTc, 5.0);
  EXPECT_EQ(params.loopcount, 3u);
  EXPECT_TRUE(params.endless);
}

TEST_F(ZoomFFTParamsTest, DeviceReadsTheTimeBaseOrWarns) {
  LogCapture log;
  // A non-empty device reads the time base and restarts; an empty one restarts only and logs the
  // warning.
  setText("device", "dev8");
  EXPECT_EQ(params.timeBaseReads, 1);
  EXPECT_EQ(params.restarts, 1);
  setText("device", "");
  EXPECT_EQ(params.timeBaseReads, 1);
  EXPECT_EQ(params.restarts, 2);
  EXPECT_TRUE(log.contains("No device available. Will use default value.")) << log.text();
}

}  // namespace
}  // namespace quelmar
