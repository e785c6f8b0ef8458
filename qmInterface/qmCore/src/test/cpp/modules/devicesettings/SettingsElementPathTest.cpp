// Element paths and the vector type names of the settings file.
#include "Settings.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// One table row: settingsElementPath applied to nodePath and deviceId must give elementPath, and
// name is shown through SCOPED_TRACE when a row fails.
struct PathCase {
  const char* name;
  const char* nodePath;
  const char* deviceId;
  const char* elementPath;
};

// The rows show the rule. The first level, which is the device, is dropped, the rest is joined
// with dots, and "ch" is put before every level that begins with a digit. For example,
// "/dev1/sigouts/0/amplitudes/3" becomes "sigouts.ch0.amplitudes.ch3". Only the first level is
// taken as the device, so a later "dev1" stays.
const PathCase kPathCases[] = {
    {"numeric levels get ch", "/dev1234/demods/0/rate", "dev1234", "demods.ch0.rate"},
    {"several numeric levels", "/dev1/sigouts/0/amplitudes/3", "dev1", "sigouts.ch0.amplitudes.ch3"},
    {"runs of slashes merged", "//dev1//sigouts///0/on", "dev1", "sigouts.ch0.on"},
    {"a level that only begins with a digit", "/dev1/x/2b/y", "dev1", "x.ch2b.y"},
    {"a first level with a digit gets ch too", "/dev1/0/x", "dev1", "ch0.x"},
    {"the device id later in the path stays", "/dev1/dev1x/dev1", "dev1", "dev1x.dev1"},
    {"a trailing slash adds nothing", "/dev1/a/b/", "dev1", "a.b"},
};

TEST(SettingsElementPath, PathTable) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settingsElementPath(c.nodePath, c.deviceId), c.elementPath);
  }
}

TEST(SettingsElementPath, NodesOfTheDevice) {
  EXPECT_TRUE(isNodeOfDevice("/dev1/sigouts/0/range", "dev1"));
  EXPECT_FALSE(isNodeOfDevice("/dev2/sigouts/0/range", "dev1"));
  // A first level that only begins with the id, such as "dev12" against "dev1", is another device.
  // "/" has no device level at all.
  EXPECT_FALSE(isNodeOfDevice("/dev12/sigouts/0/range", "dev1"));
  EXPECT_FALSE(isNodeOfDevice("/", "dev1"));
}

TEST(SettingsVectorTypes, NamesBothWays) {
  const char* const names[] = {"uint8", "uint16", "uint32", "uint64", "float", "double", "asciiz"};
  // Codes 0 to 6 index the names array in both directions. Code 7, the first past it, must throw,
  // and so must the upper-case "UINT8", so matching is case-sensitive.
  for (int code = 0; code <= 6; ++code) {
    SCOPED_TRACE(code);
    const auto type = static_cast<QMVectorElementType_enum>(code);
    EXPECT_EQ(vectorElementTypeToString(type), names[code]);
    EXPECT_EQ(vectorElementTypeTxtToEnum(names[code]), type);
  }
  test::expectThrowWith<QMException>([] { vectorElementTypeToString(static_cast<QMVectorElementType_enum>(7)); },
                                     "Unsupported QMVectorElementType_enum value found while converting to text");
  test::expectThrowWith<QMException>([] { vectorElementTypeTxtToEnum("UINT8"); },
                                     "Unrecognised text found while converting to QMVectorElementType_enum");
}

TEST(SettingsDoubleText, SeventeenDigits) {
  // The text keeps 17 significant digits so the double reads back to the same bits. So 0.1 shows
  // its binary error, 5.0 drops its zeros, and 1e-20 comes out in exponent form.
  EXPECT_EQ(settingsDoubleText(0.1), "0.10000000000000001");
  EXPECT_EQ(settingsDoubleText(5.0), "5");
  EXPECT_EQ(settingsDoubleText(1e-20), "9.9999999999999995e-21");
}

}  // namespace
}  // namespace quelmar
