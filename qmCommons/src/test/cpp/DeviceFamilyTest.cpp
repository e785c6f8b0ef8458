/*
 * Checks deviceFamilyFromString and deviceFamilyToString. Known texts map by their leading
 * letters, and DEFAULT maps to PX2. Any other text logs one error quoting it and gives 0. Values
 * with no family name print as an empty string.
 */
#include "DeviceFamily.h"

#include "LogCapture.h"
#include "TestSupport.h"

namespace quelmar {
namespace {

struct FamilyCase {
  const char* text;
  uint32_t family;
};

const FamilyCase kKnown[] = {{"VRZLI", VRZ}, {"VRZ", VRZ},   {"LQLI", LQ},     {"PX2", PX2},   {"PX2-xyz", PX2},
                             {"DEFAULT", PX2}, {"TORVA8", TORVA}, {"BRM1", BRM}, {"OXLT2", OXLT}};

TEST(DeviceFamily, FromStringByLeadingLetters) {
  test::LogCapture log;
  for (const auto& c : kKnown) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(deviceFamilyFromString(c.text), c.family);
  }
  EXPECT_EQ(log.count(logging::error, "Unknown device type"), 0u);
}

TEST(DeviceFamily, UnknownTextLogsAndGivesZero) {
  // Case, position and an exact DEFAULT all matter: lowercase, letters before the name, or text
  // after DEFAULT each fail.
  for (const char* text : {"DEFAULTX", "default", "vrz", "", "XPX2"}) {
    SCOPED_TRACE(text);
    test::LogCapture log;
    EXPECT_EQ(deviceFamilyFromString(text), 0u);
    EXPECT_EQ(log.count(logging::error, std::string("Unknown device type '") + text + "'."), 1u);
  }
}

TEST(DeviceFamily, ToString) {
  const FamilyCase kNames[] = {{"PX2", PX2}, {"VRZ", VRZ}, {"LQ", LQ}, {"TORVA", TORVA},
                               {"BRM", BRM}, {"OXLT", OXLT}, {"", 0}, {"", 3}, {"", 64}};
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(deviceFamilyToString(static_cast<DeviceFamily_enum>(c.family)), c.text);
  }
}

}  // namespace
}  // namespace quelmar
