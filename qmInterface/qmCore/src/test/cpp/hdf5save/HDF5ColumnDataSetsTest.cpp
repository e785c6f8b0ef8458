// The data set writers of the file creator: extendible appends, fixed shapes, the
// create-only dump and strings, read back with h5py.
#include "HDF5FileCreator.h"

#include "HDF5Exception.h"
#include "HDF5Links.h"
#include "HDF5SaveTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <numeric>
#include <stdexcept>

namespace quelmar {
namespace test {
namespace hdf5columndatasetstest {

/// A creator with its first file open, appending (chunked nodes clear) or fixed.
std::unique_ptr<HDF5FileCreator> openCreator(const std::string& name, bool append, int autosave = 0) {
  const std::string folder = freshFolder(name);
  auto creator = std::make_unique<HDF5FileCreator>(folder, "run", 0, "run", 0, autosave, "m", "d");
  // The file goes under folder/run_000, so that directory has to exist before openHDF5File.
  boost::filesystem::create_directories(folder + "/run_000");
  creator->openHDF5File();
  // In these tests, true makes writeColumnDataSets append to extendible sets and false makes
  // fixed-shape sets.
  creator->setLastNodeUnchunked(append);
  return creator;
}

// Returns 0..n-1, for example {0, 1, 2} for 3, so values read back can be written out literally.
std::vector<uint32_t> iota(std::size_t n) {
  std::vector<uint32_t> values(n);
  std::iota(values.begin(), values.end(), 0u);
  return values;
}

std::string chunksOf(const std::string& path, const std::string& set) {
  const H5pyResult read = runH5py(path, "o = f['" + set + "']\nprint(o.shape, o.maxshape, o.chunks)\n");
  EXPECT_EQ(read.status, 0) << read.output;
  // Returns the line "shape maxshape chunks", or h5py's whole output when nothing was printed, so
  // a Python error shows in the failed comparison.
  return read.lines.empty() ? read.output : read.lines.front();
}

// The chunk length is the first append's count clamped to [100, 100000]. So 5 gives 100, 1000
// stays 1000 and 250000 gives 100000, while the shape always equals the count.
TEST(HDF5ColumnDataSets, FirstAppendFixesTheChunkLengthBetween100And100000) {
  const struct {
    std::size_t values;
    const char* expected;
  } cases[] = {
      {5, "(5,) (None,) (100,)"},
      {100, "(100,) (None,) (100,)"},
      {1000, "(1000,) (None,) (1000,)"},
      {250000, "(250000,) (None,) (100000,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    // Each case needs its own creator because only the first append into a set fixes its chunk
    // length.
    auto creator = openCreator("chunks", true);
    creator->writeColumnDataSets<uint32_t>("/000/dev1/x", {"v"}, {iota(c.values)}, 1);
    const std::string path = creator->currentFilePath();
    creator->releaseFile();
    EXPECT_EQ(chunksOf(path, "/000/dev1/x/v"), c.expected);
  }
}

TEST(HDF5ColumnDataSets, AppendExtendsAndKeepsEarlierValues) {
  auto creator = openCreator("append", true);
  creator->writeColumnDataSets<int64_t>("/000/a", {"v"}, {{1, 2, 3, 4, 5}}, 1);
  // The second append grows the set from 5 to 8 values and keeps the chunk length of 100 set by
  // the first.
  creator->writeColumnDataSets<int64_t>("/000/a", {"v"}, {{-6, 7, 8}}, 1);
  creator->writeColumnDataSets<std::string>("/000/a", {"s"}, {{"one", "", "three"}}, 1);
  // "fi\0ve" is 5 bytes, but h5py reads back only "fi" (6669): the stored text ends at the first
  // zero byte. The empty string reads back as no bytes.
  creator->writeColumnDataSets<std::string>("/000/a", {"s"}, {{"four", std::string("fi\0ve", 5)}}, 1);
  const std::string path = creator->currentFilePath();
  creator->releaseFile();
  const H5pyResult read = runH5py(path, "show('/000/a/v')\nshow('/000/a/s')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "/000/a/v <i8 (8,) (None,) (100,) [1, 2, 3, 4, 5, -6, 7, 8]",
                            "/000/a/s vlen-str (5,) (None,) (100,) ['utf-8:6f6e65', 'utf-8:', 'utf-8:7468726565', "
                            "'utf-8:666f7572', 'utf-8:6669']",
                        }));
}

// A fixed set is rows x (values / rows) only when rows divides the count with more than one row. 4
// rows of 8 values give (4, 2), but 10 values, 2 values in 3 rows, 1 row, or 1 value give a flat
// set. chunks None shows every fixed set is contiguous.
TEST(HDF5ColumnDataSets, FixedShapeIsTwoDimensionalOnlyWhenTheRowsTakeEveryValue) {
  const struct {
    uint64_t rows;
    std::size_t values;
    const char* expected;
  } cases[] = {
      {4, 8, "<u4 (4, 2) (4, 2) None [[0, 1], [2, 3], [4, 5], [6, 7]]"},
      {4, 10, "<u4 (10,) (10,) None [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
      {3, 2, "<u4 (2,) (2,) None [0, 1]"},
      {1, 6, "<u4 (6,) (6,) None [0, 1, 2, 3, 4, 5]"},
      {4, 1, "<u4 (1,) (1,) None [0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.values) + " values");
    auto creator = openCreator("fixed", false);
    creator->writeColumnDataSets<uint32_t>("/000/g", {"v"}, {iota(c.values)}, c.rows);
    const std::string path = creator->currentFilePath();
    creator->releaseFile();
    const H5pyResult read = runH5py(path, "show('/000/g/v')\n");
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.lines, std::vector<std::string>{std::string("/000/g/v ") + c.expected});
  }
}

TEST(HDF5ColumnDataSets, FixedStringsInRowsAndAsOneDimension) {
  auto creator = openCreator("fixed_strings", false);
  // Six strings in 3 rows form (3, 2). Seven do not divide by 3, so they stay one-dimensional.
  creator->writeColumnDataSets<std::string>("/000/s", {"grid"}, {{"a", "b", "c", "d", "e", "f"}}, 3);
  creator->writeColumnDataSets<std::string>("/000/s", {"odd"}, {{"a", "b", "c", "d", "e", "f", "g"}}, 3);
  creator->writeColumnDataSets<std::string>("/000/s", {"flat"}, {{"x", "", "z"}}, 1);
  const std::string path = creator->currentFilePath();
  creator->releaseFile();
  const H5pyResult read = runH5py(path, "show('/000/s/grid')\nshow('/000/s/odd')\nshow('/000/s/flat')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "/000/s/grid vlen-str (3, 2) (3, 2) None ['utf-8:61', 'utf-8:62', 'utf-8:63', "
                            "'utf-8:64', 'utf-8:65', 'utf-8:66']",
                            "/000/s/odd vlen-str (7,) (7,) None ['utf-8:61', 'utf-8:62', 'utf-8:63', 'utf-8:64', "
                            "'utf-8:65', 'utf-8:66', 'utf-8:67']",
                            "/000/s/flat vlen-str (3,) (3,) None ['utf-8:78', 'utf-8:', 'utf-8:7a']",
                        }));
}

TEST(HDF5ColumnDataSets, FixedFieldWrittenTwiceFailsNamingPathAndFile) {
  auto creator = openCreator("twice", false);
  creator->writeColumnDataSets<double>("/000/n", {"flat"}, {{1.0}}, 1);
  const std::string expected = "H5Easy: path already exists\nPath: /000/n/flat\nFilename: " +
                               creator->currentFilePath() + "\n";
  // Writing a flat fixed field a second time fails with the plain HDF5Exception text naming both
  // the path and the file.
  try {
    creator->writeColumnDataSets<double>("/000/n", {"flat"}, {{2.0}}, 1);
    ADD_FAILURE() << "no exception";
  } catch (const HDF5Exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  creator->writeColumnDataSets<double>("/000/n", {"grid"}, {{1, 2, 3, 4}}, 2);
  // A two-dimensional field written twice fails as well, but with HDF5DataSetException.
  EXPECT_THROW(creator->writeColumnDataSets<double>("/000/n", {"grid"}, {{1, 2, 3, 4}}, 2), HDF5DataSetException);
}

TEST(HDF5ColumnDataSets, AutosaveReplacesAFixedFieldOfAContinuedFile) {
  // An autosave of 1 makes the second write replace both fixed fields instead of failing. The grid
  // changes shape from (2, 2) to (2, 3) because 6 values in 2 rows make 3 columns.
  auto creator = openCreator("replace", false, 1);
  creator->writeColumnDataSets<double>("/000/n", {"flat", "grid"}, {{1.0}, {1, 2, 3, 4}}, 2);
  creator->writeColumnDataSets<double>("/000/n", {"flat", "grid"}, {{9.0}, {5, 6, 7, 8, 9, 10}}, 2);
  const std::string path = creator->currentFilePath();
  creator->releaseFile();
  const H5pyResult read = runH5py(path, "show('/000/n/flat')\nshow('/000/n/grid')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "/000/n/flat <f8 (1,) (1,) None [9.0]",
                            "/000/n/grid <f8 (2, 3) (2, 3) None [[5.0, 6.0, 7.0], [8.0, 9.0, 10.0]]",
                        }));
}

TEST(HDF5ColumnDataSets, SubgroupNamesMakeTheirGroupOnEveryPath) {
  const struct {
    const char* name;
    bool append;
    uint64_t rows;
  } cases[] = {{"append", true, 1}, {"two-dimensional", false, 2}, {"dump", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto creator = openCreator("subgroup", c.append);
    creator->writeColumnDataSets<double>("/000/dev1/spectrum", {"moduleheader/bandwidth"}, {{1, 2}}, c.rows);
    const std::string path = creator->currentFilePath();
    creator->releaseFile();
    const H5pyResult read = runH5py(path, "show('/000/dev1/spectrum/moduleheader')\n"
                                          "print(f['/000/dev1/spectrum/moduleheader/bandwidth'][()].ravel().tolist())\n");
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.lines, (std::vector<std::string>{"/000/dev1/spectrum/moduleheader group ['bandwidth']", "[1.0, 2.0]"}));
  }
}

TEST(HDF5ColumnDataSets, EmptyNameListMakesOnlyTheGroupAndMissingColumnsEndTheCall) {
  auto creator = openCreator("bounds", false);
  // An empty name list still creates the whole group path /000/a/b/c.
  creator->writeColumnDataSets<float>("/000/a/b/c", {}, {}, 1);
  EXPECT_TRUE(hdf5LinkExists(creator->file(), "/000/a/b/c"));
  // Names are written in order until a column is missing: "one" and "two" are stored before the
  // third name throws out_of_range.
  EXPECT_THROW(creator->writeColumnDataSets<float>("/000/d", {"one", "two", "three"}, {{1.f}, {2.f}}, 1),
               std::out_of_range);
  EXPECT_TRUE(hdf5LinkExists(creator->file(), "/000/d/two"));
  // Extra columns beyond the names are ignored, so no "two" is created under /000/e.
  creator->writeColumnDataSets<float>("/000/e", {"one"}, {{1.f}, {2.f}}, 1);
  EXPECT_FALSE(hdf5LinkExists(creator->file(), "/000/e/two"));
}

TEST(HDF5ColumnDataSets, AppendOntoAFixedSetFails) {
  auto creator = openCreator("append_fixed", false);
  creator->writeColumnDataSets<double>("/000/n", {"v"}, {{1.0}}, 1);
  // Switching to append mode does not turn the existing fixed set v into an extendible one, so
  // appending to it fails.
  creator->setLastNodeUnchunked(true);
  EXPECT_THROW(creator->writeColumnDataSets<double>("/000/n", {"v"}, {{2.0}}, 1), HDF5DataSetException);
}

}  // namespace hdf5columndatasetstest
}  // namespace test
}  // namespace quelmar
