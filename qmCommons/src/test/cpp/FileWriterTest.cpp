/*
 * Checks FileWriter and the writeWholeFile helpers, which collect output in a temporary beside the
 * target and put it in the target's place only at commit. The target therefore holds either its
 * old or its new content. Append mode cuts a failed append back to the earlier size, while
 * devices, FIFOs and links are written through. Size-limit cases run in a forked child, and
 * failures carry the path and the system's reason.
 */
#include "FileWriter.h"

#include "FifoSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelmar {
namespace {

std::string freshFolder(const std::string& name) {
  // The static counter gives each call its own folder within a run; remove_all clears any folder
  // left by an earlier run.
  static int counter = 0;
  const std::string path = test::tempHome() + "/writer_" + name + "_" + std::to_string(++counter);
  boost::filesystem::remove_all(path);
  boost::filesystem::create_directories(path);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names are sorted, so tests can compare whole folder listings whatever order the directory
// yields.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// What the writer ends with in a child process whose files may grow to limit bytes at
/// most (the signal of a larger write ignored): the text of the exception, or "".
std::string inChildWithLimit(rlim_t limit, void (*write)(const std::string&), const std::string& target) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  // Forking keeps the lowered limit out of this test process; the child reports its result through
  // the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // Ignoring SIGXFSZ turns a write past the limit into a failing call with EFBIG ("File too
    // large") instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit bytes{};
    ::getrlimit(RLIMIT_FSIZE, &bytes);
    // Only the soft limit is lowered; the hard limit stays as read.
    bytes.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &bytes);
    std::string text;
    try {
      write(target);
    } catch (const std::exception& e) {
      text = e.what();
    }
    ::_exit(::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  // The parent has already closed its write end, so read returns 0 once the child exits, and the
  // loop ends.
  std::string text;
  char buffer[1024];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Each row is 16 bytes; 1000 rows make 16000 bytes, more than any limit tried below.
const std::string kRow = "0;1.5;2.5;hello\n";

void replaceWithRows(const std::string& target) {
  FileWriter file(target);
  for (int i = 0; i < 1000; ++i) file << kRow;
  file.commit();
}

void appendRows(const std::string& target) {
  FileWriter file(target, FileWriter::Mode::Append);
  for (int i = 0; i < 1000; ++i) file << kRow;
  file.commit();
}

TEST(FileWriter, ReplacesOnlyAtCommitAndDropsAnUncommittedFile) {
  const std::string folder = freshFolder("replace");
  const std::string target = folder + "/data.csv";
  writeFile(target, "old\n");
  {
    FileWriter file(target);
    file << "new\n";
    EXPECT_EQ(readFile(target), "old\n");
    EXPECT_EQ(entries(folder).size(), 2u) << "the temporary beside the target";
  }
  // Destroying the writer without a commit removes its temporary and leaves the target untouched.
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"data.csv"});
  FileWriter file(target);
  file << "new\n";
  EXPECT_EQ(file.tellp(), std::streampos(4));
  file.commit();
  EXPECT_EQ(readFile(target), "new\n");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"data.csv"});
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "the mode a new file gets, not a private one";
}

TEST(FileWriter, FullDiskKeepsTheTargetAndLeavesNothing) {
  // Limits from 1 byte to 15000 stop the 16000-byte write at different points; each time the
  // target keeps its earlier rows and no temporary remains.
  for (const rlim_t limit : {rlim_t{1}, rlim_t{100}, rlim_t{4000}, rlim_t{15000}}) {
    SCOPED_TRACE(limit);
    const std::string folder = freshFolder("full");
    const std::string target = folder + "/data.csv";
    writeFile(target, "earlier rows\n");
    EXPECT_EQ(inChildWithLimit(limit, replaceWithRows, target), "Could not write '" + target + "': File too large");
    EXPECT_EQ(readFile(target), "earlier rows\n");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"data.csv"});
  }
}

// The file starts at 32 bytes, so a limit of 100 leaves room for 68 more: four whole rows and part
// of a fifth. The file still goes back to exactly 32.
TEST(FileWriter, AGrowingFileIsCutBackToItsEarlierSizeNeverToAPartRow) {
  for (const rlim_t limit : {rlim_t{100}, rlim_t{4000}, rlim_t{15000}}) {
    SCOPED_TRACE(limit);
    const std::string folder = freshFolder("grow");
    const std::string target = folder + "/data.csv";
    writeFile(target, kRow + kRow);
    EXPECT_EQ(inChildWithLimit(limit, appendRows, target), "Could not write '" + target + "': File too large");
    EXPECT_EQ(readFile(target), kRow + kRow);
  }
  const std::string folder = freshFolder("grown");
  const std::string target = folder + "/data.csv";
  writeFile(target, kRow);
  appendRows(target);
  // Without a limit, the 1000 rows follow the one row already there: 1001 × 16 = 16016 bytes.
  EXPECT_EQ(readFile(target).size(), 1001 * kRow.size());
}

TEST(FileWriter, FoldersThatDoNotTakeTheFileSayWhy) {
  const std::string folder = freshFolder("folders");
  writeFile(folder + "/plain", "x");
  // Each folder problem is reported with the system's own reason, and no failed attempt creates
  // anything: only dir.csv and plain remain.
  test::expectThrowWith<QMIOException>([&] { FileWriter(folder + "/plain/data.csv"); },
                                       "Could not write '" + folder + "/plain/data.csv': Not a directory");
  test::expectThrowWith<QMIOException>([&] { FileWriter(folder + "/missing/data.csv"); },
                                       "Could not write '" + folder + "/missing/data.csv': No such file or directory");
  boost::filesystem::create_directories(folder + "/dir.csv");
  test::expectThrowWith<QMIOException>([&] { FileWriter(folder + "/dir.csv"); },
                                       "Could not write '" + folder + "/dir.csv': Is a directory");
  // createFolderFor names the file in its message, not the folder it could not make.
  test::expectThrowWith<QMIOException>([&] { createFolderFor(folder + "/plain/sub", folder + "/plain/sub/f"); },
                                       "Could not write '" + folder + "/plain/sub/f': Not a directory");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"dir.csv", "plain"}));
}

TEST(FileWriter, ADeviceIsWrittenAsItIsAndALinkKeepsPointingToTheReplacedFile) {
  const std::string folder = freshFolder("special");
  // Skipped where /dev/full is absent; writes there fail with ENOSPC, and the failure is reported
  // at commit.
  if (boost::filesystem::exists("/dev/full")) {
    boost::filesystem::create_symlink("/dev/full", folder + "/full");
    FileWriter file(folder + "/full");
    file << std::string(100000, 'x');
    test::expectThrowWith<QMIOException>([&] { file.commit(); },
                                         "Could not write '" + folder + "/full': No space left on device");
    struct stat status {};
    ASSERT_EQ(::stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device stays a device";
  }
  writeFile(folder + "/real.csv", "old");
  boost::filesystem::create_symlink("real.csv", folder + "/link.csv");
  writeWholeFile(folder + "/link.csv", [](std::ostream& out) { out << "new"; });
  EXPECT_TRUE(boost::filesystem::is_symlink(folder + "/link.csv"));
  EXPECT_EQ(readFile(folder + "/real.csv"), "new");
}

TEST(FileWriter, AFifoIsWrittenToWhenReadAndRefusedAtOnceWhenNot) {
  const std::string folder = freshFolder("fifo");
  const std::string fifo = folder + "/data.csv";
  test::makeFifo(fifo);
  for (const auto mode : {FileWriter::Mode::Replace, FileWriter::Mode::Append}) {
    // With no reader, opening must fail rather than wait, in both modes, and the exception exposes
    // the path and the reason separately.
    test::expectNoWaitOn(fifo, [&] {
      try {
        FileWriter file(fifo, mode);
        ADD_FAILURE() << "opened a FIFO no program reads from";
      } catch (const QMFileWriteException& e) {
        EXPECT_EQ(std::string(e.what()), "Could not write '" + fifo + "': Is a FIFO that no program reads from");
        EXPECT_EQ(e.path(), fifo);
        EXPECT_EQ(e.reason(), "Is a FIFO that no program reads from");
      }
    });
  }
  // A non-blocking reader opens without waiting for a writer, so the FIFO has a reader before
  // writeWholeFile opens it, and the four bytes then wait there.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  writeWholeFile(fifo, [](std::ostream& out) { out << "rows"; });
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "rows");
  ::close(reader);
  struct stat status {};
  ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO stays a FIFO";
  EXPECT_EQ(entries(folder), std::vector<std::string>{"data.csv"});
}

TEST(FileWriter, AWriterWithoutAFileFailsItsWritesAndNeverTouchesMemory) {
  // A default-constructed writer has no file; writes only set badbit, even for a 100000-byte
  // string.
  FileWriter never;
  never << "row" << std::string(100000, 'x');
  EXPECT_TRUE(never.bad());
  const std::string folder = freshFolder("closed");
  FileWriter file(folder + "/a");
  file << "row";
  file.commit();
  // After commit, writes fail the same way, and the committed file keeps only "row".
  file << "after" << std::string(100000, 'x');
  EXPECT_TRUE(file.bad());
  EXPECT_EQ(readFile(folder + "/a"), "row");
}

TEST(FileWriter, WhatTheWriteThrowsLeavesNoTemporary) {
  const std::string folder = freshFolder("throws");
  // An exception from either callback propagates, and neither the target nor a temporary is left
  // behind.
  EXPECT_THROW(writeWholeFile(folder + "/a", [](std::ostream& out) {
                 out << "part";
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_THROW(writeWholeFileAt(folder + "/b", [](const std::string& path) {
                 writeFile(path, "part");
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_TRUE(entries(folder).empty());
  // writeWholeFileAt hands the callback a path to fill; only the target name remains afterwards.
  writeWholeFileAt(folder + "/b", [](const std::string& path) { writeFile(path, "whole"); });
  EXPECT_EQ(readFile(folder + "/b"), "whole");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace quelmar
