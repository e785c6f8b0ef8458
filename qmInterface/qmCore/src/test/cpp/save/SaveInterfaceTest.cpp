// The save dispatcher: series folders and their numbering, the autosave modes,
// dispatch by file format, logged errors, and save names that try to leave the
// save folder.
#include "LogCapture.h"
#include "QMException.h"
#include "SaveInterface.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using Names = std::vector<std::string>;

// Makes one double node with a single sample at timestamp 1. Its CSV row reads "0;1;<value>", with
// the chunk number first.
CoreNodeTree doubleTree(double value = 1.5) {
  return {{"/dev1/d", test::makeNode<CoreDouble>({{{1, value}}})}};
}

// Format 1 writes CSV files: the ';' separator and the "C" locale show up in the rows checked
// below.
FileFormatProperties csv(int32_t mode = 0) {
  FileFormatProperties properties(1, ";", "C", "");
  properties.saveMode = mode;
  return properties;
}

/// Records what the non-CSV writers were given.
struct Recorder {
  std::vector<std::pair<std::string, SaveFormatRequest*>> calls;
  // These are parallel vectors, one entry per writer call, in call order.
  std::vector<std::string> formats;
  std::vector<std::string> fileNames;
  std::vector<uint64_t> indices;
  std::vector<bool> overwrites;
  std::vector<std::string> modules;
  // Returns four writers that only record the request they were given. They are in slot order mat,
  // zview, sxm, hdf5, which is the order formats 0, 2, 3 and 4 reach them below.
  SaveFormatWriters writers() {
    const auto make = [this](const char* format) {
      return [this, format](const SaveFormatRequest& request) {
        formats.push_back(format);
        fileNames.push_back(request.fileName);
        indices.push_back(request.seriesIndex);
        overwrites.push_back(request.overwrite);
        // The fields are joined with '/': module, device type, hdf5NewFile, base folder and the
        // tree's size. For example, "scope/MF/1/<directory>/sess/1".
        modules.push_back(request.moduleName + "/" + request.deviceType + "/" + std::to_string(request.hdf5NewFile) +
                          "/" + request.baseFolder + "/" + std::to_string(request.tree.size()));
      };
    };
    return {make("mat"), make("zview"), make("sxm"), make("hdf5")};
  }
};

TEST(SaveInterface, SeriesFoldersAreNumberedFromWhatExists) {
  const std::string directory = test::freshFolder("series");
  const std::string session = directory + "/session";
  // Series folders are searched by name. The highest run_<digits> number found, 7 from myrun_007,
  // sets the next index to 8. run_020 is a plain file and does not count.
  for (const char* existing : {"run_000", "run_003", "other_009", "myrun_007", "run_12x", "run_autosave_050"}) {
    boost::filesystem::create_directories(session + "/" + existing);
  }
  test::writeFile(session + "/run_020", "a plain file");
  SaveInterface saver("session");
  EXPECT_EQ(saver.nextSequenceIndex("run"), 0u);  // no save directory chosen yet
  saver.save(doubleTree(), directory, "run", csv(), "", "");
  // myrun_007 counts (searched, not matched); run_autosave_050, run_12x and the file do not.
  EXPECT_EQ(saver.seriesIndex(), 8u);
  EXPECT_TRUE(boost::filesystem::exists(session + "/run_008/dev1_d_00000.csv"));
  EXPECT_TRUE(boost::filesystem::exists(session + "/run_008/structure.xml"));
  // The next save under the same name advances to 9.
  saver.save(doubleTree(), directory, "run", csv(), "", "");
  EXPECT_EQ(saver.seriesIndex(), 9u);
  // A new name starts its own series at 0.
  saver.save(doubleTree(), directory, "fresh", csv(), "", "");
  EXPECT_EQ(saver.seriesIndex(), 0u);
  EXPECT_TRUE(boost::filesystem::exists(session + "/fresh_000"));
}

TEST(SaveInterface, NamesWithRegexCharactersAreLiteral) {
  const std::string directory = test::freshFolder("regex");
  const std::string session = directory + "/s";
  // aXb_005 would count only if '.' acted as a wildcard. Only a.b_002 counts, so the index becomes
  // 2 + 1.
  boost::filesystem::create_directories(session + "/aXb_005");
  boost::filesystem::create_directories(session + "/a.b_002");
  SaveInterface saver("s");
  test::LogCapture log;
  saver.save(doubleTree(), directory, "a.b", csv(), "", "");
  EXPECT_EQ(saver.seriesIndex(), 3u);  // "." matches only itself
  // Each name with regex characters starts at 0 and its second save gives 1. The log must show no
  // error for any of them.
  for (const char* name : {"(x", "[y", "z+", "w{2}", "q\\"}) {
    SCOPED_TRACE(name);
    saver.save(doubleTree(), directory, name, csv(), "", "");
    EXPECT_EQ(saver.seriesIndex(), 0u);
    saver.save(doubleTree(), directory, name, csv(), "", "");
    EXPECT_EQ(saver.seriesIndex(), 1u);
  }
  EXPECT_TRUE(boost::filesystem::exists(session + "/(x_001/structure.xml"));
  EXPECT_TRUE(boost::filesystem::exists(session + "/[y_001/structure.xml"));
  EXPECT_FALSE(log.contains("rror")) << log.text();
}

TEST(SaveInterface, OverlongSeriesNumberSaturates) {
  const std::string directory = test::freshFolder("long");
  // This number does not fit in uint64.
  boost::filesystem::create_directories(directory + "/s/run_99999999999999999999999");
  SaveInterface saver("s");
  saver.save(doubleTree(), directory, "run", csv(), "", "");
  // The parsed index stops at the largest uint64 rather than wrapping or throwing.
  EXPECT_EQ(saver.seriesIndex(), std::numeric_limits<uint64_t>::max());
}

TEST(SaveInterface, AutosaveModesReuseOrAdvanceTheirSeries) {
  const std::string directory = test::freshFolder("autosave");
  const std::string session = directory + "/s";
  SaveInterface saver("s");
  saver.save(doubleTree(1), directory, "run", csv(2), "", "");  // before any mode 3: series 0
  // The second mode-2 save replaces the CSV file: only the row with value 2 is left.
  saver.save(doubleTree(2), directory, "run", csv(2), "", "");
  EXPECT_EQ(test::readFile(session + "/run_autosave_000/dev1_d_00000.csv"), "chunk;timestamp;value\n0;1;2\n");
  // Mode 3 advances the autosave index to 1, so the next mode-2 save goes to run_autosave_001.
  saver.save(doubleTree(3), directory, "run", csv(3), "", "");
  EXPECT_EQ(saver.autosaveIndex(), 1u);
  saver.save(doubleTree(4), directory, "run", csv(2), "", "");
  EXPECT_EQ(test::readFile(session + "/run_autosave_001/dev1_d_00000.csv"), "chunk;timestamp;value\n0;1;4\n");
  // Autosave saves leave the plain series index untouched.
  EXPECT_EQ(saver.seriesIndex(), 0u);
  saver.save(doubleTree(), directory, "run", csv(0), "", "");
  EXPECT_EQ(saver.seriesIndex(), 0u);  // "run_autosave_..." does not contain "run_<digit>"
  // The result is one plain series and two autosave series.
  EXPECT_EQ(test::listFolder(session), (Names{"run_000", "run_autosave_000", "run_autosave_001"}));
}

TEST(SaveInterface, EmptyTreeCreatesOnlyTheDirectory) {
  const std::string directory = test::freshFolder("empty") + "/new/deep";
  SaveInterface saver("s");
  // An empty tree still creates the whole directory chain and makes it current. It writes no
  // series folder and no file.
  saver.save({}, directory, "run", csv(), "", "");
  EXPECT_TRUE(boost::filesystem::is_directory(directory));
  EXPECT_EQ(test::listFolder(directory), Names{});
  EXPECT_EQ(saver.currentDirectory(), directory);
}

TEST(SaveInterface, DirectoryFailureThrowsAndKeepsTheOldDirectory) {
  const std::string folder = test::freshFolder("dirfail");
  test::writeFile(folder + "/file", "x");
  SaveInterface saver("s");
  // This empty save makes folder the current directory.
  saver.save({}, folder, "run", csv(), "", "");
  // A directory cannot be made below a plain file. The exception reaches the caller and the
  // current directory stays at folder.
  test::expectThrowWith<QMException>([&] { saver.save(doubleTree(), folder + "/file/sub", "run", csv(), "", ""); },
                                     "Could not create directory");
  EXPECT_EQ(saver.currentDirectory(), folder);
}

TEST(SaveInterface, FormatsReachTheirWriters) {
  const std::string directory = test::freshFolder("formats");
  Recorder recorder;
  SaveInterface saver("sess", recorder.writers());
  for (const int32_t format : {0, 2, 3, 4}) {
    FileFormatProperties properties(format, ";", "C", "");
    // Only the hdf5 call uses mode 3, so its request alone shows the autosave name and overwrite
    // set to true.
    properties.saveMode = format == 4 ? 3 : 0;
    properties.hdf5NewFile = 1;
    // The character reference inside the name is dropped: every writer receives "run".
    saver.save(doubleTree(), directory, "r&#47;un", properties, "scope", "MF");
  }
  EXPECT_EQ(recorder.formats, (Names{"mat", "zview", "sxm", "hdf5"}));
  EXPECT_EQ(recorder.fileNames, (Names{"run", "run", "run", "run_autosave"}));
  EXPECT_EQ(recorder.indices, (std::vector<uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(recorder.overwrites, (std::vector<bool>{false, false, false, true}));
  // Only the hdf5 request is checked in full. Its base folder is the save directory plus the
  // session name, and its tree has one entry.
  EXPECT_EQ(recorder.modules[3], "scope/MF/1/" + directory + "/sess/1");
}

TEST(SaveInterface, MissingWritersAndBadFormatsReachTheCaller) {
  const std::string directory = test::freshFolder("missing");
  SaveInterface saver("s");
  // Format numbers outside 0 to 4 throw, and the message carries the number.
  const std::pair<int32_t, const char*> cases[] = {
      {5, "Invalid file format: 5."},
      {-1, "Invalid file format: -1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    test::expectThrowWith<QMException>(
        [&] { saver.save(doubleTree(), directory, "run", FileFormatProperties(c.first, ";", "C", ""), "", ""); },
        c.second);
  }
  // A bad format does not fall back to CSV: no CSV file is written.
  EXPECT_FALSE(boost::filesystem::exists(directory + "/s/run_000/dev1_d_00000.csv"));
}

TEST(SaveInterface, SaveNamesNeverLeaveTheSessionFolder) {
  const std::string directory = test::freshFolder("traversal");
  const std::string session = directory + "/s";
  // Each case pairs a save name with the series folder it must land in. Separators, leading dots
  // and character references are removed. A lone ".." stays as the folder's prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"../../escape", "escape_000"},
      {"a/b", "ab_000"},
      {"&#46;&#46;&#47;&#46;&#46;&#47;ref", "ref_000"},
      {"&#x2e;&#x2E;&#x2f;hex", "hex_000"},
      {"&#38;#46;&#38;#46;&#38;#47;twice", "twice_000"},
      {"..\\back", "back_000"},
      {"..", ".._000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // A fresh saver for each case keeps every series at 000.
    SaveInterface saver("s");
    saver.save(doubleTree(), directory, c.first, csv(), "", "");
    EXPECT_TRUE(boost::filesystem::exists(session + "/" + c.second + "/dev1_d_00000.csv"));
    EXPECT_TRUE(boost::filesystem::exists(session + "/" + c.second + "/structure.xml"));
  }
  // Nothing was written beside the session folder or above the save directory.
  EXPECT_EQ(test::listFolder(directory), Names{"s"});
  // Listing through ".." must give the same entries as listing the real parent path.
  EXPECT_EQ(test::listFolder(directory + "/.."), test::listFolder(boost::filesystem::path(directory).parent_path().string()));
  // No entry in the temp home may start with the stem of a name that tried to climb out.
  for (const auto& entry : boost::filesystem::directory_iterator(test::tempHome())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("escape", 0) != 0 && name.rfind("ref", 0) != 0 && name.rfind("twice", 0) != 0) << name;
  }
}

TEST(SaveInterface, UnknownLocaleLeavesTheSave) {
  const std::string directory = test::freshFolder("locale");
  SaveInterface saver("s");
  // An unknown locale name throws std::runtime_error out of save.
  EXPECT_THROW(saver.save(doubleTree(), directory, "run", FileFormatProperties(1, ";", "xx_NOWHERE.none", ""), "", ""),
               std::runtime_error);
}

}  // namespace
}  // namespace quelmar
