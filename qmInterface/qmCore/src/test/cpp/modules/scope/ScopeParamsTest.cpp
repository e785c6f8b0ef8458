// The scope module's parameter table on a registry alone: defaults, flags, the checks of
// mode, resampling mode and FFT window, and which sets restart a running measurement.
#include "ScopeParams.h"

#include "ModuleParamLimits.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace scope_params_test {

// Counts restartIfRunning calls instead of restarting, so a test can tell which sets would restart
// a measurement.
class CountingParams : public impl::ScopeParams {
 public:
  explicit CountingParams(ModuleParamRegistry& registry) : ScopeParams(registry) {}
  int restarts = 0;

 protected:
  void restartIfRunning() override { ++restarts; }
};

// The accessor reads the same registry that params fills.
class ScopeParamsTest : public ::testing::Test, public test::ModuleParamAccessor {
 protected:
  ScopeParamsTest() : ModuleParamAccessor(registry) {}

  /// A set as the worker applies it: the binding, then the reaction on this thread.
  void setInt(const std::string& name, int64_t value) { param(name)->set(value); }

  // The registry must be declared before params: members are built in declaration order, and
  // params registers its table into it.
  ModuleParamRegistry registry{"scopeModule"};
  CountingParams params{registry};
};

// The size check makes this table the complete parameter list, so any added or missing parameter
// fails.
TEST_F(ScopeParamsTest, TableAndDefaults) {
  struct Row {
    const char* name;
    double value;
    bool readOnly;
  };
  const Row rows[] = {{"historylength", 100, false},       {"clearhistory", 0, false},
                      {"records", 0, true},                {"error", 0, true},
                      {"externalscaling", 1.0, false},     {"mode", 1, false},
                      {"lastreplace", 0, false},           {"averager/weight", 10, false},
                      {"averager/restart", 0, false},      {"averager/resamplingmode", 0, false},
                      {"fft/window", 0, false},            {"fft/power", 0, false},
                      {"fft/spectraldensity", 0, false}};
  EXPECT_EQ(registry.params().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // externalscaling is the one double parameter; every other one is read as an integer.
    const double value = std::string(row.name) == "externalscaling" ? dbl(row.name) : integer(row.name);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(param(row.name)->isReadOnly(), row.readOnly);
  }
  EXPECT_EQ(params.settings.mode, 1u);
  EXPECT_EQ(params.settings.averagerWeight, 10);
  EXPECT_EQ(params.settings.historyLength, 100u);
}

struct CheckedCase {
  const char* name;
  int64_t value;
  bool kept;
};

// Of the window values tried, 0 (the default), 3, 16, 17 and 18 are kept. A refused value leaves
// both the parameter and its settings field unchanged and triggers no restart.
TEST_F(ScopeParamsTest, WindowKindsAreCheckedWhenSet) {
  const CheckedCase cases[] = {{"fft/window", 17, true},   {"fft/window", 7, false},  {"fft/window", 20, false},
                               {"fft/window", 3, true},    {"fft/window", 16, true},  {"fft/window", 18, true},
                               {"fft/window", 4, false},   {"fft/window", 15, false}, {"fft/window", 19, false},
                               {"fft/window", -1, false},  {"fft/window", 4294967297, false},
                               {"mode", 3, true},          {"mode", 0, true},         {"mode", 4, false},
                               {"mode", -1, false},        {"mode", 4294967297, false},
                               {"averager/resamplingmode", 1, true}, {"averager/resamplingmode", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    // A fresh registry per case makes before the default, never a value kept by an earlier case.
    ModuleParamRegistry fresh{"scopeModule"};
    CountingParams p{fresh};
    test::ModuleParamAccessor access(fresh);
    const int64_t before = access.integer(c.name);
    access.param(c.name)->set(c.value);
    const int64_t expected = c.kept ? c.value : before;
    EXPECT_EQ(access.integer(c.name), expected);
    const std::string name = c.name;
    // Picks the settings field bound to the parameter under test.
    const uint32_t field = name == "mode" ? p.settings.mode
                           : name == "fft/window" ? p.settings.fftWindow
                                                  : p.settings.resamplingMode;
    EXPECT_EQ(field, static_cast<uint32_t>(expected));
    // A restart happens only when a kept value differs from before. mode 0 counts as a change
    // because the default is 1.
    EXPECT_EQ(p.restarts, c.kept && c.value != before ? 1 : 0);
  }
}

// Each of these integer sets must restart a running measurement once.
TEST_F(ScopeParamsTest, ProcessingSettingsRestartARunningMeasurement) {
  const std::vector<std::pair<const char*, int64_t>> restarting = {
      {"lastreplace", 1}, {"averager/weight", 3}, {"fft/power", 1}, {"fft/spectraldensity", 1}};
  for (const auto& set : restarting) {
    SCOPED_TRACE(set.first);
    const int before = params.restarts;
    setInt(set.first, set.second);
    EXPECT_EQ(params.restarts, before + 1);
  }
  const int before = params.restarts;
  // externalscaling is a double parameter, so it is set through ModuleParamDouble.
  std::dynamic_pointer_cast<ModuleParamDouble>(param("externalscaling"))->set(2.0);
  EXPECT_EQ(params.restarts, before + 1);
  EXPECT_EQ(params.settings.externalScaling, 2.0);
  // historylength and averager/restart update the settings without a restart; the count stays at
  // before + 1.
  setInt("historylength", 3);
  setInt("averager/restart", 1);
  EXPECT_EQ(params.restarts, before + 1) << "history length and averager restart take effect without one";
  EXPECT_EQ(params.settings.historyLength, 3u);
  EXPECT_TRUE(params.settings.averagerRestart);
  EXPECT_EQ(params.settings.averagerWeight, 3);
  EXPECT_TRUE(params.settings.fftPower);
}

// The flag goes back to 0 after the restart, so with no measurement running the history is not
// cleared.
TEST_F(ScopeParamsTest, ClearHistoryRestartsAndReadsBackZero) {
  setInt("clearhistory", 1);
  EXPECT_EQ(params.restarts, 1);
  EXPECT_EQ(integer("clearhistory"), 0);
  EXPECT_FALSE(params.settings.clearHistory) << "a finished module keeps its history";
}

}  // namespace scope_params_test
}  // namespace quelmar
