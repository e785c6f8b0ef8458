// The MAT file writer: series folder and file names, the header, the file counter, and
// saves that fail: no empty, partial or temporary file is left, an existing file stays.
#include "MATFileTestSupport.h"
#include "MATFileWriter.h"
#include "MATCodes.h"
#include "MATReader.h"
#include "MATTag.h"
#include "PythonOracle.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <sstream>

namespace quelmar {
namespace test {
namespace {

using Names = std::vector<std::string>;

std::string freshDirectory(const std::string& name) {
  static int counter = 0;
  const std::string path = tempHome() + "/writer_" + name + "_" + std::to_string(++counter);
  boost::filesystem::remove_all(path);
  boost::filesystem::create_directories(path);
  return path;
}

Names entries(const std::string& path) {
  Names names;
  if (!boost::filesystem::exists(path)) return names;
  for (const auto& entry : boost::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

CoreNodeTree smallTree(const std::string& text = "ab") { return {{"/dev1/s", makeMatNode<std::string>({{text}})}}; }

/// A tree that fails while its elements are built: an index no struct array can hold.
CoreNodeTree unbuildableTree() { return {{"/dev1/x/80000000/y", makeMatNode<std::string>({{"a"}})}}; }

/// An element of any payload size, without allocating it.
class SizedElement : public MATBase {
 public:
  explicit SizedElement(uint64_t size) : MATBase(MATTag(miINT8, 0)), m_size(size) {}
  uint64_t dataSize() const override { return m_size; }
  void serialize(std::ostream&) const override {}
  void deserialize(std::istream&) override {}

 private:
  uint64_t m_size;
};

TEST(MATFileWriter, SeriesFolderAndNumberedFileNames) {
  struct Case {
    const char* name;
    std::string base;
    uint64_t series;
    bool slashAfterDirectory;
    const char* folder;
    const char* file;
  };
  const Case cases[] = {
      {"series 7", "sweep", 7, false, "sweep_007", "sweep_00000.mat"},
      {"series 1234", "sweep", 1234, false, "sweep_1234", "sweep_00000.mat"},
      {"directory ending in a slash", "daq", 0, true, "daq_000", "daq_00000.mat"},
      {"escaped for XML", "a<b", 1, false, "a&lt;b_001", "a&lt;b_00000.mat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = freshDirectory("names");
    MATFileWriter writer(directory + (c.slashAfterDirectory ? "/" : ""), c.base, c.series);
    writer.save(smallTree());
    EXPECT_EQ(entries(directory), Names{c.folder});
    EXPECT_EQ(entries(directory + "/" + c.folder), Names{c.file});
    EXPECT_EQ(writer.fileCounter(), 1u);
  }
}

TEST(MATFileWriter, SavingAgainCountsTheFilesOfTheSeries) {
  const std::string directory = freshDirectory("twice");
  MATFileWriter writer(directory, "run", 3);
  writer.save(smallTree("first"));
  writer.save(smallTree("second"));
  EXPECT_EQ(entries(directory + "/run_003"), (Names{"run_00000.mat", "run_00001.mat"}));
  EXPECT_EQ(scipyLines(directory + "/run_003/run_00001.mat")[2],
            "dev1[0, 0].s{[0, 0]} uint8 (1, 6) [[115, 101, 99, 111, 110, 100]]");
  EXPECT_EQ(writer.nextFilePath(), directory + "/run_003/run_00002.mat");
}

TEST(MATFileWriter, FileStartsWithTheHeaderAndLoadsInScipy) {
  const std::string directory = freshDirectory("header");
  const std::string path = directory + "/h_000/h_00000.mat";
  boost::filesystem::create_directories(directory + "/h_000");
  writeFile(path, std::string(4096, 'x'));  // an existing file is replaced, not patched
  MATFileWriter(directory, "h", 0).save(smallTree());
  const std::string bytes = readFile(path);
  const std::string text = "MATLAB 5.0 MAT-file, Created by qmVOVE";
  ASSERT_GE(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(0, 128), text + std::string(124 - text.size(), ' ') + std::string("\x00\x01IM", 4));
  EXPECT_EQ(bytes.size() % 8, 0u);
  EXPECT_EQ(scipyLines(path), (Names{"dev1 struct (1, 1) s", "dev1[0, 0].s cell (1, 1)",
                                     "dev1[0, 0].s{[0, 0]} uint8 (1, 2) [[97, 98]]"}));
  EXPECT_EQ(entries(directory + "/h_000"), Names{"h_00000.mat"});
}

/// The variables of a file's bytes after its header, read one after the other.
std::size_t readVariables(const std::string& elements) {
  std::istringstream in(elements);
  std::size_t count = 0;
  while (in.peek() != std::char_traits<char>::eof()) {
    readElement(in);
    ++count;
  }
  return count;
}

// A saved file cut short or with a flipped bit, read back variable by variable after its
// header: a cut between two variables reads the ones before it, a cut inside one is a
// QMException; a flip gives variables or a QMException, never a read past the bytes
// (this program also runs under AddressSanitizer).
TEST(MATFileWriter, ASavedFileCutOrFlippedReadsBackOrThrowsQMException) {
  const std::string directory = freshDirectory("damaged");
  const CoreNodeTree tree = {{"/dev1/s", makeMatNode<std::string>({{"ab"}, {"cde"}})},
                             {"/dev1/demods/0/sample", makeMatNode<qmDemodSample>({{qmDemodSample{}, qmDemodSample{}}})},
                             {"/dev2/value", makeMatNode<CoreInteger>({{{1, 11}}})}};
  MATFileWriter(directory, "d", 0).save(tree);
  const std::string elements = readFile(directory + "/d_000/d_00000.mat").substr(128);
  std::vector<std::size_t> ends;
  {
    std::istringstream in(elements);
    while (in.peek() != std::char_traits<char>::eof()) {
      readElement(in);
      ends.push_back(static_cast<std::size_t>(in.tellg()));
    }
  }
  ASSERT_EQ(ends.size(), 2u) << "one variable per device";
  ASSERT_EQ(ends.back(), elements.size());
  for (std::size_t cut = 1; cut < elements.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto boundary = std::find(ends.begin(), ends.end(), cut);
    if (boundary != ends.end()) {
      EXPECT_EQ(readVariables(elements.substr(0, cut)), static_cast<std::size_t>(boundary - ends.begin()) + 1);
    } else {
      EXPECT_THROW(readVariables(elements.substr(0, cut)), QMException);
    }
  }
  // Every bit of the first variable's tag, flags, dimensions, name and field names, and
  // every bit of every seventh byte after them.
  for (std::size_t at = 0; at < elements.size(); at += at < 160 ? 1 : 7) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = elements;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      try {
        readVariables(flipped);
      } catch (const QMException&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << e.what();
      }
    }
  }
}

TEST(MATFileWriter, TreeThatCannotBeBuiltLeavesNoFileAndKeepsTheOldOne) {
  const std::string directory = freshDirectory("unbuildable");
  MATFileWriter(directory, "run", 0).save(smallTree());
  const std::string before = readFile(directory + "/run_000/run_00000.mat");
  MATFileWriter again(directory, "run", 0);
  expectThrowWith<QMException>([&] { again.save(unbuildableTree()); }, "beyond the largest struct array");
  EXPECT_EQ(readFile(directory + "/run_000/run_00000.mat"), before);
  EXPECT_EQ(entries(directory + "/run_000"), Names{"run_00000.mat"});
  EXPECT_EQ(again.fileCounter(), 0u);
  // A fresh series gets no folder at all.
  expectThrowWith<QMException>([&] { MATFileWriter(directory, "fresh", 0).save(unbuildableTree()); },
                               "nothing was written");
  EXPECT_EQ(entries(directory), Names{"run_000"});
}

TEST(MATFileWriter, ByteCountBeyondThirtyTwoBitsIsRefusedBeforeWriting) {
  const std::string directory = freshDirectory("huge");
  MATFileWriter writer(directory, "big", 0);
  auto root = std::make_shared<MATStruct>("", 1, 1, Names{"wide"});
  auto wide = std::make_shared<MATStruct>("", 1, 1, Names{"data"});
  wide->setField(0, 0, 0, std::make_shared<SizedElement>(kMATMaxByteCount - 7));  // 8-byte tag: 2^32 in all
  root->setField(0, 0, 0, wide);
  expectThrowWith<QMException>([&] { writer.write(*root); }, "exceeds the byte count limit 4294967295");
  EXPECT_EQ(entries(directory), Names{});
  // One byte less fits the count (and is not written here: it would take 4 GiB).
  auto fits = std::make_shared<SizedElement>(kMATMaxByteCount - 8);
  auto holder = std::make_shared<MATStruct>("", 1, 1, Names{"data"});
  holder->setField(0, 0, 0, fits);
  EXPECT_NO_THROW(updateTagSizes(*holder));
}

TEST(MATFileWriter, FolderPathThatIsAFileFailsWithoutWriting) {
  const std::string directory = freshDirectory("folderfile");
  writeFile(directory + "/run_000", "a plain file");
  MATFileWriter writer(directory, "run", 0);
  expectThrowWith<QMIOException>([&] { writer.save(smallTree()); },
                                 "Could not write '" + directory + "/run_000/run_00000.mat': Not a directory");
  EXPECT_EQ(readFile(directory + "/run_000"), "a plain file");
  EXPECT_EQ(entries(directory), Names{"run_000"});
  EXPECT_EQ(writer.fileCounter(), 0u);
}

TEST(MATFileWriter, FileNameThatIsADirectoryThrowsAndLeavesNoTemporary) {
  const std::string directory = freshDirectory("filedir");
  boost::filesystem::create_directories(directory + "/run_000/run_00000.mat/inside");
  MATFileWriter writer(directory, "run", 0);
  expectThrowWith<QMException>([&] { writer.save(smallTree()); },
                               "Could not write '" + directory + "/run_000/run_00000.mat': Is a directory");
  EXPECT_EQ(entries(directory + "/run_000"), Names{"run_00000.mat"});
  EXPECT_EQ(entries(directory + "/run_000/run_00000.mat"), Names{"inside"});
  EXPECT_EQ(writer.fileCounter(), 0u);
}

/// Sets the largest file the process may write, and ignores the signal a write beyond it
/// raises, until it goes: writes then fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_before);
    m_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_before;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, m_signal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_before{};
  void (*m_signal)(int) = SIG_DFL;
};

// Large fields are written after the tree, at their places in the file: a write that
// fails there fails the save as any other, and the file it replaces stays.
TEST(MATFileWriter, AFailedWriteOfLargeFieldsKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string directory = freshDirectory("limited");
  MATFileWriter(directory, "run", 0).save(smallTree("old"));
  const std::string target = directory + "/run_000/run_00000.mat";
  const std::string before = readFile(target);
  std::vector<qmDemodSample> samples(200000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].x = static_cast<double>(i);
  const CoreNodeTree large = {{"/dev1/demods/0/sample", makeMatNode<qmDemodSample>({samples})}};
  MATFileWriter writer(directory, "run", 0);
  {
    const FileSizeLimit limit(512 * 1024);
    expectThrowWith<QMException>([&] { writer.save(large); }, "Could not write '" + target + "': File too large");
  }
  EXPECT_EQ(readFile(target), before);
  EXPECT_EQ(entries(directory + "/run_000"), Names{"run_00000.mat"});
  EXPECT_EQ(writer.fileCounter(), 0u);
}

TEST(MATFileWriter, BaseNamesNeverLeadOutOfTheDirectory) {
  // What the dispatcher's cleaning could still hand over: one more decoding must not
  // give a separator.
  const std::pair<const char*, const char*> cases[] = {
      {"&#47;..&#47;..&#47;escape", "escape"},
      {"..&#47;up", "up"},
      {"&#x2F;hex&#x2f;", "hex"},
      {"&#92;..&#92;back", "back"},
      {"&#46;&#46;&#47;dots", "dots"},
      {"&&#35;47;..&&#35;47;twice", "&#47;..&#47;twice"},  // decoded once: a literal name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Two levels below a fresh folder: a name that climbed out would show up in it.
    const std::string root = freshDirectory("clean");
    const std::string directory = root + "/a/b";
    boost::filesystem::create_directories(directory);
    MATFileWriter writer(directory, c.first, 0);
    writer.save(smallTree());
    const std::string base = c.second;
    EXPECT_EQ(entries(directory), Names{base + "_000"});
    EXPECT_EQ(entries(directory + "/" + base + "_000"), Names{base + "_00000.mat"});
    EXPECT_EQ(entries(root), Names{"a"});
    EXPECT_EQ(entries(root + "/a"), Names{"b"});
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
