// Extendible and fixed data sets of every element type, appends, hyperslabs and the
// failures of each step, checked with h5py.
#include "HDF5DataSet.h"

#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

namespace quelmar {
namespace test {
namespace {

/// The NumPy type string h5py reports for each element type.
template <class T>
struct NumpyType;
// These are the type strings h5py reports. The one-byte type carries '|' because byte order does
// not apply to it.
template <> struct NumpyType<float> { static constexpr const char* text = "<f4"; };
template <> struct NumpyType<double> { static constexpr const char* text = "<f8"; };
template <> struct NumpyType<uint8_t> { static constexpr const char* text = "|u1"; };
template <> struct NumpyType<uint16_t> { static constexpr const char* text = "<u2"; };
template <> struct NumpyType<uint32_t> { static constexpr const char* text = "<u4"; };
template <> struct NumpyType<uint64_t> { static constexpr const char* text = "<u8"; };
template <> struct NumpyType<int16_t> { static constexpr const char* text = "<i2"; };
template <> struct NumpyType<int32_t> { static constexpr const char* text = "<i4"; };
template <> struct NumpyType<int64_t> { static constexpr const char* text = "<i8"; };

/// The extremes of T, so that a narrowed or sign-extended value shows.
template <class T>
std::vector<T> extremeValues() {
  // The five values are max, lowest (the most negative integer, or the most negative finite
  // float), zero, one and max − 1; for floating types max − 1 rounds back to max.
  return {std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest(), T(0), T(1), T(std::numeric_limits<T>::max() - 1)};
}

template <class T>
std::string pythonList(const std::vector<T>& values) {
  std::string list = "[";
  for (const T value : values) {
    // Floats are printed with %.17g so the text parses back to the same double. Integers go
    // through to_string so that 64-bit extremes never pass through double. The trailing ", "
    // before "]" is still valid Python.
    if (std::is_floating_point<T>::value) {
      char text[40];
      std::snprintf(text, sizeof(text), "%.17g", static_cast<double>(value));
      list += text;
    } else {
      list += std::to_string(value);
    }
    list += ", ";
  }
  return list + "]";
}

/// Prints dtype, shape, maxshape and chunks of the set at path, then whether its values
/// equal expected (given in row order) exactly.
template <class T>
H5pyResult readBack(const std::string& file, const std::string& path, const std::vector<T>& expected) {
  // The expected list is made into an array of the set's own dtype, and ravel flattens the set in
  // row order, so a two-dimensional set compares against a flat list.
  return runH5py(file, "o = f['" + path + "']\n"
                       "print(o.dtype.str, o.shape, o.maxshape, o.chunks)\n"
                       "print(np.array_equal(o[()].ravel(), np.array(" + pythonList(expected) + ", dtype=o.dtype)))\n");
}

template <class T>
class HDF5DataSetTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double, uint8_t, uint16_t, uint32_t, uint64_t, int16_t, int32_t, int64_t>;
// Every typed test runs once for each of the nine element types.
TYPED_TEST_SUITE(HDF5DataSetTyped, ElementTypes);

TYPED_TEST(HDF5DataSetTyped, ExtendibleSetGrowsAcrossReopenWithItsNativeType) {
  using T = TypeParam;
  // substr(1) drops the byte-order sign, which gives one file per type with names such as
  // extendible_f8 or extendible_u1.
  const std::string path = h5Path("extendible_" + std::string(NumpyType<T>::text).substr(1));
  const std::vector<T> first = extremeValues<T>();
  // For integers lowest() + 1 lies just above the minimum; for floats it rounds back to lowest().
  const std::vector<T> second = {T(42), T(7), T(std::numeric_limits<T>::lowest() + 1)};
  {
    HDF5File file = openHDF5File(path);
    // The set is created with an extent of five values and a chunk length of 100. In the expected
    // h5py line, maxshape (None,) stands for no upper limit.
    HDF5DataSet::createExtendible(file, "/000/dev1/values", hdf5TypeOf<T>(), first.size(), 100).write(first);
  }
  {
    HDF5File file = openHDF5File(path);
    // Reopening must recover the extent of 5 written before, and the append grows it by three
    // values to 8.
    HDF5DataSet values = hdf5OpenDataSet(file, "/000/dev1/values");
    EXPECT_EQ(values.dimensions(), std::vector<uint64_t>{5});
    values.append(second);
    EXPECT_EQ(values.dimensions(), std::vector<uint64_t>{8});
  }
  std::vector<T> all = first;
  all.insert(all.end(), second.begin(), second.end());
  const H5pyResult read = readBack(path, "/000/dev1/values", all);
  ASSERT_EQ(read.status, 0) << read.output;
  // The type string must be the native one for T, so a uint8_t set stays |u1 and is not widened.
  EXPECT_EQ(read.lines, (std::vector<std::string>{std::string(NumpyType<T>::text) + " (8,) (None,) (100,)", "True"}));
}

TYPED_TEST(HDF5DataSetTyped, FixedTwoDimensionalSetHoldsTheValuesInRowOrder) {
  using T = TypeParam;
  const std::string path = h5Path("fixed_" + std::string(NumpyType<T>::text).substr(1));
  std::vector<T> values = extremeValues<T>();
  // Six values fill the 2×3 grid, and row order puts the first three extremes in row 0.
  values.push_back(T(3));
  {
    HDF5File file = openHDF5File(path);
    HDF5DataSet grid = HDF5DataSet::createFixed(file, "/grid", hdf5TypeOf<T>(), {2, 3});
    EXPECT_EQ(grid.dimensions(), (std::vector<uint64_t>{2, 3}));
    grid.write(values);
  }
  const H5pyResult read = readBack(path, "/grid", values);
  ASSERT_EQ(read.status, 0) << read.output;
  // A fixed set reports a maxshape equal to its shape and no chunks.
  EXPECT_EQ(read.lines, (std::vector<std::string>{std::string(NumpyType<T>::text) + " (2, 3) (2, 3) None", "True"}));
}

TEST(HDF5DataSet, ChunkLengthIsTheOneGiven) {
  const std::string path = h5Path("chunk_lengths");
  const uint64_t lengths[] = {1, 100, 1000, 100000};
  {
    HDF5File file = openHDF5File(path);
    // Each set is created with an extent of 0. The chunk length must be stored as given, from 1 up
    // to 100000, even when it is far longer than the data.
    for (const uint64_t length : lengths)
      HDF5DataSet::createExtendible(file, "/c" + std::to_string(length), hdf5TypeOf<double>(), 0, length);
  }
  const H5pyResult read = runH5py(path, "for n in [1, 100, 1000, 100000]:\n    show('/c%d' % n)\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // Each line shows the path, dtype, shape, maxshape, chunks and values.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"/c1 <f8 (0,) (None,) (1,) []", "/c100 <f8 (0,) (None,) (100,) []",
                                                  "/c1000 <f8 (0,) (None,) (1000,) []",
                                                  "/c100000 <f8 (0,) (None,) (100000,) []"}));
}

TEST(HDF5DataSet, HyperslabWritesChangeOnlyTheirSelection) {
  const std::string path = h5Path("hyperslabs");
  {
    HDF5File file = openHDF5File(path);
    HDF5DataSet line = HDF5DataSet::createFixed(file, "/line", hdf5TypeOf<int32_t>(), {6});
    line.write(std::vector<int32_t>(6, 0));
    // Four values are given for a selection of three. As the expected line shows, only 7, 8 and 9
    // land, at indices 2 to 4, and 99 is not stored.
    line.writeSelection({2}, {3}, std::vector<int32_t>{7, 8, 9, 99});
    HDF5DataSet grid = HDF5DataSet::createFixed(file, "/grid", hdf5TypeOf<uint8_t>(), {3, 2});
    grid.write(std::vector<uint8_t>(6, 1));
    // Offset {1, 0} with count {2, 1} selects column 0 of rows 1 and 2, so 5 and 6 replace the
    // ones there and column 1 keeps its ones.
    grid.writeSelection({1, 0}, {2, 1}, std::vector<uint8_t>{5, 6});
    HDF5DataSet grown = HDF5DataSet::createExtendible(file, "/grown", hdf5TypeOf<int64_t>(), 2, 100);
    grown.write(std::vector<int64_t>{-1, -2});
    grown.append(std::vector<int64_t>{});
    // The empty append leaves the extent at 2. The resize to 4 exposes indices 2 and 3; only 3 is
    // written, so index 2 reads back as 0.
    grown.resize({4});
    grown.writeSelection({3}, {1}, std::vector<int64_t>{-4});
  }
  const H5pyResult read = runH5py(path, "show('/line')\nshow('/grid')\nshow('/grown')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{"/line <i4 (6,) (6,) None [0, 0, 7, 8, 9, 0]",
                                                  "/grid |u1 (3, 2) (3, 2) None [[1, 1], [5, 1], [6, 1]]",
                                                  "/grown <i8 (4,) (None,) (100,) [-1, -2, 0, -4]"}));
}

// Writes of many values into sets of long chunks: the part of a write before its first
// whole chunk, its whole chunks and the part after them each land where they belong,
// whether a write starts the set, grows it, or replaces values it held. Four-byte values
// take every case at twice the lengths (chunks as long in bytes); short chunks take the
// same writes as a check.
struct LongWriteCase {
  std::string name;
  uint64_t chunkLength;
  uint64_t created;                             // values written at creation
  std::vector<std::array<uint64_t, 2>> writes;  // offset, count, the set grown to fit
};

template <class T>
void writeLongCase(const HDF5File& file, const LongWriteCase& c) {
  // The created values are written at once with tag 1, so the first write covers [0, created).
  HDF5DataSet set = HDF5DataSet::createExtendible(file, "/" + c.name, hdf5TypeOf<T>(), c.created, c.chunkLength);
  const auto valuesOf = [](uint64_t offset, uint64_t count, uint64_t tag) {
    std::vector<T> values(count);
    // Each value holds both its index and the tag of the write that made it. A value written to
    // the wrong place, or one that should have been overwritten, then shows in the comparison.
    for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<T>((offset + i) % 1000003 + tag * 1000003);
    return values;
  };
  set.write(valuesOf(0, c.created, 1));
  uint64_t extent = c.created;
  uint64_t tag = 2;
  for (const auto& w : c.writes) {
    // Opened for each write, as appends are; the second write of one handle must find
    // the first one's values too.
    if (tag % 2 == 0) set = hdf5OpenDataSet(file, "/" + c.name);
    // Only a write that reaches past the current extent grows the set, and it grows it to exactly
    // the write's end. Writes inside the extent, as in "replacing", leave it unchanged.
    if (w[0] + w[1] > extent) {
      extent = w[0] + w[1];
      set.resize({extent});
    }
    // The tag is used and then incremented, so the first write in the loop gets 2. This matches
    // the script's enumerate, which starts at 1 for the creation write.
    set.writeSelection({w[0]}, {w[1]}, valuesOf(w[0], w[1], tag++));
  }
}

TEST(HDF5DataSet, LongWritesLandWhereTheyBelong) {
  // Take head_whole_tail with chunks of 100000: after 30000 created values, a write of 300000 from
  // offset 30000 puts a 70000-value head into chunk 0, fills chunks 1 and 2 whole, and puts a
  // 30000-value tail into chunk 3.
  const std::vector<LongWriteCase> cases{
      {"whole", 100000, 200000, {}},
      {"whole_then_tail", 100000, 100000, {{100000, 150001}}},
      {"head_whole_tail", 100000, 30000, {{30000, 300000}}},
      {"head_only", 100000, 30000, {{30000, 50000}}},
      {"replacing", 100000, 350000, {{50000, 200000}, {100000, 100000}}},
      {"appends", 100000, 100000, {{100000, 100000}, {200000, 7}, {200007, 100000}}},
      {"short_chunks", 1000, 2500, {{2500, 5000}, {1000, 1000}}},
  };
  std::vector<LongWriteCase> narrow;
  // c is a copy, so cases keeps the double lengths while narrow gets the doubled ones and names
  // ending in _u32.
  for (LongWriteCase c : cases) {
    c.name += "_u32";
    c.chunkLength *= 2;
    c.created *= 2;
    for (auto& w : c.writes) w = {w[0] * 2, w[1] * 2};
    narrow.push_back(c);
  }
  const std::string path = h5Path("long_writes");
  {
    HDF5File file = openHDF5File(path);
    for (const auto& c : cases) writeLongCase<double>(file, c);
    for (const auto& c : narrow) writeLongCase<uint32_t>(file, c);
  }
  std::string script = "cases = [\n";
  std::vector<std::string> expected;
  std::vector<LongWriteCase> all = cases;
  all.insert(all.end(), narrow.begin(), narrow.end());
  for (const auto& c : all) {
    // Each case's created count and writes are repeated in the script, so Python rebuilds the
    // expected array on its own.
    script += "  ('" + c.name + "', " + std::to_string(c.created) + ", [";
    for (const auto& w : c.writes) script += "(" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + "), ";
    script += "]),\n";
    expected.push_back(c.name + " True True");
  }
  // The script takes the furthest end reached as the extent, starts from zeros and replays the
  // writes in order with tags from 1, so later writes overwrite earlier ones as in the C++ loop.
  // Casting to int64 lets double and uint32 sets compare against one integer array.
  script +=
      "]\n"
      "for name, created, writes in cases:\n"
      "    extent = max([created] + [o + n for o, n in writes])\n"
      "    expected = np.zeros(extent, dtype=np.int64)\n"
      "    for tag, (o, n) in enumerate([(0, created)] + writes, start=1):\n"
      "        expected[o:o + n] = (np.arange(o, o + n) % 1000003) + tag * 1000003\n"
      "    d = f['/' + name]\n"
      "    print(name, d.shape[0] == extent, np.array_equal(d[()].astype(np.int64), expected))\n";
  const H5pyResult read = runH5py(path, script);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, expected);
}

TEST(HDF5DataSet, SetsBelowMissingGroupsCreateThem) {
  const std::string path = h5Path("subgroups");
  {
    HDF5File file = openHDF5File(path);
    // Neither /000 nor /001 exists beforehand; the creation must make every missing group along
    // each path.
    HDF5DataSet::createExtendible(file, "/000/dev1/spectrum/moduleheader/bandwidth", hdf5TypeOf<double>(), 1, 100)
        .write(std::vector<double>{0.5});
    HDF5DataSet::createFixed(file, "/001/dev1/spectrum/moduleheader/flags", hdf5TypeOf<uint8_t>(), {2, 1})
        .write(std::vector<uint8_t>{1, 2});
  }
  const H5pyResult read = runH5py(path, "show('/000/dev1/spectrum/moduleheader')\n"
                                        "show('/000/dev1/spectrum/moduleheader/bandwidth')\n"
                                        "show('/001/dev1/spectrum/moduleheader/flags')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // The group lists only its one data set, so the creation adds no other links.
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "/000/dev1/spectrum/moduleheader group ['bandwidth']",
                            "/000/dev1/spectrum/moduleheader/bandwidth <f8 (1,) (None,) (100,) [0.5]",
                            "/001/dev1/spectrum/moduleheader/flags |u1 (2, 1) (2, 1) None [[1], [2]]"}));
}

TEST(HDF5DataSet, StringsAreVariableLengthUtf8UpToTheirFirstNul) {
  const std::string path = h5Path("strings");
  // The explicit length keeps the bytes after the NUL; a plain literal would stop at it.
  const std::string withNul("ab\0cd", 5);
  {
    HDF5File file = openHDF5File(path);
    // The expected output shows the third string stored as "ab", cut at its NUL.
    HDF5DataSet::createExtendible(file, "/text", hdf5TypeOf<std::string>(), 3, 100)
        .write(std::vector<std::string>{"first", "", withNul});
  }
  {
    HDF5File file = openHDF5File(path);
    hdf5OpenDataSet(file, "/text").append(std::vector<std::string>{"\xc2\xb5s", "last"});
    // Seven strings are given for six elements. The first six fill the grid in row order, and "not
    // stored" is dropped.
    HDF5DataSet::createFixed(file, "/grid", hdf5TypeOf<std::string>(), {3, 2})
        .write(std::vector<std::string>{"r0c0", "r0c1", "r1c0", "r1c1", "r2c0", "r2c1", "not stored"});
  }
  const H5pyResult read = runH5py(path, "show('/text')\nshow('/grid')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // Each expected string is compared as the hex of its UTF-8 bytes, so escaped bytes match without
  // being decoded.
  const auto u = [](const std::string& text) { return "'utf-8:" + hexOf(text) + "'"; };
  EXPECT_EQ(read.lines,
            (std::vector<std::string>{
                "/text vlen-str (5,) (None,) (100,) [" + u("first") + ", " + u("") + ", " + u("ab") + ", " +
                    u("\xc2\xb5s") + ", " + u("last") + "]",
                "/grid vlen-str (3, 2) (3, 2) None [" + u("r0c0") + ", " + u("r0c1") + ", " + u("r1c0") + ", " +
                    u("r1c1") + ", " + u("r2c0") + ", " + u("r2c1") + "]"}));
}

struct DataSetFailureCase {
  const char* name;
  // Each case opens what it needs from the shared file and returns the captured failure instead of
  // throwing.
  std::function<CapturedFailure(const HDF5File&)> call;
  std::string messageStart;
  bool hdf5Reported;  ///< HDF5's error stack follows the layer's text
};

TEST(HDF5DataSet, EachFailingStepRaisesItsExceptionWithoutPrinting) {
  const std::string path = h5Path("data_set_failures");
  HDF5File file = openHDF5File(path);
  // The fixture holds a written four-element fixed set, an unwritten 2×2 fixed set, an extendible
  // set of extent 2 and a group.
  HDF5DataSet::createFixed(file, "/fixed", hdf5TypeOf<int32_t>(), {4}).write(std::vector<int32_t>{1, 2, 3, 4});
  HDF5DataSet::createFixed(file, "/grid", hdf5TypeOf<int32_t>(), {2, 2});
  HDF5DataSet::createExtendible(file, "/ext", hdf5TypeOf<double>(), 2, 100);
  hdf5CreateGroup(file, "/g");
  const auto open = [](const HDF5File& f, const char* at) { return hdf5OpenDataSet(f, at); };
  const DataSetFailureCase cases[] = {
      {"append to a fixed set",
       [&](const HDF5File& f) {
         // A fixed set cannot grow. HDF5's resize fails, and the message names the extent that was
         // asked for, 4 + 1 = 5.
         return failureOf<HDF5DataSetException>([&] { open(f, "/fixed").append(std::vector<int32_t>{5}); });
       },
       "Unable to resize /fixed to [5]", true},
      {"append to a two-dimensional set",
       [&](const HDF5File& f) {
         // Rank is checked before HDF5 is called, so this message carries no stack.
         return failureOf<HDF5DataSpaceException>([&] { open(f, "/grid").append(std::vector<int32_t>{5}); });
       },
       "Unable to append to /grid: it has 2 dimensions, not 1", false},
      {"resize to another rank",
       [&](const HDF5File& f) { return failureOf<HDF5DataSpaceException>([&] { open(f, "/ext").resize({1, 1}); }); },
       "Unable to resize /ext of extent [2] to [1, 1]", false},
      {"whole write from too few values",
       [&](const HDF5File& f) {
         return failureOf<HDF5DataSpaceException>([&] { open(f, "/fixed").write(std::vector<int32_t>{1, 2, 3}); });
       },
       "Unable to write /fixed: 3 values for 4 elements", false},
      {"selection from too few values",
       [&](const HDF5File& f) {
         return failureOf<HDF5DataSpaceException>(
             [&] { open(f, "/fixed").writeSelection({0}, {2}, std::vector<int32_t>{1}); });
       },
       "Unable to write /fixed: 1 values for a selection of 2", false},
      {"selection of another rank",
       [&](const HDF5File& f) {
         return failureOf<HDF5DataSpaceException>(
             [&] { open(f, "/grid").writeSelection({0}, {1}, std::vector<int32_t>{1}); });
       },
       "Unable to select [1] at [0] in /grid of extent [2, 2]", false},
      {"selection beyond the extent",
       [&](const HDF5File& f) {
         // Offset 3 plus count 2 ends at 5, past the extent of 4. HDF5 reports this one, unlike
         // the rank and count checks.
         return failureOf<HDF5DataSetException>(
             [&] { open(f, "/fixed").writeSelection({3}, {2}, std::vector<int32_t>{1, 2}); });
       },
       "Unable to write [2] at [3] into /fixed", true},
      {"creation at an existing path",
       [&](const HDF5File& f) {
         return failureOf<HDF5DataSetException>(
             [&] { HDF5DataSet::createFixed(f, "/fixed", hdf5TypeOf<int32_t>(), {1}); });
       },
       "Unable to create the data set /fixed in " + path, true},
      {"creation below a data set",
       [&](const HDF5File& f) {
         return failureOf<HDF5DataSetException>(
             [&] { HDF5DataSet::createExtendible(f, "/fixed/x", hdf5TypeOf<int32_t>(), 1, 100); });
       },
       "Unable to create the data set /fixed/x in " + path, true},
      {"chunk length 0",
       [&](const HDF5File& f) {
         // A chunk length of 0 must fail at the property step, and the check after the loop
         // confirms that nothing was left at /zero.
         return failureOf<HDF5PropertyException>(
             [&] { HDF5DataSet::createExtendible(f, "/zero", hdf5TypeOf<int32_t>(), 1, 0); });
       },
       "Unable to set the chunk length 0 for /zero", true},
      {"opening a missing set",
       [&](const HDF5File& f) { return failureOf<HDF5DataSetException>([&] { open(f, "/missing/x"); }); },
       "Unable to open the data set /missing/x in " + path, true},
      {"opening a group as a set",
       [&](const HDF5File& f) { return failureOf<HDF5DataSetException>([&] { open(f, "/g"); }); },
       "Unable to open the data set /g in " + path, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedFailure failure = c.call(file);
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message.rfind(c.messageStart, 0), 0u) << failure.message;
    const std::string stackStart = c.messageStart + "\nHDF5 error stack:\n  #000 H5";
    // A case that HDF5 reports must start with the layer's text, then the stack header and a frame
    // naming an H5 call; any other case must not.
    EXPECT_EQ(failure.message.rfind(stackStart, 0) == 0, c.hdf5Reported) << failure.message;
    if (!c.hdf5Reported) {
      // A failure found by the layer alone carries exactly its text and nothing after it.
      EXPECT_EQ(failure.message, c.messageStart);
    }
    EXPECT_EQ(failure.printed, "");
  }
  // After all the failures /fixed still has its extent of 4, so the failed append and writes did
  // not change its extent.
  EXPECT_EQ(hdf5OpenDataSet(file, "/fixed").dimensions(), std::vector<uint64_t>{4});
  EXPECT_FALSE(hdf5LinkExists(file, "/zero"));
}

}  // namespace
}  // namespace test
}  // namespace quelmar
