// What a chunk of each value and sample node becomes: the column writers for a chunk
// with samples, the last-value writers for one without, through whole saves.
#include "HDF5FieldWriters.h"

#include "HDF5SaveTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace hdf5nodewriterstest {

using Lines = std::vector<std::string>;

struct NodeCase {
  const char* type;
  std::function<qmNode::Ptr_t()> node;
  Lines expected;
};

/// Saves the node alone at /n and returns what the file holds under /000/n.
Lines savedNode(const qmNode::Ptr_t& node) {
  const std::string series = saveH5({{"/n", node}}, freshFolder("node"));
  return h5ObjectsUnder(series + "/run_00000.h5", "/000/n");
}

template <class T>
qmNode::Ptr_t timed(const std::vector<T>& samples, bool chunkedOutput = false) {
  auto node = makeH5Node<T>({samples}, {}, chunkedOutput);
  node->setTimeBase(0.25);
  return node;
}

qmDemodSample demod(uint64_t timestamp, double base, uint32_t dio, uint32_t trigger) {
  qmDemodSample s;
  s.timestamp = timestamp;
  s.x = base + 1;
  s.y = base + 2;
  s.frequency = base + 3;
  s.phase = base + 4;
  s.dio = dio;
  s.trigger = trigger;
  s.auxin0 = base + 6;
  s.auxin1 = base + 7;
  return s;
}

TEST(HDF5NodeWriters, ChunkWithSamplesGivesOneDataSetPerField) {
  const NodeCase cases[] = {
      {"CoreString",
       [] { return timed<CoreString>({{1, "a"}, {2, ""}}); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]",
        "/000/n/value vlen-str (2,) (None,) (100,) ['utf-8:61', 'utf-8:']"}},
      {"std::string",
       [] { return timed<std::string>({"a", "bc"}); },
       {"/000/n group ['value']", "/000/n/value vlen-str (2,) (None,) (100,) ['utf-8:61', 'utf-8:6263']"}},
      {"CoreInteger",
       [] { return timed<CoreInteger>({{1, -5}, {2, std::numeric_limits<int64_t>::min()}}); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]",
        "/000/n/value <i8 (2,) (None,) (100,) [-5, -9223372036854775808]"}},
      {"qmDemodSample",
       [] { return timed<qmDemodSample>({demod(1, 0, 0xFFFFFFFFu, 5), demod(2, 10, 0, 0x80000000u)}); },
       {"/000/n group ['auxin0', 'auxin1', 'dio', 'frequency', 'phase', 'timestamp', 'trigger', 'x', 'y']",
        "/000/n attrs nodetype='qmDemodSample' timebase=0.25",
        "/000/n/auxin0 <f8 (2,) (None,) (100,) [6.0, 16.0]", "/000/n/auxin1 <f8 (2,) (None,) (100,) [7.0, 17.0]",
        "/000/n/dio <u8 (2,) (None,) (100,) [4294967295, 0]", "/000/n/frequency <f8 (2,) (None,) (100,) [3.0, 13.0]",
        "/000/n/phase <f8 (2,) (None,) (100,) [4.0, 14.0]", "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]",
        "/000/n/trigger <u8 (2,) (None,) (100,) [5, 2147483648]", "/000/n/x <f8 (2,) (None,) (100,) [1.0, 11.0]",
        "/000/n/y <f8 (2,) (None,) (100,) [2.0, 12.0]"}},
      {"qmAuxInSample",
       [] { return timed<qmAuxInSample>({{1, 0.5, 1.5}, {2, 2.5, 3.5}}); },
       {"/000/n group ['auxin0', 'auxin1', 'timestamp']", "/000/n/auxin0 <f8 (2,) (None,) (100,) [0.5, 2.5]",
        "/000/n/auxin1 <f8 (2,) (None,) (100,) [1.5, 3.5]", "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]"}},
      {"qmDioSample",
       [] { return timed<qmDioSample>({{1, 0xFFFFFFFFu}, {2, 3}}); },
       {"/000/n group ['dio', 'timestamp']", "/000/n/dio <u8 (2,) (None,) (100,) [4294967295, 3]",
        "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]"}},
      {"CoreDouble",
       [] { return timed<CoreDouble>({dbl(1, 0.5), dbl(2, -1)}); },
       {"/000/n group ['timestamp', 'value']", "/000/n attrs nodetype='CoreDouble' timebase=0.25",
        "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]", "/000/n/value <f8 (2,) (None,) (100,) [0.5, -1.0]"}},
      {"CoreComplex",
       [] { return timed<CoreComplex>({{1, 0.5, -0.5}, {2, 1.5, -1.5}}); },
       {"/000/n group ['imag', 'real', 'timestamp']", "/000/n/imag <f8 (2,) (None,) (100,) [-0.5, -1.5]",
        "/000/n/real <f8 (2,) (None,) (100,) [0.5, 1.5]", "/000/n/timestamp <u8 (2,) (None,) (100,) [1, 2]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(savedNode(c.node()), c.expected);
  }
}

template <class T>
qmNode::Ptr_t lastOnly(const T& last, bool chunkedOutput = false) {
  auto node = makeH5Node<T>({{}}, {5}, chunkedOutput);
  node->lastSample() = last;
  return node;
}

TEST(HDF5NodeWriters, ChunkWithoutSamplesLeavesTheLastValueOnce) {
  const NodeCase cases[] = {
      {"CoreString",
       [] { return lastOnly<CoreString>({7, "last"}); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (1,) (None,) (100,) [7]",
        "/000/n/value vlen-str (1,) (None,) (100,) ['utf-8:6c617374']"}},
      {"std::string",
       [] { return lastOnly<std::string>("text"); },
       {"/000/n group ['value']", "/000/n/value vlen-str (1,) (None,) (100,) ['utf-8:74657874']"}},
      {"CoreInteger",
       [] { return lastOnly<CoreInteger>({7, -3}); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (1,) (None,) (100,) [7]",
        "/000/n/value <i8 (1,) (None,) (100,) [-3]"}},
      {"qmDemodSample",
       [] { return lastOnly<qmDemodSample>(demod(7, 0, 0xFFFFFFFFu, 1)); },
       {"/000/n group ['auxin0', 'auxin1', 'dio', 'frequency', 'phase', 'timestamp', 'trigger', 'x', 'y']",
        "/000/n/auxin0 <f8 (1,) (None,) (100,) [6.0]", "/000/n/auxin1 <f8 (1,) (None,) (100,) [7.0]",
        "/000/n/dio <u8 (1,) (None,) (100,) [4294967295]", "/000/n/frequency <f8 (1,) (None,) (100,) [3.0]",
        "/000/n/phase <f8 (1,) (None,) (100,) [4.0]", "/000/n/timestamp <u8 (1,) (None,) (100,) [7]",
        "/000/n/trigger <u8 (1,) (None,) (100,) [1]", "/000/n/x <f8 (1,) (None,) (100,) [1.0]",
        "/000/n/y <f8 (1,) (None,) (100,) [2.0]"}},
      {"qmAuxInSample",
       [] { return lastOnly<qmAuxInSample>({7, 0.5, 1.5}); },
       {"/000/n group ['auxin0', 'auxin1', 'timestamp']", "/000/n/auxin0 <f8 (1,) (None,) (100,) [0.5]",
        "/000/n/auxin1 <f8 (1,) (None,) (100,) [1.5]", "/000/n/timestamp <u8 (1,) (None,) (100,) [7]"}},
      {"qmDioSample",
       [] { return lastOnly<qmDioSample>({7, 0xFFFFFFFFu}); },
       {"/000/n group ['dio', 'timestamp']", "/000/n/dio <u8 (1,) (None,) (100,) [4294967295]",
        "/000/n/timestamp <u8 (1,) (None,) (100,) [7]"}},
      {"CoreDouble fixed",
       [] { return lastOnly<CoreDouble>(dbl(7, 2.5), true); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (1,) (1,) None [7]",
        "/000/n/value <f8 (1,) (1,) None [2.5]"}},
      {"CoreDouble never received a sample",
       [] { return makeH5Node<CoreDouble>({{}}, {5}); },
       {"/000/n group ['timestamp', 'value']", "/000/n/timestamp <u8 (1,) (None,) (100,) [0]",
        "/000/n/value <f8 (1,) (None,) (100,) [nan]"}},
      {"CoreComplex",
       [] { return lastOnly<CoreComplex>({7, 0.5, -0.5}); },
       {"/000/n group ['imag', 'real', 'timestamp']", "/000/n/imag <f8 (1,) (None,) (100,) [-0.5]",
        "/000/n/real <f8 (1,) (None,) (100,) [0.5]", "/000/n/timestamp <u8 (1,) (None,) (100,) [7]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(savedNode(c.node()), c.expected);
  }
}

TEST(HDF5NodeWriters, LastValueIsNotWrittenIntoAGroupHoldingTheField) {
  // Mode 2 puts both passes into group 000: the empty second chunk finds "value" there.
  auto node = makeH5Node<CoreDouble>({{dbl(1, 1.5)}, {}}, {10, 20});
  node->lastSample() = dbl(9, 9.5);
  const std::string series = saveH5({{"/n", node}}, freshFolder("last_kept"), 0, 2);
  EXPECT_EQ(withoutRecords(h5ObjectsUnder(series + "/run_00000.h5", "/000/n/")),
            (Lines{"/000/n/timestamp <u8 (1,) (None,) (100,) [1]", "/000/n/value <f8 (1,) (None,) (100,) [1.5]"}));
}

TEST(HDF5NodeWriters, Slot4ValueStoresItsBareValueWithoutTimestamp) {
  const std::string folder = freshFolder("slot4");
  std::string path;
  {
    HDF5FileCreator creator(folder, "run", 0, "run", 0, 0, "", "");
    boost::filesystem::create_directories(folder + "/run_000");
    creator.openHDF5File();
    creator.setLastNodeUnchunked(true);
    qmDataChunk<Slot4Value> chunk;
    chunk.samples = {1, std::numeric_limits<uint64_t>::max()};
    writeUInt64Columns(creator, chunk, "/000/s", 1);
    writeLastValueUInt64Columns(creator, Slot4Value{9}, "/000/t");
    writeLastValueStringColumns(creator, Slot4Value{9}, "/000/t");
    path = creator.currentFilePath();
    creator.releaseFile();
  }
  EXPECT_EQ(h5ObjectsUnder(path, "/000/"), (Lines{
                                               "/000/s group ['value']",
                                               "/000/s/value <u8 (2,) (None,) (100,) [1, 18446744073709551615]",
                                               "/000/t group ['value']",
                                               "/000/t/value <u8 (1,) (None,) (100,) [9]",
                                           }));
}

/// The float column writer of a one-record chunk into group, then the string last-value
/// writer of the record into group + "_last", as a visit would call them.
template <class T>
void floatAndStringWriters(HDF5FileCreator& creator, const T& record, const std::string& group) {
  qmDataChunk<T> chunk;
  chunk.samples = {record};
  writeFloatColumns(creator, chunk, group, 1);
  writeLastValueStringColumns(creator, record, group + "_last");
}

TEST(HDF5NodeWriters, FloatWriterMakesTheGroupOfWaveAndEventRecordsAndEmptyKindsWriteNothing) {
  const std::string folder = freshFolder("wave_writers");
  std::string path;
  {
    HDF5FileCreator creator(folder, "run", 0, "run", 0, 0, "", "");
    boost::filesystem::create_directories(folder + "/run_000");
    creator.openHDF5File();
    creator.setLastNodeUnchunked(true);
    floatAndStringWriters(creator, qmPwaWave(), "/000/a");
    floatAndStringWriters(creator, qmScopeWave(), "/000/b");
    floatAndStringWriters(creator, qmTreeChanged{3, 1, "x"}, "/000/c");
    floatAndStringWriters(creator, CoreSweeperWave(), "/000/d");
    floatAndStringWriters(creator, CoreSpectrumWave(QM_SPECTRUM_RESULT_FFT, 1), "/000/e");
    floatAndStringWriters(creator, CoreAdvisorWave(), "/000/f");
    floatAndStringWriters(creator, CoreAsyncReply(), "/000/g");
    floatAndStringWriters(creator, CoreVectorData(), "/000/h");
    floatAndStringWriters(creator, CoreImpedanceSample(), "/000/i");
    floatAndStringWriters(creator, CoreCounterSample(), "/000/j");
    floatAndStringWriters(creator, CoreTriggerSample(), "/000/k");
    path = creator.currentFilePath();
    creator.releaseFile();
  }
  // Only the scope wave has float fields, and only the tree change a string field.
  EXPECT_EQ(withoutRecords(h5ObjectsUnder(path, "/000/")),
            (Lines{"/000/a group []", "/000/b group ['channelscaling']",
                   "/000/b/channelscaling <f4 (4,) (None,) (100,) [nan, nan, nan, nan]", "/000/c group []",
                   "/000/c_last group ['action', 'name', 'timestamp']",
                   "/000/c_last/action <u8 (1,) (None,) (100,) [1]",
                   "/000/c_last/name vlen-str (1,) (None,) (100,) ['utf-8:78']",
                   "/000/c_last/timestamp <u8 (1,) (None,) (100,) [3]", "/000/d group []", "/000/e group []",
                   "/000/f group []", "/000/g group []", "/000/h group []", "/000/i group []", "/000/j group []",
                   "/000/k group []"}));
}

/// The file's bytes without the times HDF5 keeps in its objects' headers.
std::string bytesWithoutTimes(const std::string& path, uint32_t from, uint32_t to) {
  return withoutTimes(fileBytes(path), from, to);
}

/// The file of one chunk at /000/n, written by writeChunk, and a data set made after it.
std::string chunkFile(const std::string& name,
                      const std::function<void(HDF5FileCreator&, const std::string&)>& writeChunk) {
  const std::string folder = freshFolder(name);
  HDF5FileCreator creator(folder, "run", 0, "run", 0, 0, "", "");
  boost::filesystem::create_directories(folder + "/run_000");
  creator.openHDF5File();
  creator.setLastNodeUnchunked(false);
  writeChunk(creator, "/000/n");
  // A data set made after the chunk's: where it lands shows where the chunk left HDF5.
  qmDataChunk<CoreDouble> after;
  after.samples = {dbl(7, 0.5)};
  writeDoubleColumns(creator, after, "/000/after", 1);
  const std::string path = creator.currentFilePath();
  creator.releaseFile();
  return path;
}

/// The file of a long chunk of records at /000/n, its column writers called as the node
/// visitor calls them, the double and uint64 kinds together or one after the other.
template <class T>
std::string longChunkFile(const std::string& name, const std::vector<T>& records, bool together, bool& wentTogether) {
  qmDataChunk<T> chunk;
  chunk.samples = records;
  return chunkFile(name, [&](HDF5FileCreator& creator, const std::string& group) {
    writeFloatColumns(creator, chunk, group, 1);
    wentTogether = together && writeDoubleAndUInt64Columns(creator, chunk, group, 1);
    if (!wentTogether) writeDoubleColumns(creator, chunk, group, 1);
    writeUInt8Columns(creator, chunk, group, 1);
    writeUInt16Columns(creator, chunk, group, 1);
    writeUInt32Columns(creator, chunk, group, 1);
    if (!wentTogether) writeUInt64Columns(creator, chunk, group, 1);
    writeInt32Columns(creator, chunk, group, 1);
    writeInt64Columns(creator, chunk, group, 1);
    writeStringColumns(creator, chunk, group, 1);
  });
}

template <class E, class T>
void writeWholeColumns(HDF5FileCreator& creator, const std::vector<T>& records, const std::string& group) {
  std::vector<std::string> names;
  const HDF5Columns<E> columns = hdf5CollectColumns<E>(records, names, group);
  creator.writeColumnDataSets<E>(group, names, columns, 1);
}

/// The oracle of longChunkFile: every kind's columns collected whole and each written at
/// once, in the visit's order, as a short chunk's are.
template <class T>
std::string wholeColumnsFile(const std::string& name, const std::vector<T>& records) {
  return chunkFile(name, [&](HDF5FileCreator& creator, const std::string& group) {
    writeWholeColumns<float>(creator, records, group);
    writeWholeColumns<double>(creator, records, group);
    writeWholeColumns<uint8_t>(creator, records, group);
    writeWholeColumns<uint16_t>(creator, records, group);
    writeWholeColumns<uint32_t>(creator, records, group);
    writeWholeColumns<uint64_t>(creator, records, group);
    writeWholeColumns<int32_t>(creator, records, group);
    writeWholeColumns<int64_t>(creator, records, group);
    writeWholeColumns<std::string>(creator, records, group);
  });
}

/// n demodulator samples whose every field differs from record to record; dio counts down
/// from the top of its range.
std::vector<qmDemodSample> longDemods(std::size_t n) {
  std::vector<qmDemodSample> demods;
  demods.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto down = static_cast<uint32_t>(4294967295u - i);
    demods.push_back(demod(5000 + 3 * i, static_cast<double>(i), down, static_cast<uint32_t>(i % 7)));
  }
  return demods;
}

std::vector<CoreDouble> longValues(std::size_t n) {
  std::vector<CoreDouble> values;
  values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) values.push_back(dbl(9000 + i, -0.25 * static_cast<double>(i)));
  return values;
}

// A module result's long chunk of demodulator samples or double values has its double and
// uint64 fields taken in one pass over the records; the file must be the one that the two
// kinds written one after the other give, byte for byte.
TEST(HDF5NodeWriters, LongChunkOfBothKindsTakenTogetherGivesTheFileOfTheKindsInTurn) {
  const std::size_t n = 230011;
  const std::vector<qmDemodSample> demods = longDemods(n);
  const std::vector<CoreDouble> values = longValues(n);
  const auto from = static_cast<uint32_t>(std::time(nullptr));
  bool together = false;
  bool inTurn = true;
  const std::string demodsTogether = longChunkFile("demods_together", demods, true, together);
  EXPECT_TRUE(together);
  const std::string demodsInTurn = longChunkFile("demods_in_turn", demods, false, inTurn);
  EXPECT_FALSE(inTurn);
  const std::string valuesTogether = longChunkFile("values_together", values, true, together);
  EXPECT_TRUE(together);
  const std::string valuesInTurn = longChunkFile("values_in_turn", values, false, inTurn);
  const auto to = static_cast<uint32_t>(std::time(nullptr));
  const std::string demodBytes = bytesWithoutTimes(demodsTogether, from, to);
  ASSERT_GT(demodBytes.size(), n * 9 * sizeof(double));
  EXPECT_TRUE(demodBytes == bytesWithoutTimes(demodsInTurn, from, to));
  EXPECT_TRUE(bytesWithoutTimes(valuesTogether, from, to) == bytesWithoutTimes(valuesInTurn, from, to));
  // And the values are the records' (the kinds in turn are checked by h5py elsewhere).
  const H5pyResult read = runH5py(demodsTogether,
                                  "import numpy as np\n"
                                  "i = np.arange(230011)\n"
                                  "g = f['000/n']\n"
                                  "print(np.array_equal(g['x'][()], i + 1.0), np.array_equal(g['auxin1'][()], i + 7.0),\n"
                                  "      np.array_equal(g['timestamp'][()], 5000 + 3 * i.astype(np.uint64)),\n"
                                  "      np.array_equal(g['dio'][()], 4294967295 - i.astype(np.uint64)),\n"
                                  "      np.array_equal(g['trigger'][()], i % 7))\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (Lines{"True True True True True"}));
}

// A module result's long chunk reaches its fixed data sets a block of records at a time,
// through columns reused from block to block; the file must be the one that each column
// collected whole and written at once gives, byte for byte: every block at its offset, the
// last one short, and the sets' storage placed as by one write each. Both ways of taking
// the blocks: the double and uint64 kinds together, and a kind at a time (CoreInteger).
TEST(HDF5NodeWriters, LongChunkWrittenInBlocksGivesTheFileOfWholeColumns) {
  const std::size_t n = 230011;  // seven blocks and a short one
  const std::vector<qmDemodSample> demods = longDemods(n);
  const std::vector<CoreDouble> values = longValues(n);
  std::vector<CoreInteger> integers;
  for (std::size_t i = 0; i < n; ++i) {
    CoreInteger integer;
    integer.timestamp = 7000 + 2 * i;
    integer.value = -static_cast<int64_t>(i) * 1000003;
    integers.push_back(integer);
  }
  const auto from = static_cast<uint32_t>(std::time(nullptr));
  bool together = false;
  const std::string demodsInBlocks = longChunkFile("demods_blocks", demods, true, together);
  const std::string demodsWhole = wholeColumnsFile("demods_whole", demods);
  const std::string valuesInBlocks = longChunkFile("values_blocks", values, true, together);
  const std::string valuesWhole = wholeColumnsFile("values_whole", values);
  const std::string integersInBlocks = longChunkFile("integers_blocks", integers, true, together);
  const std::string integersWhole = wholeColumnsFile("integers_whole", integers);
  const auto to = static_cast<uint32_t>(std::time(nullptr));
  const std::string demodBytes = bytesWithoutTimes(demodsInBlocks, from, to);
  ASSERT_GT(demodBytes.size(), n * 9 * sizeof(double));
  EXPECT_TRUE(demodBytes == bytesWithoutTimes(demodsWhole, from, to));
  EXPECT_TRUE(bytesWithoutTimes(valuesInBlocks, from, to) == bytesWithoutTimes(valuesWhole, from, to));
  const std::string integerBytes = bytesWithoutTimes(integersInBlocks, from, to);
  ASSERT_GT(integerBytes.size(), n * 2 * sizeof(uint64_t));
  EXPECT_TRUE(integerBytes == bytesWithoutTimes(integersWhole, from, to));
}

}  // namespace hdf5nodewriterstest
}  // namespace test
}  // namespace quelmar
