// Open-or-create, flush and close of HDF5 files, checked with h5py.
#include "HDF5File.h"

#include "FifoSupport.h"
#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {
namespace test {
namespace {

static_assert(std::is_base_of<std::runtime_error, HDF5Exception>::value, "a standard exception");
static_assert(std::is_base_of<HDF5Exception, HDF5FileException>::value &&
                  std::is_base_of<HDF5Exception, HDF5GroupException>::value &&
                  std::is_base_of<HDF5Exception, HDF5DataSetException>::value &&
                  std::is_base_of<HDF5Exception, HDF5DataSpaceException>::value &&
                  std::is_base_of<HDF5Exception, HDF5PropertyException>::value &&
                  std::is_base_of<HDF5Exception, HDF5DataTypeException>::value &&
                  std::is_base_of<HDF5Exception, HDF5AttributeException>::value,
              "one family");

TEST(HDF5File, CreatesAMissingFileAndReopensAnExistingOneWithoutTruncating) {
  const std::string path = h5Path("open_or_create");
  {
    HDF5File file = openHDF5File(path);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.name(), path);
    hdf5CreateGroup(file, "/first");
  }
  {
    HDF5File file = openHDF5File(path);
    EXPECT_TRUE(hdf5LinkExists(file, "/first"));
    hdf5CreateGroup(file, "/second");
    file.close();
    EXPECT_FALSE(file.isOpen());
    file.close();
  }
  const H5pyResult read = runH5py(path, "show('/')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, std::vector<std::string>{"/ group ['first', 'second']"});
}

struct OpenFailure {
  const char* name;
  std::string path;
  const char* hdf5Text;  ///< a fragment of HDF5's own report of the open attempt
};

TEST(HDF5File, FailureRaisesFileExceptionWithHDF5TextAndKeepsThePreviousFile) {
  const std::string plain = tempHome() + "/plain.h5";
  writeFile(plain, "not an HDF5 file, just text\n");
  // A FIFO in the place of a file of the series is refused, not waited on.
  const std::string fifo = tempHome() + "/fifo.h5";
  test::makeFifo(fifo);
  const OpenFailure cases[] = {
      {"missing folder", tempHome() + "/no/such/folder/x.h5", "unable to open file"},
      {"not an HDF5 file", plain, "file signature not found"},
      {"a FIFO", fifo, "unable to open file: Is a FIFO, not a regular file"},
  };
  const std::string goodPath = h5Path("kept_open");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HDF5File current = openHDF5File(goodPath);
    CapturedFailure failure;
    test::expectNoWaitOn(c.path,
                         [&] { failure = failureOf<HDF5FileException>([&] { current = openHDF5File(c.path); }); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message.rfind(
                  "Unable to open or create file " + c.path + "\nHDF5 error stack:\n  #000 H5Fopen()", 0),
              0u)
        << failure.message;
    EXPECT_NE(failure.message.find(c.hdf5Text), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("H5Fcreate()"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.printed, "");
    ASSERT_TRUE(current.isOpen());
    EXPECT_EQ(current.name(), goodPath);
    const std::string group = std::string("/after ") + c.name;
    hdf5CreateGroup(current, group);
    EXPECT_TRUE(hdf5LinkExists(current, group));
  }
  EXPECT_EQ(readFile(plain), "not an HDF5 file, just text\n");
}

TEST(HDF5File, FileThatH5pyMadeIsOpenedAndAppendedTo) {
  const std::string path = h5Path("made_by_h5py");
  const auto made = runPython(
      "import h5py\n"
      "with h5py.File(" + pyString(path) + ", 'w') as f:\n"
      "    f.create_dataset('run/x', data=[1.0, 2.0, 3.0], maxshape=(None,), chunks=(10,))\n"
      "    f.attrs['origin'] = 'h5py'\n");
  ASSERT_EQ(made.second, 0) << made.first;
  {
    HDF5File file = openHDF5File(path);
    HDF5DataSet x = hdf5OpenDataSet(file, "/run/x");
    x.append(std::vector<double>{4.5, -5.0});
    HDF5DataSet::createFixed(file, "/run/y", hdf5TypeOf<int32_t>(), {2}).write(std::vector<int32_t>{7, -8});
  }
  const H5pyResult read = runH5py(path, "show('/run/x')\nshow('/run/y')\nprint(f.attrs['origin'])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{"/run/x <f8 (5,) (None,) (10,) [1.0, 2.0, 3.0, 4.5, -5.0]",
                                                  "/run/y <i4 (2,) (2,) None [7, -8]", "h5py"}));
}

/// A small file as the save leaves it: a group of results with an extendible set that
/// a later save appends to.
std::string writtenFile(const std::string& name) {
  const std::string path = h5Path(name);
  HDF5File file = openHDF5File(path);
  HDF5DataSet x = HDF5DataSet::createExtendible(file, "/run/x", hdf5TypeOf<double>(), 0, 4);
  x.append(std::vector<double>{1.0, 2.0, 3.0});
  HDF5DataSet::createFixed(file, "/run/y", hdf5TypeOf<int32_t>(), {2}).write(std::vector<int32_t>{7, -8});
  file.close();
  return readFile(path);
}

/// Opens the file at path and appends to it as the next save would. The only failure
/// allowed is the layer's exception family, carrying HDF5's error stack; returns whether
/// the file was opened.
bool appendToDamaged(const std::string& path) {
  try {
    HDF5File file = openHDF5File(path);
    try {
      hdf5CreateGroup(file, "/appended");
      if (hdf5LinkExists(file, "/run/x")) hdf5OpenDataSet(file, "/run/x").append(std::vector<double>{4.0});
      file.close();
    } catch (const HDF5Exception& e) {
      EXPECT_NE(std::string(e.what()).find("HDF5 error stack:"), std::string::npos) << e.what();
    }
    return true;
  } catch (const HDF5FileException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open or create file " + path + "\nHDF5 error stack:", 0), 0u)
        << e.what();
    return false;
  }
}

// A file cut short (a full disk, an interrupted copy) is refused on opening with HDF5's
// reason, and is neither truncated further nor replaced by a new file. A file cut to
// nothing holds no data to lose: HDF5 opens it as a new file, which takes the save.
TEST(HDF5File, EveryTruncationOfAWrittenFileIsRefusedOnOpening) {
  const std::string whole = writtenFile("truncation_source");
  const std::string path = tempHome() + "/truncated.h5";
  writeFile(path, "");
  {
    HDF5File file = openHDF5File(path);
    hdf5CreateGroup(file, "/appended");
  }
  const H5pyResult read = runH5py(path, "show('/')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, std::vector<std::string>{"/ group ['appended']"});
  // The superblock's signature and version fields, its end (96 bytes for the version the
  // layer writes), and then a sweep through the object headers, heaps and data.
  std::vector<std::size_t> cuts = {1, 7, 8, 9, 12, 16, 24, 40, 56, 95, 96, 97};
  for (std::size_t cut = 100; cut < whole.size(); cut += cut < 1024 ? 13 : 97) cuts.push_back(cut);
  cuts.push_back(whole.size() - 1);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string damaged = whole.substr(0, cut);
    writeFile(path, damaged);
    const CapturedFailure failure = failureOf<HDF5FileException>([&] { openHDF5File(path); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message.rfind("Unable to open or create file " + path + "\nHDF5 error stack:", 0), 0u)
        << failure.message;
    // HDF5 names the part it could not read: the signature, then the superblock or the
    // root group it leads to.
    const char* reason = cut < 8 ? "file signature not found" : "H5F_open(): unable to read ";
    EXPECT_NE(failure.message.find(reason), std::string::npos) << failure.message;
    EXPECT_EQ(failure.printed, "");
    EXPECT_EQ(readFile(path), damaged) << "the damaged file is left as it was";
  }
}

// A flipped bit in the superblock or the root group's metadata is refused with HDF5's
// reason, on opening or on the first write; a flip that HDF5 does not notice (a reserved
// byte, a value in the data) leaves a file that takes the next save. Every bit of the
// first kilobyte is flipped, and one bit of every 64 after it.
TEST(HDF5File, EveryFlippedBitIsRefusedOrAppendedTo) {
  const std::string whole = writtenFile("flip_source");
  const std::string path = tempHome() + "/flipped.h5";
  std::size_t opened = 0;
  for (std::size_t bit = 0; bit < 8 * whole.size(); bit += bit < 8 * 1024 ? 1 : 64 * 8 + 1) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    std::string flipped = whole;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    writeFile(path, flipped);
    if (appendToDamaged(path)) ++opened;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(opened, 0u) << "no flip left a file HDF5 opens: the table does not reach the writes";
}

TEST(HDF5File, FlushMakesTheDataReadableWhileTheFileStaysOpen) {
  const std::string path = h5Path("flushed");
  HDF5File file = openHDF5File(path);
  HDF5DataSet::createFixed(file, "/values", hdf5TypeOf<uint16_t>(), {3}).write(std::vector<uint16_t>{1, 2, 65535});
  file.flush();
  const H5pyResult read = runH5py(path, "show('/values')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, std::vector<std::string>{"/values <u2 (3,) (3,) None [1, 2, 65535]"});
}

TEST(HDF5File, FlushOfAClosedFileNamesTheFile) {
  const std::string path = h5Path("flush_closed");
  HDF5File file = openHDF5File(path);
  file.close();
  expectThrowWith<HDF5FileException>([&] { file.flush(); }, "Unable to flush file " + path + "\nHDF5 error stack:");
  const HDF5File none;
  expectThrowWith<HDF5FileException>([&] { none.flush(); }, "Unable to flush file ");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
