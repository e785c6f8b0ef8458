// Format 2 of the save dispatcher: the ZView writer behind SaveInterface, with the
// dispatcher's folder numbering, the autosave series and cleaned names.
#include "LogCapture.h"
#include "SaveInterface.h"
#include "SaveTestSupport.h"
#include "SampleNodes.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using Names = std::vector<std::string>;

// Builds the properties for format 2, which writes ZView text files, with the given save mode.
FileFormatProperties zview(int32_t mode = 0) {
  FileFormatProperties properties(2, ";", "C", "");
  properties.saveMode = mode;
  return properties;
}

// Makes one impedance sample with fixed realz 50, imagz -20, drive 0.1 and bias 0. Only the
// timestamp and frequency vary.
CoreImpedanceSample sample(uint64_t timestamp, double frequency) {
  CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.frequency = frequency;
  s.realz = 50;
  s.imagz = -20;
  s.drive = 0.1;
  s.bias = 0;
  return s;
}

CoreNodeTree impedanceTree(double frequency) {
  auto node = test::makeNode<CoreImpedanceSample>({{sample(1000, frequency)}});
  auto header = node->chunks().front()->header;
  // A fixed system time makes the Date and Time lines of the header predictable.
  header->systemtime = 1551776823000000ull;
  return {{"/dev1/imps/0/sample", node}};
}

class SaveZView : public ::testing::Test {
 protected:
  // For each test, HOME points at a fresh folder and TZ is UTC, so the printed time does not
  // depend on the machine's zone.
  SaveZView() : m_home("HOME", test::freshFolder("zviewhome")), m_zone("TZ", "UTC") {}

 private:
  test::ScopedEnvironment m_home;
  test::ScopedEnvironment m_zone;
};

TEST_F(SaveZView, FormatTwoWritesAZViewFileAndAutosaveReplacesIt) {
  const std::string directory = test::freshFolder("savezview");
  SaveInterface saver("session");
  test::LogCapture log;
  saver.save(impedanceTree(1000), directory, "run", zview(), "imps", "MF");
  // The first save is plain and goes to run_000. The two mode-2 saves share run_autosave_000.
  saver.save(impedanceTree(2000), directory, "run", zview(2), "imps", "MF");
  saver.save(impedanceTree(3000), directory, "run", zview(2), "imps", "MF");
  EXPECT_FALSE(log.contains("Error: ")) << log.text();
  EXPECT_EQ(test::listFolder(directory + "/session"), (Names{"run_000", "run_autosave_000"}));
  const std::string text = test::readFile(directory + "/session/run_000/dev1_imps_0_sample_00000.txt");
  const auto lines = test::lines(text);
  // Lines end in "\r\n", so after splitting on '\n' each line keeps its '\r'.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "ZPLOT2 ASCII\r");
  EXPECT_EQ(lines[3], "  Date:                       03-05-2019\r");
  EXPECT_EQ(lines[4], "  Time:                       09:07:03\r");
  EXPECT_EQ(lines[21], "  Data Points:                0\r");
  // The last line is the single data row. It starts with the frequency and holds realz 50 and
  // imagz -20 in scientific notation.
  EXPECT_EQ(lines[24],
            "1.000000e+03\t1.000000e-01\t0.000000e+00\t0.000000e+00\t5.000000e+01\t-2.000000e+01\t"
            "0.0000E+00\t0\t0\r");
  // The autosave series keeps one file, holding the last save only.
  const auto autosaved =
      test::lines(test::readFile(directory + "/session/run_autosave_000/dev1_imps_0_sample_00000.txt"));
  ASSERT_EQ(autosaved.size(), 25u);
  // The autosave file holds the third save's frequency, not the second's.
  EXPECT_EQ(autosaved[24].substr(0, 13), "3.000000e+03\t");
  EXPECT_EQ(test::listFolder(directory + "/session/run_autosave_000"), Names{"dev1_imps_0_sample_00000.txt"});
}

TEST_F(SaveZView, SaveNamesNeverLeaveTheSessionFolder) {
  const std::string outer = test::freshFolder("zviewnames");
  const std::string directory = outer + "/a/b";
  // Each case pairs a name made of character references with the base name it must clean to.
  const std::pair<const char*, const char*> cases[] = {
      {"&&#35;47;..&&#35;47;x", "x"},
      {"&#38;#47;..&#38;#47;y", "y"},
      {"..&#47;..&#47;z", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    SaveInterface saver("s");
    saver.save(impedanceTree(1000), directory, c.first, zview(), "", "");
    const std::string base = c.second;
    EXPECT_EQ(test::listFolder(directory + "/s/" + base + "_000"), Names{"dev1_imps_0_sample_00000.txt"});
  }
  EXPECT_EQ(test::listFolder(outer), Names{"a"});
  EXPECT_EQ(test::listFolder(outer + "/a"), Names{"b"});
  EXPECT_EQ(test::listFolder(directory + "/s"), (Names{"x_000", "y_000", "z_000"}));
}

}  // namespace
}  // namespace quelmar
