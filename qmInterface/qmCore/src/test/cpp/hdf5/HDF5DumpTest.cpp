// The create-only dump: new one-dimensional sets under missing groups, the flush that
// makes each readable at once, and the refusal of an existing path, checked with h5py.
#include "HDF5Dump.h"

#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace test {
namespace {

TEST(HDF5Dump, CreatesOneDimensionalSetsUnderMissingGroupsAndFlushesEach) {
  const std::string path = h5Path("dumps");
  HDF5File file = openHDF5File(path);
  hdf5DumpCreate(file, "/000/dev1/demods/0/sample/x", std::vector<double>{0.25, -1.0, 3.0});
  hdf5DumpCreate(file, "/000/dev1/demods/0/sample/timestamp", std::vector<uint64_t>{18446744073709551615ull, 1});
  hdf5DumpCreate(file, "/000/dev1/empty", std::vector<float>{});
  hdf5DumpCreate(file, "/000/dev1/name/value", std::vector<std::string>{"a", "", std::string("x\0y", 3)});
  // The file stays open: h5py sees only what the dumps flushed.
  const H5pyResult read = runH5py(path, "show('/000/dev1/demods/0/sample/x')\n"
                                        "show('/000/dev1/demods/0/sample/timestamp')\n"
                                        "show('/000/dev1/empty')\n"
                                        "show('/000/dev1/name/value')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines,
            (std::vector<std::string>{
                "/000/dev1/demods/0/sample/x <f8 (3,) (3,) None [0.25, -1.0, 3.0]",
                "/000/dev1/demods/0/sample/timestamp <u8 (2,) (2,) None [18446744073709551615, 1]",
                "/000/dev1/empty <f4 (0,) (0,) None []",
                "/000/dev1/name/value vlen-str (3,) (3,) None ['utf-8:" + hexOf("a") + "', 'utf-8:', 'utf-8:" +
                    hexOf("x") + "']"}));
}

TEST(HDF5Dump, ExistingPathIsRefusedNamingPathAndFile) {
  const std::string path = h5Path("dump_refused");
  HDF5File file = openHDF5File(path);
  hdf5DumpCreate(file, "/g/values", std::vector<int32_t>{1, 2});
  const struct {
    const char* name;
    const char* path;
  } cases[] = {{"data set", "/g/values"}, {"group", "/g"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedFailure failure =
        failureOf<HDF5Exception>([&] { hdf5DumpCreate(file, c.path, std::vector<int32_t>{3}); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message,
              std::string("H5Easy: path already exists\nPath: ") + c.path + "\nFilename: " + path + "\n");
    EXPECT_EQ(failure.printed, "");
  }
  const H5pyResult read = runH5py(path, "show('/g/values')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, std::vector<std::string>{"/g/values <i4 (2,) (2,) None [1, 2]"});
}

}  // namespace
}  // namespace test
}  // namespace quelmar
