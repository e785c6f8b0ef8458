// The check of the load standards before a compensation: rows of mode, flag, loads,
// result and the messages it gives. Ratios at exactly 0.1 and 10 pass (strict limits).
#include "ImpedanceTestRig.h"

#include "ImpedanceCalibration.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;
using test::LogCapture;

// The expected texts are kept whole so that a table row compares complete messages; the status
// messages carry the unit as an HTML entity, while the log line spells it out, as
// LogLinesSpellTheUnitInPlainText checks.
const std::string kShort1 = "Load R1 is too close to the Short. Please set it above 100m&#8486;.";
const std::string kOpen3 = "Load R3 is too close to the Open. Please set it below 100M&#8486;.";
const std::string kClose12 = "Load values R1 and R2 are too close to each other.";
const std::string kClose13 = "Load values R1 and R3 are too close to each other.";
const std::string kClose23 = "Load values R2 and R3 are too close to each other.";
const std::string kSecond = "Second load is too small. Please use a resistor >= 100k&#8486; for second load.";
// Every comparison with a quiet NaN is false, so a NaN load trips none of the checks and its row
// expects acceptance with no message.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table: the mode and high-impedance flag to set, four load resistances,
// capacitances for loads 0 to 2 only (load 3's is never written), whether checkLoadValues accepts,
// and the messages in the order they are given.
struct LoadCase {
  const char* name;
  int64_t mode;
  bool highImpedanceLoad;
  double r[4];
  double c[3];
  bool accepted;
  std::vector<std::string> messages;
};

// Worked limits: R1 = 0.05 fails the short check and 0.1 passes. R1/R2 = 100/500 = 0.2 lies inside
// the band and is reported as too close, while 100/1000 = 0.1 and 1000/100 = 10 pass, so the
// band's ends are excluded. In SOL with the flag, r[3] = 90000 fails and 98000 passes. Without the
// flag, SO, SOL and INTERNAL accept loads that LLL rejects.
const LoadCase kLoadCases[] = {
    {"LLL well apart", LLL, false, {10, 1e5, 1000, 1e6}, {0, 0, 0}, true, {}},
    {"LLL R1 near the short", LLL, false, {0.05, 1e5, 1000, 1e6}, {0, 0, 0}, false, {kShort1}},
    {"LLL R1 at the short limit", LLL, false, {0.1, 1e5, 1000, 1e6}, {0, 0, 0}, true, {}},
    {"LLL R3 near the open", LLL, false, {10, 1e5, 2e8, 1e6}, {0, 0, 0}, false, {kOpen3}},
    {"LLL R1 and R2 close", LLL, false, {100, 500, 1e5, 1e6}, {0, 0, 0}, false, {kClose12}},
    {"LLL ratio exactly 0.1 passes", LLL, false, {100, 1000, 1e5, 1e6}, {0, 0, 0}, true, {}},
    {"LLL ratio exactly 10 passes", LLL, false, {1000, 100, 1e5, 1e6}, {0, 0, 0}, true, {}},
    {"LLL R3 zero skips its comparisons", LLL, false, {0.2, 1e5, 0, 1e6}, {0, 0, 0}, false,
     {"Load R3 is too close to the Short. Please set it above 100m&#8486;."}},
    {"LLL all three close, every report made", LLL, false, {100, 200, 300, 1e6}, {0, 0, 0}, false,
     {kClose12, kClose13, kClose23}},
    {"LLL capacitive C2 accepts anything", LLL, false, {0.01, 0.01, 0.01, 1e6}, {0, 1e-9, 0}, true, {}},
    {"LLL NaN triggers nothing", LLL, false, {kNaN, 1e5, 1000, 1e6}, {0, 0, 0}, true, {}},
    {"SO with high-impedance load runs the three-load checks", SO, true, {100, 500, 1e5, 1e6}, {0, 0, 0}, false,
     {kClose12}},
    {"SO without high-impedance load", SO, false, {100, 500, 1e5, 1e6}, {0, 0, 0}, true, {}},
    {"SOL second load 90 kOhm", SOL, true, {10, 1e5, 1000, 90000}, {0, 0, 0}, false, {kSecond}},
    {"SOL second load 98 kOhm", SOL, true, {10, 1e5, 1000, 98000}, {0, 0, 0}, true, {}},
    {"SOL without high-impedance load", SOL, false, {10, 1e5, 1000, 10}, {0, 0, 0}, true, {}},
    {"INTERNAL without high-impedance load", INTERNAL, false, {0.01, 0.01, 0.01, 0.01}, {0, 0, 0}, true, {}},
};

// One rig serves every row. Each row rewrites the flag before the mode, then all loads, so no row
// inherits another row's setup. Every message it produces must be at kImpedanceInfo level.
TEST(ImpedanceLoadChecks, Table) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  for (const auto& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    a.setInt("highimpedanceload", c.highImpedanceLoad ? 1 : 0);
    a.setInt("mode", c.mode);
    for (std::size_t k = 0; k < 4; ++k) a.setDouble("loads/" + std::to_string(k) + "/r", c.r[k]);
    for (std::size_t k = 0; k < 3; ++k) a.setDouble("loads/" + std::to_string(k) + "/c", c.c[k]);
    // Clears messages from earlier rows and from the mode and flag reactions just above, so only
    // the check's own messages are compared.
    a.status().messages.clear();
    EXPECT_EQ(a.checkLoadValues(), c.accepted);
    std::vector<std::string> texts;
    for (const auto& m : a.status().messages) {
      EXPECT_EQ(m.level, kImpedanceInfo);
      texts.push_back(m.text);
    }
    EXPECT_EQ(texts, c.messages);
  }
}

// Only R1 is changed, down to 0.05. The status log must hold the message exactly once with the
// unit written as "Ohm", and must never contain the entity.
TEST(ImpedanceLoadChecks, LogLinesSpellTheUnitInPlainText) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  a.setInt("mode", LLL);
  a.setDouble("loads/0/r", 0.05);
  LogCapture log(logging::status);
  EXPECT_FALSE(a.checkLoadValues());
  EXPECT_EQ(log.count(logging::status, "Load R1 is too close to the Short. Please set it above 100mOhm."), 1u);
  EXPECT_FALSE(log.contains("&#8486;"));
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
