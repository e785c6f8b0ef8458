// The file creator: names of the series, root and node attributes, and the compound
// chunk-header and sweeper-header records, read back with h5py.
#include "HDF5FileCreator.h"

#include "CoreSweeperWave.h"
#include "HDF5Attributes.h"
#include "HDF5Exception.h"
#include "HDF5Links.h"
#include "HDF5SaveTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <memory>

namespace quelmar {
namespace test {
namespace hdf5filecreatortest {

std::unique_ptr<HDF5FileCreator> openCreator(const std::string& folder, const std::string& module = "m",
                                             const std::string& device = "d") {
  // The last two arguments become the root attributes module and devicetype, as the root attribute
  // test reads them back.
  auto creator = std::make_unique<HDF5FileCreator>(folder, "run", 0, "run", 0, 0, module, device);
  boost::filesystem::create_directories(folder + "/run_000");
  creator->openHDF5File();
  return creator;
}

// The path is folder/name_index/name_counter.h5, with the index padded to at least 3 digits and
// the counter to at least 5. Wider numbers, such as 1234 and 123456, widen the field without being
// cut. '&' in a name is written as "&amp;".
TEST(HDF5FileCreator, PathsCountWithoutTruncation) {
  const struct {
    const char* name;
    uint64_t index;
    uint64_t counter;
    const char* expected;
  } cases[] = {
      {"sweep", 7, 12, "/data/sweep_007/sweep_00012.h5"},
      {"sweep", 1234, 123456, "/data/sweep_1234/sweep_123456.h5"},
      {"a&b", 0, 0, "/data/a&amp;b_000/a&amp;b_00000.h5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const HDF5FileCreator creator("/data", c.name, c.index, c.name, c.counter, 0, "", "");
    EXPECT_EQ(creator.currentFilePath(), c.expected);
  }
}

TEST(HDF5FileCreator, NoNameLeadsOutOfTheSaveDirectory) {
  // Whether a separator or dot is escaped or written raw, the path must stay under /data with
  // exactly one '/' after it: the subdirectory and the file.
  for (const std::string name : {"&#46;&#46;&#47;up", "&#38;#47;x", "../../etc", "a/b"}) {
    SCOPED_TRACE(name);
    const HDF5FileCreator creator("/data", name, 0, name, 0, 0, "", "");
    const std::string path = creator.currentFilePath();
    ASSERT_EQ(path.rfind("/data/", 0), 0u);
    const std::string rest = path.substr(6);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '/'), 1) << path;
    EXPECT_EQ(subdirectoryName(name, 3).find('/'), std::string::npos);
  }
}

TEST(HDF5FileCreator, RootAttributesAreAddedWhereMissingAndKeptWhereThere) {
  const std::string folder = freshFolder("root_attributes");
  std::string path;
  {
    auto creator = openCreator(folder, "", "VRZLI");
    // The creation date has to fit in a single-line attribute.
    EXPECT_EQ(creator->rootAttributes().at("file creation date").find('\n'), std::string::npos);
    hdf5CreateStringAttribute(creator->file().id(), "author", "someone else");
    // Called twice after a foreign attribute was added: the author set by someone else is kept,
    // and each missing attribute is added without a duplicate or error.
    creator->writeRootAttributes();
    creator->writeRootAttributes();
    path = creator->currentFilePath();
    creator->releaseFile();
  }
  // The date is checked only for its form, a string of 5 whitespace-separated words with no
  // newline, since its value depends on when the test runs.
  const H5pyResult read = runH5py(path,
                                  "print(list(f.attrs.keys()))\n"
                                  "for k in ['Solvane HDF5 Version', 'Solvane Release', 'Solvane Version', 'author', "
                                  "'devicetype', 'module']:\n"
                                  "    print(k, '=', repr(f.attrs[k]))\n"
                                  "d = f.attrs['file creation date']\n"
                                  "print(isinstance(d, str), len(d.split()) == 5, '\\n' in d)\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "['Solvane HDF5 Version', 'Solvane Release', 'Solvane Version', 'author', 'devicetype', "
                            "'file creation date', 'module']",
                            "Solvane HDF5 Version = '1.0'",
                            "Solvane Release = '19.05'",
                            "Solvane Version = '19.05.64471'",
                            "author = 'someone else'",
                            "devicetype = 'VRZLI'",
                            "module = ''",
                            "True True False",
                        }));
}

TEST(HDF5FileCreator, NodeAttributesAreWrittenOnceAndNeedTheGroup) {
  const std::string folder = freshFolder("node_attributes");
  std::string path;
  {
    auto creator = openCreator(folder);
    // Node attributes need the group to exist already; a missing one fails with
    // HDF5GroupException.
    EXPECT_THROW(creator->writeNodeAttributes("/000/missing", "", 1.0), HDF5GroupException);
    hdf5CreateGroup(creator->file(), "/000/a");
    hdf5CreateGroup(creator->file(), "/000/b");
    creator->writeNodeAttributes("/000/a", "qmDemodSample", 2.5e-8);
    // /000/a already has attributes, so this second call leaves nodetype='qmDemodSample' and
    // timebase=2.5e-08 as they were.
    creator->writeNodeAttributes("/000/a", "CoreDouble", 7.0);
    // An empty node type writes no attributes, so /000/b lists only its group line.
    creator->writeNodeAttributes("/000/b", "", 7.0);
    path = creator->currentFilePath();
    creator->releaseFile();
  }
  EXPECT_EQ(h5ObjectsUnder(path, "/000/"), (std::vector<std::string>{
                                               "/000/a group []",
                                               "/000/a attrs nodetype='qmDemodSample' timebase=2.5e-08",
                                               "/000/b group []",
                                           }));
}

TEST(HDF5FileCreator, ChunkHeaderRecordHasTheMembersAtTheirOffsetsAndIsWrittenOnce) {
  const std::string folder = freshFolder("chunk_header");
  std::string path;
  {
    auto creator = openCreator(folder);
    hdf5CreateGroup(creator->file(), "/000/n");
    qmDataChunk<CoreDouble> chunk;
    chunk.dataloss = 1;
    chunk.ratechange = 1;
    // 0xFFFFFFFFFF is 1099511627775, wider than 32 bits, so it checks that the uint64 member keeps
    // every bit. dataloss, ratechange and trigger come from the chunk, not the header.
    chunk.trigger = 0xFFFFFFFFFFull;
    ChunkHeader& h = *chunk.header;
    h.activerow = 1;
    h.bandwidth = 2.5;
    h.center = 3.5;
    h.changedtimestamp = 4;
    h.chunksizebytes = 5;
    h.color = 6;
    h.createdtimestamp = 7;
    h.flags = 8;
    h.gridcoldelta = 9.5;
    h.gridcoloffset = 10.5;
    h.gridcols = 11;
    h.griddirection = 12;
    h.gridmode = 13;
    h.gridoperation = 14;
    h.gridrepetitions = 15;
    h.gridrowdelta = 16.5;
    h.gridrowoffset = 17.5;
    h.gridrows = 18;
    h.groupindex = 19;
    h.moduleflags = 20;
    h.name = "chunk name";
    h.nenbw = 21.5;
    h.status = 22;
    h.systemtime = 23;
    h.triggernumber = 24;
    creator->writeChunkHeader(chunk.header, chunk, "/000/n");
    qmDataChunk<CoreDouble> later;
    later.header->createdtimestamp = 99;
    // A second header for the same node is ignored: the set stays at shape (1,) and
    // createdtimestamp reads 7, not 99.
    creator->writeChunkHeader(later.header, later, "/000/n");
    path = creator->currentFilePath();
    creator->releaseFile();
  }
  const H5pyResult read = runH5py(path,
                                  "d = f['/000/n/chunkheader']\n"
                                  "print(d.shape, d.dtype.itemsize)\n"
                                  "for name in d.dtype.names:\n"
                                  "    v = d[0][name]\n"
                                  "    print(name, d.dtype.fields[name][1], d.dtype.fields[name][0].str, "
                                  "v.decode() if isinstance(v, bytes) else v.item())\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // The 192-byte record lists its members alphabetically with naturally aligned offsets. For
  // example, dataloss at 64 is a single byte, so flags starts at 68, and name is a pointer-sized
  // object at 144.
  EXPECT_EQ(read.lines, (std::vector<std::string>{
                            "(1,) 192",
                            "activerow 0 <u4 1",
                            "bandwidth 8 <f8 2.5",
                            "center 24 <f8 3.5",
                            "changedtimestamp 32 <u8 4",
                            "chunksizebytes 40 <u8 5",
                            "color 48 <u4 6",
                            "createdtimestamp 56 <u8 7",
                            "dataloss 64 |i1 1",
                            "flags 68 <u4 8",
                            "gridcoldelta 72 <f8 9.5",
                            "gridcoloffset 80 <f8 10.5",
                            "gridcols 88 <u4 11",
                            "griddirection 92 <u4 12",
                            "gridmode 96 <u4 13",
                            "gridoperation 100 <u4 14",
                            "gridrepetitions 104 <u4 15",
                            "gridrowdelta 112 <f8 16.5",
                            "gridrowoffset 120 <f8 17.5",
                            "gridrows 128 <u4 18",
                            "groupindex 132 <u4 19",
                            "moduleflags 136 <u4 20",
                            "name 144 |O chunk name",
                            "nenbw 152 <f8 21.5",
                            "ratechange 160 |i1 1",
                            "status 164 <u4 22",
                            "systemtime 168 <u8 23",
                            "trigger 176 <u8 1099511627775",
                            "triggernumber 184 <u8 24",
                        }));
}

TEST(HDF5FileCreator, SweeperHeaderRecordIsTheFirstWavesAndIsWrittenOnce) {
  const std::string folder = freshFolder("sweeper_header");
  std::string path;
  {
    auto creator = openCreator(folder);
    hdf5CreateGroup(creator->file(), "/000/s");
    CoreSweeperWave first(static_cast<SweepResultType_enum>(0), 100, 1, 2, 3);
    creator->writeSweeperHeader(first, "/000/s");
    CoreSweeperWave second(static_cast<SweepResultType_enum>(0), 5, 9, 9, 9);
    creator->writeSweeperHeader(second, "/000/s");
    path = creator->currentFilePath();
    creator->releaseFile();
  }
  const H5pyResult read = runH5py(path,
                                  "d = f['/000/s/sweeperheader']\n"
                                  "print(d.shape, d.dtype.itemsize)\n"
                                  "for name in d.dtype.names:\n"
                                  "    print(name, d.dtype.fields[name][1], d[0][name].item())\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // 16 bytes: an 8-byte samplecount, then four one-byte members at offsets 8 to 11. None of the
  // second wave's values (5, 9) appear, so the first header stays.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"(1,) 16", "samplecount 0 100", "flags 8 1", "sampleformat 9 0",
                                                  "sweepmode 10 2", "bandwidthmode 11 3"}));
}

TEST(HDF5FileCreator, AFileThatIsNotHDF5FailsToOpenAndTheOpenFileStays) {
  const std::string folder = freshFolder("not_hdf5");
  auto creator = openCreator(folder);
  const std::string first = creator->currentFilePath();
  // Moves the creator to the next file in the series. That path is then filled with plain text so
  // that opening it fails.
  creator->setFileCounter(1);
  writeFile(creator->currentFilePath(), "plain text");
  EXPECT_THROW(creator->openHDF5File(), HDF5FileException);
  // The failed open leaves the earlier file open and current.
  ASSERT_TRUE(creator->hasFile());
  EXPECT_EQ(creator->file().name(), first);
}

TEST(HDF5FileCreator, ChunkHasHeaderOnlyWithACreatedStamp) {
  auto header = makeChunkHeader();
  // A header only counts as present once createdtimestamp is nonzero. A fresh header from
  // makeChunkHeader does not count.
  EXPECT_FALSE(chunkHasHeader(header));
  header->createdtimestamp = 1;
  EXPECT_TRUE(chunkHasHeader(header));
}

}  // namespace hdf5filecreatortest
}  // namespace test
}  // namespace quelmar
