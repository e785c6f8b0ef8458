// Which nodes the loader switches off first, by device family and options.
#include "SettingsLoad.h"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quelmar {
namespace {

// Each case gives the device type and option set passed to enableExpression, and the paths of
// kEnablePaths the resulting expression must match, listed in kEnablePaths order because the test
// collects matches in that order.
struct EnableCase {
  const char* name;
  const char* deviceType;
  std::set<std::string> options;
  std::vector<std::string> switchedOff;  // of kEnablePaths
};

// "/dev1/extrefs/1/enable" is lower case, so it matches only because the expression is compiled
// case-insensitively; "/DEV1/SIGOUTS/0/ON" is expected to be matched by no case.
const std::vector<std::string> kEnablePaths = {
    "/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable",       "/DEV1/PLLS/0/ENABLE",
    "/DEV1/PLLS/0/AUTOCOEFF",    "/DEV1/PLLS/0/AUTOBW",          "/DEV1/PIDS/2/ENABLE",
    "/DEV1/IMPS/0/ENABLE",       "/DEV1/INPUTPWAS/0/INPUTINTERLOCK", "/DEV1/SIGOUTS/0/ON"};

// The lower-case type "px2li" gets PX2 treatment, where PID adds only PIDS/2/ENABLE; with VRZLI
// the same PID option also switches off the three PLL nodes, while PLL alone adds nothing.
const EnableCase kEnableCases[] = {
    {"no options: autorange and external references", "VRZLI", {}, {"/DEV1/SIGOUTS/0/AUTORANGE",
                                                                     "/dev1/extrefs/1/enable"}},
    {"PX2 family with PID but no PLL: PID enables only", "px2li", {"PID"},
     {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable", "/DEV1/PIDS/2/ENABLE"}},
    {"PX2 family with PLL", "PX2LI", {"PLL"},
     {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable", "/DEV1/PLLS/0/ENABLE", "/DEV1/PLLS/0/AUTOCOEFF",
      "/DEV1/PLLS/0/AUTOBW"}},
    {"another family with PID: PID and PLL enables", "VRZLI", {"PID"},
     {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable", "/DEV1/PLLS/0/ENABLE", "/DEV1/PLLS/0/AUTOCOEFF",
      "/DEV1/PLLS/0/AUTOBW", "/DEV1/PIDS/2/ENABLE"}},
    {"another family with PLL only: nothing more", "VRZLI", {"PLL"},
     {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable"}},
    {"IA and BOX on any device", "VRZLI", {"IA", "BOX"},
     {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/extrefs/1/enable", "/DEV1/IMPS/0/ENABLE",
      "/DEV1/INPUTPWAS/0/INPUTINTERLOCK"}},
};

TEST(SettingsLoad, EnableExpressionByFamilyAndOptions) {
  for (const auto& c : kEnableCases) {
    SCOPED_TRACE(c.name);
    // regex_match needs the whole path to match, not a substring.
    const boost::regex expression(enableExpression(c.deviceType, c.options), boost::regex::perl | boost::regex::icase);
    std::vector<std::string> matched;
    for (const auto& path : kEnablePaths) {
      if (boost::regex_match(path, expression)) matched.push_back(path);
    }
    // Vectors are compared, so both the count and the order of matched paths count.
    EXPECT_EQ(matched, c.switchedOff);
  }
}

}  // namespace
}  // namespace quelmar
