// The file writer base: series folder and file names (cleaned so that no name leads
// out of the save folder), opening, appending and truncating, size bookkeeping,
// folder checks, grid texts and the save template.
#include "FifoSupport.h"
#include "LogCapture.h"
#include "QMException.h"
#include "SaveFileBase.h"
#include "SaveHelpers.h"
#include "SaveTemplate.h"
#include "SaveTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace quelmar {
namespace {

using test::freshFolder;
using test::readFile;

/// A writer that exposes the stream, as the format writers do.
class TestWriter : public SaveFileBase {
 public:
  using SaveFileBase::SaveFileBase;
  // Gives the test the protected stream that the format writers write to.
  FileWriter& stream() { return m_stream; }
};

TEST(SaveFileBase, NamesOfFoldersAndFiles) {
  struct Case {
    const char* nodePath;
    const char* saveName;
    uint64_t index;
    const char* subDirectory;
    const char* fileName;
  };
  // Node paths lose their leading slash and turn separators and dots into underscores (wave.x
  // gives wave_x); save names escape &, < and > as entities but keep an existing &amp;; the index
  // is padded to three digits, and 1234 is printed in full.
  const Case cases[] = {
      {"/dev1234/demods/0/sample", "sweep", 7, "sweep_007", "dev1234_demods_0_sample_00000.csv"},
      {"/dev1234/scopes/0/wave.x", "sweep", 1234, "sweep_1234", "dev1234_scopes_0_wave_x_00000.csv"},
      {"/", "run&1", 0, "run&amp;1_000", "_00000.csv"},
      {"", "run&amp;1", 1000, "run&amp;1_1000", "_00000.csv"},
      {"//dev1/a//", "a<b>", 1, "a&lt;b&gt;_001", "dev1_a_00000.csv"},
      // References are decoded before the separators go: neither name may leave its folder.
      {"/dev1/&#46;&#46;&#47;x", "&#46;&#46;&#47;&#46;&#46;&#47;evil", 2, "evil_002", "dev1_x_00000.csv"},
      {"/dev1/x", "&#38;#47;etc&#38;#x2F;passwd", 3, "etcpasswd_003", "dev1_x_00000.csv"},
      {"/dev1/x", "..\\..\\up", 4, "up_004", "dev1_x_00000.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveName);
    // Arguments: node path, save folder, save name and file extension.
    SaveFileBase base(c.nodePath, "/save", c.saveName, "csv");
    base.setDirectoryIndex(c.index);
    EXPECT_EQ(base.subDirectory(), c.subDirectory);
    EXPECT_EQ(base.fileName(""), c.fileName);
    EXPECT_EQ(base.filePath(""), std::string("/save/") + c.subDirectory + "/" + c.fileName);
    // Neither name may hold a separator, whatever the input.
    EXPECT_EQ(base.subDirectory().find('/'), std::string::npos);
    EXPECT_EQ(base.fileName("").find('/'), std::string::npos);
  }
  SaveFileBase base("/dev1234/demods/0/sample", "/save", "s", "csv");
  // A suffix goes after the node part and before the file number.
  EXPECT_EQ(base.fileName("_header"), "dev1234_demods_0_sample_header_00000.csv");
}

TEST(SaveFileBase, CleanSaveNameKeepsOrdinaryNames) {
  // Spaces stay, a numeric reference is decoded, a slash is dropped and &amp; is kept as it is.
  EXPECT_EQ(cleanSaveName("my run 1"), "my run 1");
  EXPECT_EQ(cleanSaveName("a&#65;b"), "aAb");
  EXPECT_EQ(cleanSaveName("a/b"), "ab");
  EXPECT_EQ(cleanSaveName("x&amp;y"), "x&amp;y");
}

TEST(SaveFileBase, AppendsUnlessOverwriteAndNumbersFinishedFiles) {
  const std::string folder = freshFolder("base");
  {
    TestWriter writer("/dev1/x", folder, "s", "txt");
    writer.openFile(false);
    // Opening an already open file keeps that same file.
    writer.openFile(false);  // stays the same file
    writer.stream() << "first\n";
    // "first\n" is 6 bytes.
    writer.updateFileSize();
    EXPECT_EQ(writer.fileSize(), 6);
    // finishFile counts the file, adds its size to the total and resets fileSize, so the next open
    // takes number 00001.
    writer.finishFile();
    EXPECT_EQ(writer.fileCount(), 1u);
    EXPECT_EQ(writer.totalSize(), 6u);
    EXPECT_EQ(writer.fileSize(), 0);
    writer.openFile(false);
    writer.stream() << "second\n";
    writer.closeFile();
    writer.openFile(false);
    // This file is never closed, so nothing of it reaches the disk, and 00002 never appears.
    writer.stream() << "not closed, so never there";
  }
  EXPECT_EQ(readFile(folder + "/s_000/dev1_x_00000.txt"), "first\n");
  EXPECT_EQ(readFile(folder + "/s_000/dev1_x_00001.txt"), "second\n");
  {
    TestWriter writer("/dev1/x", folder, "s", "txt");
    writer.openFile(false);
    writer.stream() << "more\n";
    writer.closeFile();
    // The size includes what the file held before.
    EXPECT_EQ(writer.fileSize(), 11);
  }
  EXPECT_EQ(readFile(folder + "/s_000/dev1_x_00000.txt"), "first\nmore\n");
  {
    TestWriter writer("/dev1/x", folder, "s", "txt");
    // With overwrite the file's old content is replaced, but only when it is closed.
    writer.setOverwrite(true);
    writer.openFile(false);
    writer.stream() << "new\n";
    EXPECT_EQ(readFile(folder + "/s_000/dev1_x_00000.txt"), "first\nmore\n") << "replaced only once closed";
    writer.closeFile();
  }
  EXPECT_EQ(readFile(folder + "/s_000/dev1_x_00000.txt"), "new\n");
  EXPECT_FALSE(boost::filesystem::exists(folder + "/s_000/dev1_x_00002.txt"));
  // Only the two numbered files are left: no temporary file remains.
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(folder + "/s_000"),
                          boost::filesystem::directory_iterator()),
            2);
}

TEST(SaveFileBase, NewSeriesRestartsTheCounters) {
  const std::string folder = freshFolder("series");
  TestWriter writer("/dev1/x", folder, "s", "txt");
  writer.openFile(false);
  writer.stream() << "a\n";
  writer.finishFile();
  writer.addLines(3);
  writer.setLastValueWritten(true);
  // Setting the same index again keeps every counter.
  writer.setDirectoryIndex(0);  // same index: nothing changes
  EXPECT_EQ(writer.fileCount(), 1u);
  EXPECT_EQ(writer.lineCount(), 3u);
  EXPECT_TRUE(writer.lastValueWritten());
  // A new index restarts the file, line and size counters and the directory flag; the next file is
  // 00000 in s_005.
  writer.setDirectoryIndex(5);
  EXPECT_EQ(writer.fileCount(), 0u);
  EXPECT_EQ(writer.lineCount(), 0u);
  EXPECT_EQ(writer.totalSize(), 0u);
  EXPECT_FALSE(writer.lastValueWritten());
  EXPECT_FALSE(writer.directoryCreated());
  writer.openFile(false);
  writer.stream() << "b\n";
  writer.closeFile();
  EXPECT_EQ(readFile(folder + "/s_005/dev1_x_00000.txt"), "b\n");
}

TEST(SaveFileBase, FailedOpenOrWriteThrowsAndLeavesNoFile) {
  const std::string folder = freshFolder("fail");
  // A folder in the way of the file: the open fails (also when running as root).
  boost::filesystem::create_directories(folder + "/s_000/dev1_x_00000.txt");
  TestWriter writer("/dev1/x", folder, "s", "txt");
  // The message ends with the system's reason for the failure.
  test::expectThrowWith<QMIOException>([&] { writer.openFile(false); },
                                       "Could not write '" + folder + "/s_000/dev1_x_00000.txt': Is a directory");
  EXPECT_FALSE(writer.stream().is_open());

  TestWriter second("/dev1/y", folder, "s", "txt");
  second.openFile(false);
  second.stream() << "x";
  // A failed stream makes closeFile throw, and the file never appears; the folder in the way for
  // /dev1/x stays the only entry.
  second.stream().setstate(std::ios::badbit);
  EXPECT_THROW(second.closeFile(), QMIOException);
  EXPECT_FALSE(boost::filesystem::exists(folder + "/s_000/dev1_y_00000.txt"));
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(folder + "/s_000"),
                          boost::filesystem::directory_iterator()),
            1);
}

TEST(SaveFileBase, CreateDirectoriesChecksModeBits) {
  const std::string folder = freshFolder("dirs");
  createDirectories(folder + "/a/b/c");
  EXPECT_TRUE(boost::filesystem::is_directory(folder + "/a/b/c"));
  createDirectories(folder + "/a/b/c");  // existing: fine
  ::chmod((folder + "/a/b/c").c_str(), 0700);
  createDirectories(folder + "/a/b/c");

  ::chmod((folder + "/a/b/c").c_str(), 0555);
  try {
    createDirectories(folder + "/a/b/c");
    ADD_FAILURE() << "no exception";
  } catch (const QMException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not access directory '\"" + folder + "/a/b/c\"'.");
    EXPECT_EQ(e.code(), 0x8011);
  }
  ::chmod((folder + "/a/b/c").c_str(), 0700);

  test::writeFile(folder + "/plain", "x");
  try {
    // Creating below a plain file fails; the message starts with the path and then gives the
    // reason.
    createDirectories(folder + "/plain/sub");
    ADD_FAILURE() << "no exception";
  } catch (const QMException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not create directory '\"" + folder + "/plain/sub\"'. ", 0), 0u)
        << e.what();
    EXPECT_EQ(e.code(), 0x8011);
  }
  // The library's quoting: '&' escapes a quote and itself.
  test::expectThrowWith<QMException>([&] { createDirectories(folder + "/plain/a\"b&c"); },
                                     "'\"" + folder + "/plain/a&\"b&&c\"'");
}

TEST(SaveFileBase, GridTexts) {
  // Values outside the known modes, 5 and -1, give "nearest"; direction 3 gives "forward".
  const std::pair<int32_t, const char*> modes[] = {{0, "off"}, {1, "nearest"}, {2, "linear"}, {3, "lanczos"},
                                                   {4, "exact"}, {5, "nearest"}, {-1, "nearest"}};
  for (const auto& m : modes) EXPECT_EQ(gridModeToString(m.first), m.second);
  const std::pair<int32_t, const char*> operations[] = {{0, "replace"}, {1, "average"}, {2, "nearest"}};
  for (const auto& o : operations) EXPECT_EQ(gridOperationToString(o.first), o.second);
  const std::pair<int32_t, const char*> directions[] = {{0, "forward"}, {1, "reverse"}, {2, "bidirectional"},
                                                        {3, "forward"}};
  for (const auto& d : directions) EXPECT_EQ(gridDirectionToString(d.first), d.second);
}

TEST(SaveTemplate, ParseRules) {
  struct Case {
    const char* text;
    const char* header;
    const char* row;
  };
  // The last line is the row and everything before it is the header; the row gets a "\n" if it
  // lacks one, the header keeps its CRLF, and empty text gives both empty.
  const Case cases[] = {
      {"", "", ""},
      {"row only", "", "row only\n"},
      {"row only\n", "", "row only\n"},
      {"h1\n\nh3\nrow\n", "h1\n\nh3\n", "row\n"},
      {"h1\r\nrow", "h1\r\n", "row\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SaveTemplate parsed{std::string(c.text)};
    EXPECT_EQ(parsed.header, c.header);
    EXPECT_EQ(parsed.row, c.row);
  }
}

TEST(SaveTemplate, DefaultFileIsCreatedOnceAndThenUsed) {
  const std::string folder = defaultSaveTemplateFolder();
  EXPECT_EQ(folder, test::tempHome() + "/Quelmar/Solvane/DedUzazaz");
  const std::string path = folder + "/savefile_template.txt";
  // No file yet: it is created with the given text, which is then parsed.
  SaveTemplate first("head\nrow %d\n", path, false);
  EXPECT_EQ(first.header, "head\n");
  EXPECT_EQ(first.row, "row %d\n");
  EXPECT_EQ(readFile(path), "head\nrow %d\n");
  // An existing file is used even when empty: the given text is then ignored.
  test::writeFile(path, "");
  SaveTemplate edited("head\nrow %d\n", path, false);
  EXPECT_EQ(edited.header, "");
  EXPECT_EQ(edited.row, "");
  EXPECT_EQ(readFile(path), "");

  const std::string blocked = freshFolder("tpl") + "/file";
  test::writeFile(blocked, "x");
  test::expectThrowWith<QMException>([&] { SaveTemplate("t", blocked + "/sub/t.txt", false); },
                                     "Could not create directory");
  // A file where the template's folder should be: the text says what was not made, then why.
  test::expectThrowWith<QMException>([&] { SaveTemplate("t", blocked + "/t.txt", false); },
                                     "Could not create default save template " + blocked + "/t.txt: Not a directory");
}

TEST(SaveTemplate, SaversCreatingTheFileAtOnceBothReadTheWholeTemplate) {
  // Large enough that a reader racing a plain write would see a part of it.
  std::string text;
  // About 100000 lines, close to 2 MB of header.
  for (int line = 0; line < 100000; ++line) text += "header line " + std::to_string(line) + "\r\n";
  text += "${counter}\r\n";
  const SaveTemplate expected(text);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = freshFolder("race");
    const std::string path = folder + "/sub/savefile_template.txt";
    // Each thread waits until both are ready, so both try to create the file at the same moment.
    std::atomic<int> ready{0};
    std::string headers[2];
    std::string rows[2];
    std::string errors[2];
    const auto saver = [&](int index) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        const SaveTemplate made(text, path, false);
        headers[index] = made.header;
        rows[index] = made.row;
      } catch (const std::exception& e) {
        errors[index] = e.what();
      }
    };
    std::thread first(saver, 0);
    std::thread second(saver, 1);
    first.join();
    second.join();
    for (int index = 0; index < 2; ++index) {
      EXPECT_EQ(errors[index], "");
      // Compared with == so that a failure prints only the sizes, not megabytes of text.
      EXPECT_TRUE(headers[index] == expected.header) << "saver " << index << " read " << headers[index].size()
                                                     << " of " << expected.header.size() << " header bytes";
      EXPECT_EQ(rows[index], expected.row);
    }
    // No temporary file is left beside the template.
    EXPECT_EQ(test::listFolder(folder + "/sub"), std::vector<std::string>{"savefile_template.txt"});
    EXPECT_EQ(readFile(path), text);
  }
}

TEST(SaveTemplate, UnreadableFileGivesTheBuiltInTextWithAWarning) {
  // Files in the template's place that exist but cannot be read as one (tests may run as
  // root, for whom no permission bit blocks reading); a FIFO is not waited on.
  const struct {
    bool fifo;
    const char* reason;
  } cases[] = {{false, "Is a directory, not a regular file"}, {true, "Is a FIFO, not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = freshFolder("unreadable") + "/savefile_template.txt";
    if (c.fifo) {
      test::makeFifo(path);
    } else {
      boost::filesystem::create_directories(path);
    }
    test::LogCapture log;
    // Fails if reading the path blocks, as opening a FIFO for reading would without a writer.
    test::expectNoWaitOn(path, [&] {
      const SaveTemplate fallback("head 1\r\nhead 2\r\nrow ${counter}\r\n", path, false);
      EXPECT_EQ(fallback.header, "head 1\r\nhead 2\r\n");
      EXPECT_EQ(fallback.row, "row ${counter}\r\n");
    });
    // Exactly one warning, naming the path and the reason.
    EXPECT_EQ(log.count(logging::warning, "Could not read save template " + path + " (" + c.reason +
                                              "); using the built-in template."),
              1u)
        << log.text();
    // The entry in the template's place is left unchanged.
    EXPECT_EQ(boost::filesystem::status(path).type(),
              c.fifo ? boost::filesystem::fifo_file : boost::filesystem::directory_file)
        << "left as it was";
  }
}

}  // namespace
}  // namespace quelmar
