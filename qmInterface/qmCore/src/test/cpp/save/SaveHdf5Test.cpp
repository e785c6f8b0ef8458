// Format 4 of the save dispatcher: the HDF5 save driver behind SaveInterface, read back
// by h5py, with the dispatcher's folder numbering and autosave continuation.
#include "HDF5TestSupport.h"
#include "LogCapture.h"
#include "SampleNodes.h"
#include "SaveInterface.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace savehdf5test {

using Names = std::vector<std::string>;

// Builds the properties for format 4 with the given save mode. The tests pass 0 for a numbered
// series and 2 for the autosave series.
FileFormatProperties hdf5(int32_t mode = 0) {
  FileFormatProperties properties(4, ";", "C", "");
  properties.saveMode = mode;
  return properties;
}

// Makes one integer node with two samples, at timestamps 10 and 11, holding value and value + 1.
// So integerTree(-7) is read back as [-7, -6].
CoreNodeTree integerTree(int64_t value) {
  return {{"/dev1/demods/0/rate", test::makeNode<CoreInteger>({{{10, value}, {11, value + 1}}})}};
}

TEST(SaveHdf5, FormatFourWritesAnHdf5FileThatH5pyReads) {
  const std::string directory = test::freshFolder("saveh5");
  SaveInterface saver("session");
  // Two saves under the same name make two series folders, sweep_000 and then sweep_001. Each
  // holds a single file numbered 00000.
  saver.save(integerTree(-7), directory, "sweep", hdf5(), "sweeper", "VRZLI");
  saver.save(integerTree(3), directory, "sweep", hdf5(), "sweeper", "VRZLI");
  EXPECT_EQ(test::listFolder(directory + "/session"), (Names{"sweep_000", "sweep_001"}));
  EXPECT_EQ(test::listFolder(directory + "/session/sweep_001"), Names{"sweep_00000.h5"});
  // The script runs on the first series' file. Each show line prints the dataset path, its type
  // and three shapes, then the stored values.
  const test::H5pyResult read = test::runH5py(directory + "/session/sweep_000/sweep_00000.h5",
                                              "show('/000/dev1/demods/0/rate/value')\n"
                                              "show('/000/dev1/demods/0/rate/timestamp')\n"
                                              "print(f.attrs['module'], f.attrs['devicetype'])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // Values come back as signed 64-bit and timestamps as unsigned 64-bit. The module name and
  // device type given to save are stored as attributes of the file.
  EXPECT_EQ(read.lines, (Names{"/000/dev1/demods/0/rate/value <i8 (2,) (None,) (100,) [-7, -6]",
                               "/000/dev1/demods/0/rate/timestamp <u8 (2,) (None,) (100,) [10, 11]",
                               "sweeper VRZLI"}));
}

TEST(SaveHdf5, AutosaveContinuesItsFile) {
  const std::string directory = test::freshFolder("autoh5");
  SaveInterface saver("s");
  // Mode 2 writes into run_autosave_000 without advancing a folder number. The second save extends
  // the same datasets instead of making a second file.
  saver.save(integerTree(1), directory, "run", hdf5(2), "", "");
  saver.save(integerTree(5), directory, "run", hdf5(2), "", "");
  EXPECT_EQ(test::listFolder(directory + "/s"), Names{"run_autosave_000"});
  EXPECT_EQ(test::listFolder(directory + "/s/run_autosave_000"), Names{"run_autosave_00000.h5"});
  const test::H5pyResult read =
      test::runH5py(directory + "/s/run_autosave_000/run_autosave_00000.h5", "show('/000/dev1/demods/0/rate/value')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // Two saves of two samples each give a length of 4, in save order: 1, 2 from the first and 5, 6
  // from the second.
  EXPECT_EQ(read.lines, Names{"/000/dev1/demods/0/rate/value <i8 (4,) (None,) (100,) [1, 2, 5, 6]"});
}

TEST(SaveHdf5, SaveNamesNeverLeaveTheSessionFolder) {
  const std::string outer = test::freshFolder("h5names");
  const std::string directory = outer + "/a/b";
  SaveInterface saver("s");
  // The save name is built from character references. However it is decoded, the series folder
  // must stay inside directory/s.
  saver.save(integerTree(1), directory, "&#38;#46;&#38;#46;&#38;#47;&#46;&#46;&#47;up", hdf5(), "", "");
  // Only the chain a/b may exist below the outer folder. A folder made beside a or b would show up
  // in these listings.
  EXPECT_EQ(test::listFolder(outer), Names{"a"});
  EXPECT_EQ(test::listFolder(outer + "/a"), Names{"b"});
  const Names series = test::listFolder(directory + "/s");
  ASSERT_EQ(series.size(), 1u);
  // Whatever name the cleaning leaves, it has no slash and its series folder holds exactly one
  // file.
  EXPECT_EQ(series.front().find('/'), std::string::npos);
  EXPECT_EQ(test::listFolder(directory + "/s/" + series.front()).size(), 1u);
}

TEST(SaveHdf5, WaveNodesSaveThroughFormatFour) {
  const std::string directory = test::freshFolder("h5waves");
  SaveInterface saver("s");
  test::LogCapture log;
  qmPwaWave pwa;
  pwa.frequency = 1000;
  // Two default-valued bins. They come back below as two zero counts.
  pwa.bins.resize(2);
  qmScopeWave scope;
  // The scope samples are 16-bit here, but the expected read back below is int32.
  scope.waveint16 = {-2, 3};
  const CoreNodeTree tree = {{"/dev1/pwa", test::makeNode<qmPwaWave>({{pwa}})},
                             {"/dev1/scope", test::makeNode<qmScopeWave>({{scope}})}};
  EXPECT_NO_THROW(saver.save(tree, directory, "run", hdf5(), "", ""));
  // The writer must neither throw nor log an error for either wave type.
  EXPECT_FALSE(log.contains("Error: ")) << log.text();
  const test::H5pyResult read = test::runH5py(directory + "/s/run_000/run_00000.h5",
                                              "show('/000/dev1/pwa/frequency')\n"
                                              "show('/000/dev1/pwa/countbin')\n"
                                              "show('/000/dev1/scope/wave')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // The wave frequency is stored as a one-element float64 array and the bin counts as uint32. The
  // 16-bit scope samples are read back widened to int32.
  EXPECT_EQ(read.lines, (Names{"/000/dev1/pwa/frequency <f8 (1,) (None,) (100,) [1000.0]",
                               "/000/dev1/pwa/countbin <u4 (2,) (None,) (100,) [0, 0]",
                               "/000/dev1/scope/wave <i4 (2,) (None,) (100,) [-2, 3]"}));
}

}  // namespace savehdf5test
}  // namespace quelmar
