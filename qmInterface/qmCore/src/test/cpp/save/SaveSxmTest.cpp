// Format 3 of the save dispatcher: scan image files behind SaveInterface, with the
// dispatcher's folder numbering and the autosave series that reuses its index.
#include "LogCapture.h"
#include "SampleNodes.h"
#include "SaveInterface.h"
#include "QMException.h"
#include "SxmTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace savesxmtest {

using Names = std::vector<std::string>;

// Builds the properties for format 3, which writes scan image files, with the given save mode.
FileFormatProperties sxm(int32_t mode = 0) {
  FileFormatProperties properties(3, ";", "C", "");
  properties.saveMode = mode;
  return properties;
}

CoreNodeTree demodTree(double x) {
  qmDemodSample sample;
  sample.x = x;
  sample.y = 0;
  // Makes six equal samples gridded 3 by 2. The grid becomes the 3 x 2 scan pixels checked below.
  return {{"/dev1/demods/0/sample", test::gridNode(std::vector<qmDemodSample>(6, sample), 3, 2, 0)}};
}

class SaveSxm : public test::SxmTest {};

TEST_F(SaveSxm, FormatThreeWritesAScanImagePerGriddedChunk) {
  SaveInterface saver("session");
  test::LogCapture log;
  // folder() comes from the SxmTest fixture.
  saver.save(demodTree(1.5), folder(), "scan", sxm(), "daq", "VRZLI");
  saver.save(demodTree(2.5), folder(), "scan", sxm(), "daq", "VRZLI");
  EXPECT_FALSE(log.contains("Error: ")) << log.text();
  EXPECT_EQ(test::listFolder(folder() + "/session"), (Names{"scan_000", "scan_001"}));
  // The file is named from the node path, with '/' turned into '_', plus chunk number 00000.
  const std::string path = folder() + "/session/scan_001/dev1_demods_0_sample_00000.sxm";
  EXPECT_EQ(test::listFolder(folder() + "/session/scan_001"), Names{"dev1_demods_0_sample_00000.sxm"});
  const test::SxmContents contents = test::readSxm(path);
  // The header records the file's own full path.
  EXPECT_EQ(test::sectionValue(contents.header, ":SCAN_FILE:"), path);
  EXPECT_EQ(test::sectionValue(contents.header, ":SCAN_PIXELS:"), "3\t2");
  // Each quantity has a forward and a backward image of 6 pixels, so 96 values hold 8 quantities.
  // Quantity 6 starts at 6 × 12 = 72.
  ASSERT_EQ(contents.values.size(), 16u * 6);
  // Quantity 6 is x: its forward and backward images.
  EXPECT_EQ(std::vector<float>(contents.values.begin() + 72, contents.values.begin() + 84),
            std::vector<float>(12, 2.5f));
}

TEST_F(SaveSxm, AnAutosaveReplacesTheFilesOfItsSeries) {
  SaveInterface saver("session");
  saver.save(demodTree(1.5), folder(), "scan", sxm(2), "", "");
  saver.save(demodTree(2.5), folder(), "scan", sxm(2), "", "");
  EXPECT_EQ(test::listFolder(folder() + "/session"), Names{"scan_autosave_000"});
  const std::string path = folder() + "/session/scan_autosave_000/dev1_demods_0_sample_00000.sxm";
  EXPECT_EQ(test::listFolder(folder() + "/session/scan_autosave_000"), Names{"dev1_demods_0_sample_00000.sxm"});
  const test::SxmContents contents = test::readSxm(path);
  ASSERT_EQ(contents.values.size(), 16u * 6);
  // The first pixel of x's forward image holds 2.5, so the second autosave replaced the first
  // one's data.
  EXPECT_EQ(contents.values[72], 2.5f);
  // A search from offset 1 finds no further copy of the tag, so the second save did not add a
  // second header to the file.
  EXPECT_EQ(test::readFile(path).find(":NANONIS_VERSION:", 1), std::string::npos);
}

TEST_F(SaveSxm, AFileThatCannotBeOpenedReachesTheCaller) {
  // The autosave series keeps index 0, so its file's place can be taken beforehand.
  const std::string blocked = folder() + "/session/scan_autosave_000/dev1_demods_0_sample_00000.sxm";
  // A directory at the file's path makes opening it fail.
  boost::filesystem::create_directories(blocked);
  SaveInterface saver("session");
  // The QMIOException names the blocked path and the system's reason.
  test::expectThrowWith<QMIOException>([&] { saver.save(demodTree(1.5), folder(), "scan", sxm(2), "", ""); },
                                       "Could not write '" + blocked + "': Is a directory");
}

}  // namespace savesxmtest
}  // namespace quelmar
