// The save driver: chunk numbering, one pass per number, the file series and its
// roll-over, autosave continuation and concurrent saves, read back with h5py.
#include "WriteNodeToHDF5.h"

#include "HDF5Exception.h"
#include "HDF5SaveTestSupport.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <thread>
#include <utility>

namespace quelmar {
namespace test {
namespace writenodetohdf5test {

using Lines = std::vector<std::string>;
using Numbers = std::map<std::string, std::vector<uint64_t>>;

// Builds a CoreDouble test node with one chunk per entry of stamps. Each chunk holds one record
// whose timestamp and value are both firstTimestamp plus the chunk's index. Different
// firstTimestamp values per node make every saved value show its node and chunk: stamps {200, 300}
// with firstTimestamp 11 give chunks holding 11.0 and 12.0. A stamp of 0 is how the tests give a
// chunk no stamp.
qmNode::Ptr_t doubles(const std::vector<uint64_t>& stamps, bool chunkedOutput, uint64_t firstTimestamp = 1) {
  std::vector<std::vector<CoreDouble>> chunks;
  for (std::size_t i = 0; i < stamps.size(); ++i)
    chunks.push_back({dbl(firstTimestamp + i, static_cast<double>(firstTimestamp + i))});
  return makeH5Node<CoreDouble>(chunks, stamps, chunkedOutput);
}

/// The data sets "value" of the file: "<group>/<node> <values>".
Lines values(const std::string& path) {
  // Runs an h5py script that prints each data set whose name ends in "/value". The last six
  // characters are cut off, so only "<group>/<node>" is printed, followed by the data flattened to
  // a list. The expected lists below come in group, then node name order.
  const H5pyResult read = runH5py(path,
                                  "def visit(n, o):\n"
                                  "    if isinstance(o, h5py.Dataset) and n.endswith('/value'):\n"
                                  "        print(n[:-6], o[()].ravel().tolist())\n"
                                  "f.visititems(visit)\n");
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  // A failed run is reported with its output, and its lines are still returned, so the caller's
  // comparison fails too.
  EXPECT_EQ(read.status, 0) << read.output;
  return read.lines;
}

// Traced on "shared stamps": the distinct stamps 100, 200, 300, sorted, give 0, 1, 2, so /a (100,
// 300) gets 0, 2 and /b (200, 300) gets 1, 2. The other cases show that numbers never fall within
// a node. A repeated or falling stamp moves the chunk past its node's previous number (300, 100
// give 2, 3). Stampless chunks of an unchunked node count by position. A stampless chunk among
// stamps takes the number after them (5, 6, 7 then 0 gives 3).
TEST(WriteNodeToHDF5, ChunksAreNumberedByTheirSortedDistinctStamps) {
  const struct {
    const char* name;
    CoreNodeTree tree;
    Numbers expected;
  } cases[] = {
      {"shared stamps", {{"/a", doubles({100, 300}, true)}, {"/b", doubles({200, 300}, true)}},
       {{"/a", {0, 2}}, {"/b", {1, 2}}}},
      {"no stamps", {{"/a", doubles({0, 0}, false)}, {"/b", doubles({0}, false)}}, {{"/a", {0, 1}}, {"/b", {0}}}},
      {"newest without stamp among three", {{"/a", doubles({5, 7, 0}, true)}, {"/b", doubles({6}, true)}},
       {{"/a", {0, 2, 3}}, {"/b", {1}}}},
      {"a stamp twice in a node", {{"/a", doubles({100, 100, 200}, true)}, {"/b", doubles({200}, true)}},
       {{"/a", {0, 1, 2}}, {"/b", {1}}}},
      {"stamps falling in a node", {{"/a", doubles({300, 100}, true)}, {"/b", doubles({200}, true)}},
       {{"/a", {2, 3}}, {"/b", {1}}}},
      {"without stamp before a stamp", {{"/a", doubles({100, 0, 200}, true)}}, {{"/a", {0, 2, 3}}}},
      {"empty and placeholder nodes", {{"/a", doubles({}, false)}, {"/b", std::make_shared<qmNodeNone>()}},
       {{"/a", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty node appears with no numbers, while the qmNodeNone placeholder gets no entry at
    // all.
    EXPECT_EQ(numberChunks(c.tree), c.expected);
  }
}

// /a (values 1, 2) is numbered 0, 2 and /b (values 11, 12) 1, 2. So pass 000 writes only /a's
// first chunk, 001 only /b's, and 002 both second chunks, each pass in a group named by its
// three-digit number.
TEST(WriteNodeToHDF5, EveryNumberGetsAPassAndEachNodeWritesItsChunkOfThatNumber) {
  const CoreNodeTree tree{{"/a", doubles({100, 300}, true, 1)}, {"/b", doubles({200, 300}, true, 11)}};
  const std::string series = saveH5(tree, freshFolder("passes"));
  EXPECT_EQ(listFolder(series), Lines{"run_00000.h5"});
  EXPECT_EQ(values(series + "/run_00000.h5"),
            (Lines{"000/a [1.0]", "001/b [11.0]", "002/a [2.0]", "002/b [12.0]"}));
}

// The stamps 5, 6, 7 give passes 0 to 2, so /a's newest chunk, stamped 0, comes after every
// stamped chunk in pass 003 with value 3.0.
TEST(WriteNodeToHDF5, NewestChunkWithoutStampGetsThePassAfterTheStamps) {
  const CoreNodeTree tree{{"/a", doubles({5, 7, 0}, true, 1)}, {"/b", doubles({6}, true, 11)}};
  const std::string series = saveH5(tree, freshFolder("no_stamp_newest"));
  EXPECT_EQ(values(series + "/run_00000.h5"), (Lines{"000/a [1.0]", "001/b [11.0]", "002/a [2.0]", "003/a [3.0]"}));
}

// A save that left chunks out lost samples the user had recorded, and h5py read the rest
// in another order than the node's.
TEST(WriteNodeToHDF5, EveryChunkIsWrittenInItsNodesOrderWhateverItsStamp) {
  const struct {
    const char* name;
    CoreNodeTree tree;
    Lines expected;
  } cases[] = {
      {"a stamp twice", {{"/a", doubles({100, 100, 200}, true, 1)}},
       {"000/a [1.0]", "001/a [2.0]", "002/a [3.0]"}},
      {"without stamp between stamps", {{"/a", doubles({100, 0, 200}, true, 1)}},
       {"000/a [1.0]", "002/a [2.0]", "003/a [3.0]"}},
      {"stamps falling", {{"/a", doubles({300, 100}, true, 1)}, {"/b", doubles({200}, true, 11)}},
       {"001/b [11.0]", "002/a [1.0]", "003/a [2.0]"}},
      {"no stamps, unchunked", {{"/a", doubles({0, 0}, false, 1)}, {"/b", doubles({0}, false, 11)}},
       {"000/a [1.0]", "000/b [11.0]", "001/a [2.0]"}},
  };
  // The expected lines show each chunk once, in its node's order, and leave out groups no chunk
  // uses: there is no 001 group when /a's only numbers are 0, 2, 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string series = saveH5(c.tree, freshFolder("every_chunk"));
    EXPECT_EQ(values(series + "/run_00000.h5"), c.expected);
  }
}

// The empty node /a and the placeholder /c are passed over while /b writes its one chunk, value
// 4.0, in pass 000. In the second save no node has a chunk, so the series folder is made but stays
// empty.
TEST(WriteNodeToHDF5, NodesWithoutChunksArePassedOverAndOnlyAnEmptyTreeWritesNothing) {
  const std::string folder = freshFolder("empty_first");
  const std::string series =
      saveH5({{"/a", doubles({}, false)}, {"/b", doubles({0}, false, 4)}, {"/c", std::make_shared<qmNodeNone>()}},
             folder);
  EXPECT_EQ(values(series + "/run_00000.h5"), Lines{"000/b [4.0]"});

  const std::string none = freshFolder("all_empty");
  const std::string noneSeries = saveH5({{"/a", doubles({}, false)}, {"/b", std::make_shared<qmNodeNone>()}}, none);
  EXPECT_TRUE(boost::filesystem::is_directory(noneSeries));
  EXPECT_EQ(listFolder(noneSeries), Lines{});
}

// /a's stamped chunks take passes 0 to 2, and unchunked /b's single chunk is numbered 0 by
// position. In passes 1 and 2 /b has nothing to write, so those groups hold /a alone.
TEST(WriteNodeToHDF5, UnchunkedNodeWritesNothingInPassesPastItsChunks) {
  const CoreNodeTree tree{{"/a", doubles({1, 2, 3}, true, 1)}, {"/b", doubles({0}, false, 11)}};
  const std::string series = saveH5(tree, freshFolder("past_end"));
  EXPECT_EQ(values(series + "/run_00000.h5"), (Lines{"000/a [1.0]", "000/b [11.0]", "001/a [2.0]", "002/a [3.0]"}));
}

// Mode 0 puts each pass in its own group of one file. Mode 1 gives each pass its own file, whose
// only group is 000. Mode 2 appends every chunk of the unchunked node into the one data set of
// group 000.
TEST(WriteNodeToHDF5, FileModesPlaceThePassesInFilesAndGroups) {
  const struct {
    int32_t mode;
    Lines files;
    std::vector<Lines> contents;
  } cases[] = {
      {0, {"run_00000.h5"}, {{"000/u [1.0]", "001/u [2.0]", "002/u [3.0]"}}},
      {1, {"run_00000.h5", "run_00001.h5", "run_00002.h5"}, {{"000/u [1.0]"}, {"000/u [2.0]"}, {"000/u [3.0]"}}},
      {2, {"run_00000.h5"}, {{"000/u [1.0, 2.0, 3.0]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The third argument, 0, turns autosave off. The values 1.0 to 3.0 show which chunk went
    // where.
    const std::string series = saveH5({{"/u", doubles({10, 20, 30}, false)}}, freshFolder("modes"), 0, c.mode);
    ASSERT_EQ(listFolder(series), c.files);
    for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(values(series + "/" + c.files[i]), c.contents[i]);
  }
}

// In mode 2, with autosave off and on, the chunked /c still writes its second chunk in group 001,
// while the unchunked /u appends its three values in 000.
TEST(WriteNodeToHDF5, SharedGroupModeKeepsEveryChunkOfAChunkedNode) {
  // The chunks of /c are fixed sets: putting the second one into group 000 as well would
  // fail on the first one's sets and end the save, or replace them in an autosave.
  for (const int autosave : {0, 1}) {
    SCOPED_TRACE(autosave);
    const CoreNodeTree tree{{"/c", doubles({10, 20}, true, 1)}, {"/u", doubles({10, 20, 30}, false, 11)}};
    const std::string series = saveH5(tree, freshFolder("mode2_chunked"), autosave, 2);
    ASSERT_EQ(listFolder(series), Lines{"run_00000.h5"});
    EXPECT_EQ(values(series + "/run_00000.h5"), (Lines{"000/c [1.0]", "000/u [11.0, 12.0, 13.0]", "001/c [2.0]"}));
  }
}

// The first mode-1 save leaves run_00000.h5, so the second takes the next counter. Its one pass
// lands in run_00001.h5 as group 000 holding 5.0.
TEST(WriteNodeToHDF5, NewFileModeMovesOnFromAFileAnEarlierSaveLeft) {
  const std::string folder = freshFolder("mode1_again");
  saveH5({{"/u", doubles({0}, false, 1)}}, folder, 0, 1);
  const std::string series = saveH5({{"/u", doubles({0}, false, 5)}}, folder, 0, 1);
  EXPECT_EQ(listFolder(series), (Lines{"run_00000.h5", "run_00001.h5"}));
  EXPECT_EQ(values(series + "/run_00001.h5"), Lines{"000/u [5.0]"});
}

// Makes a file of the given size, with its parent folders, by extending an empty file with
// resize_file. Its bytes are zeros and never HDF5 content; only the size matters to the callers.
void makeSparse(const std::string& path, uint64_t size) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  writeFile(path, "");
  boost::filesystem::resize_file(path, size);
}

// An autosave does not continue a first file that is one byte over kFileSizeLimit. Mode 0 then
// writes run_00001.h5, and mode 1 writes run_00002.h5, with no run_00001.h5. Either way the one
// pass lands in group 000 with value 3.0.
TEST(WriteNodeToHDF5, FileLargerThanTheLimitIsLeftForTheNextCounter) {
  const struct {
    const char* name;
    int32_t mode;
    Lines files;
    const char* written;
  } cases[] = {
      {"one file", 0, {"run_00000.h5", "run_00001.h5"}, "run_00001.h5"},
      {"file per pass", 1, {"run_00000.h5", "run_00002.h5"}, "run_00002.h5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = freshFolder("rollover");
    makeSparse(folder + "/run_000/run_00000.h5", WriteNodeToHDF5::kFileSizeLimit + 1);
    const std::string series = saveH5({{"/u", doubles({0}, false, 3)}}, folder, 1, c.mode);
    EXPECT_EQ(listFolder(series), c.files);
    EXPECT_EQ(values(series + "/" + c.written), Lines{"000/u [3.0]"});
  }
}

// At exactly kFileSizeLimit the file is not over the limit, so the autosave opens it to continue
// it.
TEST(WriteNodeToHDF5, FileAtTheLimitIsContinued) {
  const std::string folder = freshFolder("at_limit");
  makeSparse(folder + "/run_000/run_00000.h5", WriteNodeToHDF5::kFileSizeLimit);
  // The sparse file is no HDF5 file, so continuing it fails: the failure shows the branch,
  // and reaches the caller as a standard exception.
  EXPECT_THROW(saveH5({{"/u", doubles({0}, false)}}, folder, 1, 0), std::exception);
  EXPECT_THROW(saveH5({{"/u", doubles({0}, false)}}, folder, 1, 0), HDF5FileException);
  EXPECT_EQ(listFolder(folder + "/run_000"), Lines{"run_00000.h5"});
}

// The second save's /u chunks hold 4.0, 5.0 and 6.0 and are numbered 0 to 2. Only 6.0 is written,
// in 002. 000/u keeps the 1.0 of the first save, and 000/c now holds 7.0 instead of 1.0.
TEST(WriteNodeToHDF5, AutosaveContinuesItsFileAndReplacesFixedFields) {
  const std::string folder = freshFolder("autosave");
  saveH5({{"/c", doubles({10}, true, 1)}, {"/u", doubles({10}, false, 1)}}, folder, 1);
  // The continued file existed: of the three chunks of /u only the newest is written,
  // and the fixed field of /c, numbered 0 again, is replaced.
  const std::string series =
      saveH5({{"/c", doubles({10}, true, 7)}, {"/u", doubles({10, 20, 30}, false, 4)}}, folder, 1);
  EXPECT_EQ(listFolder(series), Lines{"run_00000.h5"});
  EXPECT_EQ(values(series + "/run_00000.h5"), (Lines{"000/c [7.0]", "000/u [1.0]", "002/u [6.0]"}));
}

// Without autosave the second save writes into the file the first made. The fixed field
// /000/c/value already there ends the save with an HDF5Exception; expectThrowWith checks its
// message, path included.
TEST(WriteNodeToHDF5, RegularSaveIntoAnExistingFileKeepsTheFixedFieldError) {
  const std::string folder = freshFolder("no_autosave");
  saveH5({{"/c", doubles({0}, true, 1)}}, folder);
  expectThrowWith<HDF5Exception>([&] { saveH5({{"/c", doubles({0}, true, 3)}}, folder); },
                                 "H5Easy: path already exists\nPath: /000/c/value");
}

// The node has one chunk with a record (stamp 10) and one without records (stamp 20). Pass 000
// gets the chunkheader set and the nodetype and timebase attributes besides timestamp and value;
// pass 001 gets only timestamp and value. The header's createdtimestamp is the chunk stamp 10, and
// the file carries module and devicetype attributes.
TEST(WriteNodeToHDF5, ChunkRecordsAndAttributesComeOnlyWithSamples) {
  auto stamped = makeH5Node<CoreDouble>({{dbl(1, 1)}, {}}, {10, 20});
  const std::string series = saveH5({{"/n", stamped}}, freshFolder("records"));
  const H5pyResult read = runH5py(series + "/run_00000.h5",
                                  "print(sorted(f['000/n'].keys()), sorted(f['000/n'].attrs.keys()))\n"
                                  "print(sorted(f['001/n'].keys()), sorted(f['001/n'].attrs.keys()))\n"
                                  "print(f['000/n/chunkheader'][0]['createdtimestamp'], f.attrs['module'], "
                                  "f.attrs['devicetype'])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (Lines{"['chunkheader', 'timestamp', 'value'] ['nodetype', 'timebase']",
                               "['timestamp', 'value'] []", "10 recorder VRZLI"}));
}

// Mode 2 appends the second chunk, dbl(7, -1.0), after the 250001 records of the first, giving
// 250002 values. The storage chunk is 100000 records, and 250001 is no multiple of it. The script
// checks every earlier value and timestamp at once, and the record after them.
TEST(WriteNodeToHDF5, LongChunksAreAppendedWholeAndInOrder) {
  // Long chunks reach the file in blocks; values at the block edges, the order and the
  // storage must be those of one append.
  const std::size_t n = 250001;
  std::vector<CoreDouble> records;
  records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) records.push_back(dbl(1000 + i, 0.5 * static_cast<double>(i)));
  const CoreNodeTree tree{{"/u", makeH5Node<CoreDouble>({records, {dbl(7, -1.0)}}, {10, 20})}};
  const std::string series = saveH5(tree, freshFolder("long"), 0, 2);
  const H5pyResult read = runH5py(series + "/run_00000.h5",
                                  "import numpy as np\n"
                                  "v, t = f['000/u/value'], f['000/u/timestamp']\n"
                                  "n = 250001\n"
                                  "print(v.shape, v.chunks, t.chunks, v.maxshape)\n"
                                  "print(np.array_equal(v[:n], 0.5 * np.arange(n)), v[n],\n"
                                  "      np.array_equal(t[:n], 1000 + np.arange(n, dtype=np.uint64)), t[n])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (Lines{"(250002,) (100000,) (100000,) (None,)", "True -1.0 True 7"}));
}

// In mode 1 both chunked nodes write fixed sets in group 000. /u's value set is contiguous (chunks
// None), and its maxshape equals its shape. Each demod field is a data set of its own. The script
// lists the fields whose shape, storage or values differ, so an empty list means all matched.
TEST(WriteNodeToHDF5, LongChunksOfAChunkedNodeAreFixedSetsWithEveryValue) {
  // A module result's long chunks reach their fixed sets a block of records at a time,
  // every set's block together; values at the block edges, the order and the storage
  // (contiguous, not extendible) must be those of one write per set.
  const std::size_t n = 250001;
  std::vector<CoreDouble> values;
  std::vector<qmDemodSample> demods;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(i);
    values.push_back(dbl(1000 + i, 0.5 * d));
    // The initializer's order, as the script's expected dict reads it: timestamp 2000 + i, x, y,
    // frequency, phase, dio, trigger, auxin0, auxin1.
    demods.push_back(qmDemodSample{2000 + i, d, -d, 1e5 + d, 0.25, static_cast<uint32_t>(i), 3, 0.5, -0.5});
  }
  const CoreNodeTree tree{{"/u", makeH5Node<CoreDouble>({values}, {10}, true)},
                          {"/d", makeH5Node<qmDemodSample>({demods}, {10}, true)}};
  const std::string series = saveH5(tree, freshFolder("long_fixed"), 0, 1);
  const H5pyResult read = runH5py(series + "/run_00000.h5",
                                  "import numpy as np\n"
                                  "n = 250001\n"
                                  "i = np.arange(n)\n"
                                  "u, d = f['000/u'], f['000/d']\n"
                                  "print(u['value'].shape, u['value'].chunks, u['value'].maxshape)\n"
                                  "print(np.array_equal(u['value'][()], 0.5 * i),\n"
                                  "      np.array_equal(u['timestamp'][()], 1000 + i.astype(np.uint64)))\n"
                                  "print(sorted(d.keys()))\n"
                                  "expected = {'x': i, 'y': -i, 'frequency': 1e5 + i, 'phase': np.full(n, 0.25),\n"
                                  "            'auxin0': np.full(n, 0.5), 'auxin1': np.full(n, -0.5),\n"
                                  "            'timestamp': 2000 + i, 'dio': i, 'trigger': np.full(n, 3)}\n"
                                  "print([name for name, v in expected.items()\n"
                                  "       if d[name].shape != (n,) or d[name].chunks is not None\n"
                                  "       or not np.array_equal(d[name][()], v)])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (Lines{"(250001,) None (250001,)", "True True",
                               "['auxin0', 'auxin1', 'chunkheader', 'dio', 'frequency', 'phase', 'timestamp', "
                               "'trigger', 'x', 'y']",
                               "[]"}));
}

// A long chunk's blocks are taken on a second thread while the file takes them: a write
// that fails on the first block ends the save with its exception, that thread ended too,
// whether the records are taken a block at once or one by one.
TEST(WriteNodeToHDF5, LongChunkWhoseAppendFailsEndsTheSaveWithTheError) {
  const std::size_t n = 250001;
  std::vector<CoreDouble> values(n, dbl(1, 0.5));
  std::vector<qmDemodSample> demods(n, qmDemodSample{1, 0.5, 0.5, 1e5, 0, 0, 0, 0, 0});
  // Each case's node: one record with chunked output, or the long chunk without.
  const std::vector<std::pair<const char*, std::function<qmNode::Ptr_t(bool)>>> cases{
      {"values",
       [&](bool chunked) {
         return makeH5Node<CoreDouble>({chunked ? std::vector<CoreDouble>{dbl(1, 1)} : values}, {10}, chunked);
       }},
      {"demods",
       [&](bool chunked) {
         return makeH5Node<qmDemodSample>({chunked ? std::vector<qmDemodSample>(1, demods[0]) : demods}, {10},
                                          chunked);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string folder = freshFolder(std::string("long_failing_") + c.first);
    // The chunked node leaves fixed data sets where the long chunk's appends go.
    saveH5({{"/u", c.second(true)}}, folder, 1);
    // This autosave continues the file and numbers its one chunk 0 again. Its appends therefore
    // meet the fixed sets of 000/u and end the save with HDF5DataSetException.
    EXPECT_THROW(saveH5({{"/u", c.second(false)}}, folder, 1), HDF5DataSetException);
  }
}

// makeH5Node's last argument, 2, shapes the one chunk's four records as a 2 x 2 array filled row
// by row: 1.0, 2.0, then 3.0, 4.0.
TEST(WriteNodeToHDF5, GridRowsShapeTheFixedFields) {
  auto grid = makeH5Node<CoreDouble>({{dbl(1, 1), dbl(2, 2), dbl(3, 3), dbl(4, 4)}}, {0}, true, 2);
  const std::string series = saveH5({{"/g", grid}}, freshFolder("grid"));
  EXPECT_EQ(h5ObjectsUnder(series + "/run_00000.h5", "/000/g/value"),
            Lines{"/000/g/value <f8 (2, 2) (2, 2) None [[1.0, 2.0], [3.0, 4.0]]"});
}

/// A node holding one chunk with the record (stamp 10) and one without records (stamp 20),
/// the record also being its last value.
template <class T>
void addNode(CoreNodeTree& tree, const std::string& path, const T& record, bool chunkedOutput) {
  // The stamps 10 and 20 number the chunks 0 and 1, so pass 000 writes the record and pass 001 the
  // empty chunk. For that empty chunk the fields of lastSample are what gets written.
  auto node = makeH5Node<T>({{record}, {}}, {10, 20}, chunkedOutput);
  node->lastSample() = record;
  tree[path] = node;
}

// h5py reads every data set whole, so any set it cannot decode fails the script. Counts are
// grouped by the first two name parts, pass and node. Most kinds have one set fewer in 001, the
// chunk header; the sweeper has two fewer, 8 against 6.
TEST(WriteNodeToHDF5, TreeOfEveryNodeKindSavesAndH5pyReadsAllOfIt) {
  // Slot 4 has no node kind of its own (no qmData<Slot4Value> exists).
  qmScopeWave scope;
  scope.wavefloat = {1.5f, 2.5f};
  CoreSweeperWave sweeper;
  sweeper.doubleSignals = {{"grid", {1, 2}}, {"x", {3, 4}}};
  sweeper.integerSignals = {{"count", {1, 1}}, {"nexttimestamp", {5, 6}}, {"settimestamp", {3, 4}}};
  qmPwaWave pwa;
  pwa.bins.resize(3);
  CoreNodeTree tree;
  addNode(tree, "/01string", CoreString{1, "a"}, false);
  addNode(tree, "/02text", std::string("b"), true);
  addNode(tree, "/03integer", CoreInteger{1, -1}, false);
  addNode(tree, "/05demod", qmDemodSample(), false);
  addNode(tree, "/06auxin", qmAuxInSample(), true);
  addNode(tree, "/07dio", qmDioSample(), false);
  addNode(tree, "/08double", dbl(1, 0.5), true);
  addNode(tree, "/09complex", CoreComplex{1, 0.5, 0.5}, false);
  addNode(tree, "/10pwa", pwa, true);
  addNode(tree, "/11scope", scope, false);
  addNode(tree, "/12treechange", qmTreeChanged{1, 2, "c"}, true);
  addNode(tree, "/13sweeper", sweeper, false);
  addNode(tree, "/14spectrum", CoreSpectrumWave(QM_SPECTRUM_RESULT_FFT, 4), true);
  addNode(tree, "/15advisor", CoreAdvisorWave(QM_ADVISOR_RESULT_BODE, 0, {1}, {2}, {3}), false);
  addNode(tree, "/16asyncreply", CoreAsyncReply{1, 2, 3, -1, 4}, true);
  addNode(tree, "/17vector", CoreVectorData(std::vector<float>{1.0f, 2.0f}), false);
  addNode(tree, "/18impedance", CoreImpedanceSample(), true);
  addNode(tree, "/19counter", CoreCounterSample{1, -1, 2}, false);
  addNode(tree, "/20trigger", CoreTriggerSample(), true);
  const std::string series = saveH5(tree, freshFolder("every_kind"));
  // Every data set read whole; per node group the number of data sets below it.
  const H5pyResult read = runH5py(series + "/run_00000.h5",
                                  "counts = {}\n"
                                  "def visit(name, o):\n"
                                  "    if isinstance(o, h5py.Dataset):\n"
                                  "        o[()]\n"
                                  "        group = '/'.join(name.split('/')[:2])\n"
                                  "        counts[group] = counts.get(group, 0) + 1\n"
                                  "f.visititems(visit)\n"
                                  "for group in sorted(counts):\n"
                                  "    print(group, counts[group])\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // With records: the fields, the chunk header and (sweeper) the sweeper header. Without
  // records: the fields of the last value only.
  EXPECT_EQ(read.lines,
            (Lines{"000/01string 3",     "000/02text 2",     "000/03integer 3",   
                   "000/05demod 10",     "000/06auxin 4",    "000/07dio 3",       "000/08double 3",
                   "000/09complex 4",    "000/10pwa 15",     "000/11scope 25",    "000/12treechange 4",
                   "000/13sweeper 8",    "000/14spectrum 19", "000/15advisor 8",  "000/16asyncreply 6",
                   "000/17vector 4",     "000/18impedance 12", "000/19counter 4", "000/20trigger 8",
                   "001/01string 2",     "001/02text 1",     "001/03integer 2",   
                   "001/05demod 9",      "001/06auxin 3",    "001/07dio 2",       "001/08double 2",
                   "001/09complex 3",    "001/10pwa 14",     "001/11scope 24",    "001/12treechange 3",
                   "001/13sweeper 6",    "001/14spectrum 18", "001/15advisor 7",  "001/16asyncreply 5",
                   "001/17vector 3",     "001/18impedance 11", "001/19counter 3", "001/20trigger 7"}));
}

// The saves run at once into separate folders: /a chunked with stamps 1 to 20, /b unchunked, each
// with 20 chunks of 50 records. So each file should hold 20 groups, the last being 019, each set
// 50 values long.
TEST(WriteNodeToHDF5, TwoSavesAtOnceBothGiveValidFiles) {
  const std::string first = freshFolder("concurrent_a");
  const std::string second = freshFolder("concurrent_b");
  std::vector<std::vector<CoreDouble>> chunks(20, std::vector<CoreDouble>(50, dbl(1, 0.5)));
  std::vector<uint64_t> stamps(20);
  for (std::size_t i = 0; i < stamps.size(); ++i) stamps[i] = i + 1;
  const CoreNodeTree treeA{{"/a", makeH5Node<CoreDouble>(chunks, stamps, true)}};
  const CoreNodeTree treeB{{"/b", makeH5Node<CoreDouble>(chunks, stamps, false)}};
  std::exception_ptr failure;
  // An exception escaping a std::thread's function calls std::terminate, so the other save's
  // exception is caught and kept in failure.
  std::thread other([&] {
    try {
      saveH5(treeB, second);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  saveH5(treeA, first);
  // Joining orders the thread's write of failure before this read and ensures both saves have
  // ended before their files are opened.
  other.join();
  ASSERT_FALSE(failure);
  const H5pyResult readA = runH5py(first + "/run_000/run_00000.h5", "print(len(f), f['019/a/value'].shape)\n");
  EXPECT_EQ(readA.lines, Lines{"20 (50,)"}) << readA.output;
  const H5pyResult readB = runH5py(second + "/run_000/run_00000.h5", "print(len(f), f['019/b/value'].shape)\n");
  EXPECT_EQ(readB.lines, Lines{"20 (50,)"}) << readB.output;
}

}  // namespace writenodetohdf5test
}  // namespace test
}  // namespace quelmar
