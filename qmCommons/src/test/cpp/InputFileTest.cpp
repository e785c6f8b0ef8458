/*
 * Tests InputFile and the file-opening helpers: only regular files open, opening never waits on a
 * FIFO or device, seeking matches std::ifstream, a byte limit is enforced, and failure reasons
 * join messages. Each test builds its entries under a fresh folder in the test home, so earlier
 * runs leave nothing behind. makeEntry turns a Kind into a path to open, and every open in the
 * first test runs inside test::expectNoWaitOn.
 */
#include "InputFile.h"

#include "FifoSupport.h"
#include "FileOpen.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quelmar {
namespace inputFileTest {

namespace fs = std::filesystem;

// Removes whatever an earlier run left before recreating the folder, so each call starts empty;
// calls with the same name reset and share one folder.
std::string freshFolder(const std::string& name) {
  const std::string path = test::tempHome() + "/input_" + name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// A socket file bound at path; the file outlives the socket.
void makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold a terminating zero, and since address was zero-initialised, copying
  // only the characters leaves it terminated.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  // Binding creates the socket file on disk; closing fd afterwards leaves that file in place.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

enum class Kind { Text, Missing, Fifo, LinkToFifo, Folder, Socket, NullDevice };

struct OpenCase {
  const char* name;
  Kind kind;
  const char* failure;  // empty: the file opens and reads as "text"
};

// Each case pairs an entry kind with the exact failure text InputFile must report for it.
const OpenCase kOpenCases[] = {
    {"a regular file", Kind::Text, ""},
    {"a missing file", Kind::Missing, "No such file or directory"},
    {"a FIFO no program writes to", Kind::Fifo, "Is a FIFO, not a regular file"},
    {"a link to a FIFO", Kind::LinkToFifo, "Is a FIFO, not a regular file"},
    {"a folder", Kind::Folder, "Is a directory, not a regular file"},
    {"a socket", Kind::Socket, "Is a socket, not a regular file"},
    {"/dev/null", Kind::NullDevice, "Is a character device, not a regular file"},
};

// Returns the path to open: Missing creates nothing, and NullDevice ignores the folder and returns
// /dev/null.
std::string makeEntry(const std::string& folder, Kind kind) {
  const std::string path = folder + "/entry";
  switch (kind) {
    case Kind::Text: writeFile(path, "text"); break;
    case Kind::Missing: break;
    case Kind::Fifo: test::makeFifo(path); break;
    case Kind::LinkToFifo:
      test::makeFifo(folder + "/fifo");
      // The relative target "fifo" resolves inside the folder, so the link reaches the FIFO made
      // just above.
      fs::create_symlink("fifo", path);
      break;
    case Kind::Folder: fs::create_directory(path); break;
    case Kind::Socket: makeSocket(path); break;
    case Kind::NullDevice: return "/dev/null";
  }
  return path;
}

TEST(InputFile, OpensOnlyRegularFilesAndNeverWaits) {
  for (const auto& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the previous case's "entry" from colliding with this one.
    const std::string path = makeEntry(freshFolder("open"), c.kind);
    test::expectNoWaitOn(path, [&] {
      InputFile file(path);
      EXPECT_EQ(file.failure(), c.failure);
      // is_open must agree with the failure text: open exactly when it is empty.
      EXPECT_EQ(file.is_open(), std::string(c.failure).empty());
      if (!file.is_open()) {
        EXPECT_TRUE(file.fail()) << "a refused file reads nothing";
        return;
      }
      // "text" is 4 bytes, so size must report 4.
      EXPECT_EQ(file.size(), 4u);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "text");
    });
  }
}

TEST(InputFile, SeeksAndTellsAsAFileStreamDoes) {
  const std::string path = freshFolder("seek") + "/data";
  std::string bytes;
  // Letters cycle a to z, so reading from a wrong offset shows up as different letters.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  writeFile(path, bytes);
  std::ifstream reference(path, std::ios::binary);
  InputFile file(path);
  ASSERT_TRUE(file.is_open());
  // Within what is buffered, before it, beyond it, from the end, and past the end.
  const struct {
    std::streamoff offset;
    std::ios_base::seekdir direction;
  } moves[] = {{10, std::ios::beg}, {5, std::ios::cur},       {-3, std::ios::cur}, {150000, std::ios::beg},
               {-7, std::ios::end}, {-100000, std::ios::cur}, {0, std::ios::end},  {1, std::ios::beg}};
  char mine[4] = {};
  char theirs[4] = {};
  for (const auto& move : moves) {
    SCOPED_TRACE(std::to_string(move.offset) + " from " + std::to_string(move.direction));
    // A read that hits the end sets eofbit and failbit, which would make the next seekg fail, so
    // both streams are cleared first.
    file.clear();
    reference.clear();
    file.seekg(move.offset, move.direction);
    // For example, after the end-7 move reads 4 bytes at 199993, the position is 199997, and the
    // next move of -100000 lands at 99997.
    reference.seekg(move.offset, move.direction);
    EXPECT_EQ(file.tellg(), reference.tellg());
    file.read(mine, sizeof mine);
    reference.read(theirs, sizeof theirs);
    EXPECT_EQ(file.gcount(), reference.gcount());
    // Only gcount bytes are compared, since a read at the end returns fewer than 4, as after the
    // move to the end.
    EXPECT_EQ(std::string(mine, file.gcount()), std::string(theirs, reference.gcount()));
    EXPECT_EQ(file.tellg(), reference.tellg());
  }
  file.clear();
  // A negative absolute position fails, and the returned stream then tests false.
  EXPECT_FALSE(file.seekg(-1, std::ios::beg)) << "before the start";
}

TEST(InputFile, ReadsWholeUpToTheLimitAtNAndNPlusOne) {
  const std::string path = freshFolder("limit") + "/data";
  writeFile(path, std::string(100, 'x'));
  // The 100-byte file is read with a limit equal to its size and with one less.
  for (const uint64_t limit : {uint64_t{100}, uint64_t{99}}) {
    SCOPED_TRACE(limit);
    InputFile file(path);
    std::string bytes;
    const std::string refused = readFileUpTo(file, limit, bytes);
    // Over the limit, readFileUpTo returns the file's size as text and leaves bytes empty; within
    // it, it returns empty.
    EXPECT_EQ(refused, limit == 100 ? "" : "100");
    EXPECT_EQ(bytes.size(), limit == 100 ? 100u : 0u);
    // A refused read must not leave the stream in the bad state.
    EXPECT_FALSE(file.bad());
  }
}

TEST(InputFile, AFileReopenedForgetsTheEarlierFailure) {
  const std::string folder = freshFolder("reopen");
  writeFile(folder + "/there", "x");
  InputFile file(folder + "/absent");
  EXPECT_FALSE(file.is_open());
  // Opening again on the same object must succeed and clear the earlier failure text.
  ASSERT_TRUE(file.open(folder + "/there"));
  EXPECT_EQ(file.failure(), "");
  EXPECT_EQ(file.get(), 'x');
  file.close();
  EXPECT_FALSE(file.is_open());
}

TEST(FileOpen, AWriterOfAFifoNoProgramReadsFromIsRefusedAtOnce) {
  const std::string folder = freshFolder("write");
  const std::string fifo = folder + "/fifo";
  test::makeFifo(fifo);
  std::string reason;
  // With no reader, openFileNow returns -1 at once instead of waiting.
  test::expectNoWaitOn(fifo, [&] { EXPECT_EQ(openFileNow(fifo, O_WRONLY, false, reason), -1); });
  EXPECT_EQ(reason, "Is a FIFO that no program reads from");
  // With a reader there it opens, and what it writes arrives.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int writer = openFileNow(fifo, O_WRONLY, false, reason);
  ASSERT_GE(writer, 0) << reason;
  // The writer descriptor must come back in blocking mode.
  EXPECT_EQ(::fcntl(writer, F_GETFL) & O_NONBLOCK, 0) << "back in blocking mode";
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  char got[3] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  ::close(writer);
  ::close(reader);
  const std::string socket = folder + "/socket";
  makeSocket(socket);
  // A socket file is refused for writing too, with the socket reason.
  EXPECT_EQ(openFileNow(socket, O_WRONLY, false, reason), -1);
  EXPECT_EQ(reason, "Is a socket, not a regular file");
}

TEST(FileOpen, TheReasonFollowsTheText) {
  const struct {
    const char* text;
    const char* reason;
    const char* expected;
  } cases[] = {
      {"Unable to write to file /a.xml", "No such file or directory",
       "Unable to write to file /a.xml: No such file or directory"},
      {"Cannot open file 'a.cal'.", "Is a FIFO, not a regular file",
       "Cannot open file 'a.cal'. Is a FIFO, not a regular file."},
      {"Cannot open log file.", "Permission denied.", "Cannot open log file. Permission denied."},
      {"Cannot open log file.", "", "Cannot open log file."},
  };
  // Text without a final period gets ": " and the reason; text ending in a period gets a space and
  // the reason, with a period added when absent; an empty reason leaves the text unchanged.
  for (const auto& c : cases) EXPECT_EQ(textWithReason(c.text, c.reason), c.expected);
}

}  // namespace inputFileTest
}  // namespace quelmar
