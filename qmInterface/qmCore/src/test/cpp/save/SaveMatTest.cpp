// Format 0 of the save dispatcher: the MAT file writer behind SaveInterface, read back
// by scipy, with the dispatcher's folder numbering, logged errors and cleaned names.
#include "LogCapture.h"
#include "MATScipyDump.h"
#include "SaveInterface.h"
#include "QMException.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using Names = std::vector<std::string>;

// Builds the properties for format 0, which writes MAT files, with the given save mode.
FileFormatProperties mat(int32_t mode = 0) {
  FileFormatProperties properties(0, ";", "C", "");
  properties.saveMode = mode;
  return properties;
}

// Makes two nodes, under demods/0 and demods/1, so dev1.demods becomes a 1×2 struct array. The
// first has two samples and the second has one.
CoreNodeTree integerTree() {
  return {{"/dev1/demods/0/rate", test::makeNode<CoreInteger>({{{10, -7}, {11, 8}}})},
          {"/dev1/demods/1/rate", test::makeNode<CoreInteger>({{{12, 9}}})}};
}

TEST(SaveMat, FormatZeroWritesAMatFileThatScipyLoads) {
  const std::string directory = test::freshFolder("savemat");
  SaveInterface saver("session");
  saver.save(integerTree(), directory, "sweep", mat(), "sweep", "MF");
  saver.save(integerTree(), directory, "sweep", mat(), "sweep", "MF");
  EXPECT_EQ(test::listFolder(directory + "/session"), (Names{"sweep_000", "sweep_001"}));
  EXPECT_EQ(test::listFolder(directory + "/session/sweep_001"), Names{"sweep_00000.mat"});
  // scipy loads the first series' file and prints one line per struct or array.
  const test::ScipyDump dump = test::scipyDumpMat(directory + "/session/sweep_000/sweep_00000.mat");
  ASSERT_EQ(dump.status, 0) << dump.output;
  Names lines;
  // Lines for fields inside a header are dropped. The header's own line, listing its field names,
  // is kept.
  for (const auto& line : dump.lines) {
    if (line.find(".header[") == std::string::npos) lines.push_back(line);
  }
  const std::string header =
      " struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,chunksizebytes,name,status,"
      "groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,griddirection,"
      "gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw";
  // Path segments become nested structs, and a numeric segment becomes the column of a 1×N struct
  // array. Timestamps are uint64 rows and values are int64 rows.
  const Names expected = {"dev1 struct (1, 1) demods",
                          "dev1[0, 0].demods struct (1, 2) rate",
                          "dev1[0, 0].demods[0, 0].rate struct (1, 1) header,timestamp,value",
                          "dev1[0, 0].demods[0, 0].rate[0, 0].header" + header,
                          "dev1[0, 0].demods[0, 0].rate[0, 0].timestamp uint64 (1, 2) [[10, 11]]",
                          "dev1[0, 0].demods[0, 0].rate[0, 0].value int64 (1, 2) [[-7, 8]]",
                          "dev1[0, 0].demods[0, 1].rate struct (1, 1) header,timestamp,value",
                          "dev1[0, 0].demods[0, 1].rate[0, 0].header" + header,
                          "dev1[0, 0].demods[0, 1].rate[0, 0].timestamp uint64 (1, 1) [[12]]",
                          "dev1[0, 0].demods[0, 1].rate[0, 0].value int64 (1, 1) [[9]]"};
  EXPECT_EQ(lines, expected);
}

TEST(SaveMat, AutosaveOverwritesItsFile) {
  const std::string directory = test::freshFolder("automat");
  SaveInterface saver("s");
  // With mode 2 the second save reuses run_autosave_000 and its single file.
  saver.save(integerTree(), directory, "run", mat(2), "", "");
  saver.save(integerTree(), directory, "run", mat(2), "", "");
  EXPECT_EQ(test::listFolder(directory + "/s"), Names{"run_autosave_000"});
  EXPECT_EQ(test::listFolder(directory + "/s/run_autosave_000"), Names{"run_autosave_00000.mat"});
}

TEST(SaveMat, WriterErrorsReachTheCallerAndLeaveNoFile) {
  const std::string directory = test::freshFolder("badmat");
  SaveInterface saver("s");
  // The segment 80000000 asks for a struct array beyond what the writer allows.
  const CoreNodeTree tree = {{"/dev1/x/80000000/y", test::makeNode<CoreInteger>({{{1, 1}}})}};
  test::expectThrowWith<QMException>([&] { saver.save(tree, directory, "run", mat(), "", ""); },
                                     "beyond the largest struct array");
  // The writer's exception reaches the caller and no series folder is left behind.
  EXPECT_EQ(test::listFolder(directory + "/s"), Names{});
}

TEST(SaveMat, SaveNamesNeverLeaveTheSessionFolder) {
  // Two levels below a fresh folder: a name that climbed out would show up in it.
  const std::string outer = test::freshFolder("matnames");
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
    saver.save(integerTree(), directory, c.first, mat(), "", "");
    const std::string base = c.second;
    EXPECT_EQ(test::listFolder(directory + "/s/" + base + "_000"), Names{base + "_00000.mat"});
  }
  EXPECT_EQ(test::listFolder(outer), Names{"a"});
  EXPECT_EQ(test::listFolder(outer + "/a"), Names{"b"});
  EXPECT_EQ(test::listFolder(directory), Names{"s"});
  // All three series sit side by side in the session folder, each numbered 000.
  EXPECT_EQ(test::listFolder(directory + "/s"), (Names{"x_000", "y_000", "z_000"}));
}

}  // namespace
}  // namespace quelmar
