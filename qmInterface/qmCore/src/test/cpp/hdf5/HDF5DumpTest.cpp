// The create-only dump: new one-dimensional sets under missing groups, the flush that
// makes each readable at once, and the refusal of an existing path, checked with h5py.
#include "HDF5Dump.h"

#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {
namespace {

// Four dumps into one open file whose paths share groups that do not exist yet; each dump creates
// the groups it lacks, and the h5py read runs while the file is still open, so it sees only what
// each dump flushed.
TEST(HDF5Dump, CreatesOneDimensionalSetsUnderMissingGroupsAndFlushesEach) {
  const std::string path = h5Path("dumps");
  HDF5File file = openHDF5File(path);
  // This first dump alone creates /000, /000/dev1, demods, 0 and sample before the set itself.
  hdf5DumpCreate(file, "/000/dev1/demods/0/sample/x", std::vector<double>{0.25, -1.0, 3.0});
  // 18446744073709551615 is 2^64 - 1, so the expected <u8 line shows that the whole unsigned range
  // is kept without a signed or floating conversion.
  hdf5DumpCreate(file, "/000/dev1/demods/0/sample/timestamp", std::vector<uint64_t>{18446744073709551615ull, 1});
  // An empty vector still creates a float set, with shape (0,).
  hdf5DumpCreate(file, "/000/dev1/empty", std::vector<float>{});
  // The third string holds three bytes with a zero in the middle; the expected read shows only the
  // hex of "x", so the stored string ends at that zero, while the empty string stays empty.
  hdf5DumpCreate(file, "/000/dev1/name/value", std::vector<std::string>{"a", "", std::string("x\0y", 3)});
  // The file stays open: h5py sees only what the dumps flushed.
  const H5pyResult read = runH5py(path, "show('/000/dev1/demods/0/sample/x')\n"
                                        "show('/000/dev1/demods/0/sample/timestamp')\n"
                                        "show('/000/dev1/empty')\n"
                                        "show('/000/dev1/name/value')\n");
  // ASSERT stops the test before the lines are compared if the script failed, and prints its
  // output.
  ASSERT_EQ(read.status, 0) << read.output;
  // The two equal shapes and the None match what FileTest shows for sets without maxshape or
  // chunks: these are fixed-size sets.
  EXPECT_EQ(read.lines,
            (std::vector<std::string>{
                "/000/dev1/demods/0/sample/x <f8 (3,) (3,) None [0.25, -1.0, 3.0]",
                "/000/dev1/demods/0/sample/timestamp <u8 (2,) (2,) None [18446744073709551615, 1]",
                "/000/dev1/empty <f4 (0,) (0,) None []",
                "/000/dev1/name/value vlen-str (3,) (3,) None ['utf-8:" + hexOf("a") + "', 'utf-8:', 'utf-8:" +
                    hexOf("x") + "']"}));
}

// A dump onto a path that is already a data set, or onto a group on the way to one, must throw and
// leave the existing set as it was.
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
    // failure.printed must stay empty: the refusal is reported only through the exception's
    // message.
    const CapturedFailure failure =
        failureOf<HDF5Exception>([&] { hdf5DumpCreate(file, c.path, std::vector<int32_t>{3}); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message,
              std::string("H5Easy: path already exists\nPath: ") + c.path + "\nFilename: " + path + "\n");
    EXPECT_EQ(failure.printed, "");
  }
  // After both refused calls, the first set still reads {1, 2}.
  const H5pyResult read = runH5py(path, "show('/g/values')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, std::vector<std::string>{"/g/values <i4 (2,) (2,) None [1, 2]"});
}

/// "same", or where two files' bytes part.
std::string comparison(const std::string& actual, const std::string& expected) {
  // The result is a string so that EXPECT_EQ against "same" prints where the bytes differ when the
  // check fails.
  if (actual == expected) return "same";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const auto around = [at](const std::string& bytes) {
    // The window starts 8 bytes before the difference, or at 0 near the start: a difference at
    // byte 100 shows bytes 92 to 107, and substr shortens the window at the end.
    const std::size_t from = at < 8 ? 0 : at - 8;
    return hexOf(bytes.substr(from, 16));
  };
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at) + ": " + around(actual) + " against " +
         around(expected);
}

// Sets written a block at a time, the same block of every set together, must give the
// file that whole writes of one set after the other give: the saver's long chunks take
// that road, and files stay byte for byte what they were.
TEST(HDF5Dump, SetsWrittenInBlocksMakeTheSameFileAsWholeWrites) {
  // 250003 elements divide evenly into neither 100000 nor 77777, so the last block of each set is
  // short.
  std::vector<double> x(250003);
  // Each element is distinct, so a block written at the wrong offset changes the file's bytes.
  std::iota(x.begin(), x.end(), -7.5);
  std::vector<double> y(x.size());
  std::iota(y.begin(), y.end(), 1e6);
  const std::vector<std::string> paths{"/000/dev1/demods/0/sample/x", "/000/dev1/demods/0/sample/y"};
  const std::vector<double>* columns[] = {&x, &y};
  // from and to bracket the seconds in which both files are written, and both byte strings go
  // through withoutTimes with the same bounds.
  const auto from = static_cast<uint32_t>(std::time(nullptr));
  const std::string whole = h5Path("dump_whole");
  {
    HDF5File file = openHDF5File(whole);
    hdf5DumpCreate(file, "/000/dev1/demods/0/sample/small", std::vector<float>{1.5f, -2.0f});
    hdf5DumpCreate(file, paths[0], x);
    hdf5DumpCreate(file, paths[1], y);
    hdf5DumpCreate(file, "/000/dev1/demods/0/sample/after", std::vector<uint64_t>{7, 8, 9});
    file.close();
  }
  const std::string expectedBytes = fileBytes(whole);
  ASSERT_FALSE(expectedBytes.empty());
  // calls is the number of blocks times 2 sets: 100000 gives 3 blocks (6), 0 gives one block (2),
  // 1000000 gives one block (2), and 77777 gives 4 blocks, the last of 16672 elements (8).
  const struct {
    const char* name;
    uint64_t blockLength;
    std::size_t calls;
  } cases[] = {{"blocks that divide no set", 100000, 6},
               {"one block", 0, 2},
               {"blocks longer than the sets", 1000000, 2},
               {"uneven blocks", 77777, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = h5Path(std::string("dump_blocks_") + std::to_string(c.blockLength));
    // asked records the (set, offset) of each block request; prepared records the sets handed to
    // the prepare callback.
    std::vector<std::pair<std::size_t, uint64_t>> asked;
    std::vector<std::size_t> prepared;
    {
      HDF5File file = openHDF5File(path);
      hdf5DumpCreate(file, "/000/dev1/demods/0/sample/small", std::vector<float>{1.5f, -2.0f});
      hdf5DumpCreateRawInBlocks(
          file, paths, hdf5TypeOf<double>(), x.size(), c.blockLength,
          [&](std::size_t set, uint64_t offset) -> const void* {
            asked.emplace_back(set, offset);
            // The offset is added to a double pointer, so it counts elements, not bytes.
            return columns[set]->data() + offset;
          },
          [&](std::size_t set) { prepared.push_back(set); });
      hdf5DumpCreate(file, "/000/dev1/demods/0/sample/after", std::vector<uint64_t>{7, 8, 9});
      file.close();
    }
    const auto to = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(comparison(withoutTimes(fileBytes(path), from, to), withoutTimes(expectedBytes, from, to)), "same");
    // Each set is prepared once, in path order.
    EXPECT_EQ(prepared, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(asked.size(), c.calls);
    // Block by block, every set's block before the next block.
    for (std::size_t k = 0; k < asked.size(); ++k) {
      // Requests alternate between the sets: 0, 1, 0, 1 and so on.
      EXPECT_EQ(asked[k].first, k % 2);
      if (k >= 2) {
        // The same set two requests back had a smaller offset, so each set's blocks move forward.
        EXPECT_GT(asked[k].second, asked[k - 2].second);
      }
    }
  }
}

// Sets of two element types written together, a block of every set of both at a time,
// must give the file of the two types' sets written whole one after the other: records
// holding fields of both types are then read once.
TEST(HDF5Dump, SetsOfTwoTypesWrittenTogetherInBlocksMakeTheSameFileAsWholeWrites) {
  // With 230007 elements, 100000 and 77777 both give 3 blocks, so 12 requests over four sets;
  // block length 0 gives 4.
  std::vector<double> x(230007);
  std::iota(x.begin(), x.end(), -3.25);
  std::vector<double> y(x.size());
  std::iota(y.begin(), y.end(), 2e6);
  std::vector<uint64_t> stamps(x.size());
  std::iota(stamps.begin(), stamps.end(), uint64_t{1} << 40);
  std::vector<uint64_t> dio(x.size());
  // 4294967290 is 2^32 - 6, so from the seventh element on the values no longer fit in 32 bits.
  std::iota(dio.begin(), dio.end(), uint64_t{4294967290});
  const std::string group = "/000/dev1/demods/0/sample/";
  const std::vector<std::string> doublePaths{group + "x", group + "y"};
  const std::vector<std::string> integerPaths{group + "timestamp", group + "dio"};
  const std::vector<double>* doubles[] = {&x, &y};
  const std::vector<uint64_t>* integers[] = {&stamps, &dio};
  const auto from = static_cast<uint32_t>(std::time(nullptr));
  const std::string whole = h5Path("dump_two_types_whole");
  {
    HDF5File file = openHDF5File(whole);
    hdf5DumpCreate(file, group + "small", std::vector<float>{1.5f, -2.0f});
    hdf5DumpCreate(file, doublePaths[0], x);
    hdf5DumpCreate(file, doublePaths[1], y);
    hdf5DumpCreate(file, integerPaths[0], stamps);
    hdf5DumpCreate(file, integerPaths[1], dio);
    hdf5DumpCreate(file, group + "after", std::vector<uint64_t>{7, 8, 9});
    file.close();
  }
  const std::string expectedBytes = fileBytes(whole);
  ASSERT_FALSE(expectedBytes.empty());
  const struct {
    const char* name;
    uint64_t blockLength;
    std::size_t calls;
  } cases[] = {{"blocks that divide no set", 100000, 12}, {"one block", 0, 4}, {"uneven blocks", 77777, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = h5Path(std::string("dump_two_types_") + std::to_string(c.blockLength));
    std::vector<std::tuple<std::size_t, std::size_t, uint64_t>> asked;
    std::vector<std::pair<std::size_t, std::size_t>> prepared;
    {
      HDF5File file = openHDF5File(path);
      hdf5DumpCreate(file, group + "small", std::vector<float>{1.5f, -2.0f});
      const HDF5Type doubleType = hdf5TypeOf<double>();
      const HDF5Type integerType = hdf5TypeOf<uint64_t>();
      // The types are held by pointer, so doubleType and integerType must live in this scope for
      // the whole call.
      const std::vector<HDF5BlockSets> kinds{
          {doublePaths, &doubleType,
           [&](std::size_t set, uint64_t offset) -> const void* {
             asked.emplace_back(0, set, offset);
             return doubles[set]->data() + offset;
           }},
          {integerPaths, &integerType, [&](std::size_t set, uint64_t offset) -> const void* {
             asked.emplace_back(1, set, offset);
             return integers[set]->data() + offset;
           }}};
      hdf5DumpCreateRawInBlocks(file, kinds, x.size(), c.blockLength,
                                [&](std::size_t kind, std::size_t set) { prepared.emplace_back(kind, set); });
      hdf5DumpCreate(file, group + "after", std::vector<uint64_t>{7, 8, 9});
      file.close();
    }
    const auto to = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(comparison(withoutTimes(fileBytes(path), from, to), withoutTimes(expectedBytes, from, to)), "same");
    // Kinds are prepared in order, and the sets within each kind in order.
    EXPECT_EQ(prepared, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    ASSERT_EQ(asked.size(), c.calls);
    // Every set of both types has its block asked for before any set's next block.
    for (std::size_t k = 0; k < asked.size(); ++k) {
      // Each round has four requests: the first two are kind 0 and the last two kind 1, so k = 6
      // gives 6 % 4 = 2, which is kind 1, set 0.
      EXPECT_EQ(std::get<0>(asked[k]), (k % 4) / 2);
      EXPECT_EQ(std::get<1>(asked[k]), k % 2);
      if (k >= 4) {
        // The same kind and set four requests back had a smaller offset.
        EXPECT_GT(std::get<2>(asked[k]), std::get<2>(asked[k - 4]));
      }
    }
  }
}

// The block write checks paths only after calling prepare for every set, so both are prepared
// before the existing /g/b is refused.
TEST(HDF5Dump, SetsWrittenInBlocksRefuseAnExistingPathAfterPreparingIt) {
  const std::string path = h5Path("dump_blocks_refused");
  HDF5File file = openHDF5File(path);
  hdf5DumpCreate(file, "/g/b", std::vector<int32_t>{1, 2});
  const std::vector<int32_t> values{5, 6, 7};
  std::vector<std::size_t> prepared;
  const CapturedFailure failure = failureOf<HDF5Exception>([&] {
    hdf5DumpCreateRawInBlocks(
        file, {"/g/a", "/g/b"}, hdf5TypeOf<int32_t>(), values.size(), 2,
        [&](std::size_t, uint64_t offset) -> const void* { return values.data() + offset; },
        [&](std::size_t set) { prepared.push_back(set); });
  });
  ASSERT_TRUE(failure.thrown);
  // The message names only the path that clashed.
  EXPECT_EQ(failure.message, "H5Easy: path already exists\nPath: /g/b\nFilename: " + path + "\n");
  EXPECT_EQ(prepared, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace test
}  // namespace quelmar
