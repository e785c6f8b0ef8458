/*
 * Tests readMemoryFile and readMemFile, which parse a text image of hexadecimal data tokens, '@'
 * addresses and C-style comments into a byte buffer. They return a result code and an extent: one
 * past the largest offset written. Each case writes a file under tempHome, fills the buffer with a
 * marker first and then expects every byte not listed to be 0, which shows the whole buffer is
 * zeroed before parsing. Later tests cover token length limits, tokens crossing read blocks,
 * missing files and paths that are not regular files.
 */
#include "MemoryFile.h"

#include "FifoSupport.h"
#include "TestSupport.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace {

// Each call overwrites the file of that name; the temporary ofstream is flushed and closed at the
// end of the statement, before the path is returned.
std::string writeFile(const std::string& name, const std::string& content) {
  const std::string path = test::tempHome() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

constexpr int32_t kSize = 32;

struct MemCase {
  const char* name;
  std::string content;
  int32_t code;
  int32_t highWater;
  std::map<int, uint8_t> bytes;  // every other byte must be 0
};

// Addresses are hexadecimal offsets: "@10" is offset 16, so AB CD land at 16 and 17 and the high
// water is 18. An odd digit count pads the first byte: "ABC" gives 0A BC. "@100000002" keeps the
// low 32 bits, offset 2, high water 3. On error, bytes written before it stay. "@1F 11 22" writes
// 11 at offset 31, then 22 has no room, giving TooLong with high water 32, and @40 (64) is past
// the buffer, so nothing is written.
const MemCase kMemCases[] = {
    {"address and data", "@10 AB CD\n", kMemoryFileOk, 18, {{16, 0xAB}, {17, 0xCD}}},
    {"odd digit count", "ABC\n", kMemoryFileOk, 2, {{0, 0x0A}, {1, 0xBC}}},
    {"one digit", "7 ", kMemoryFileOk, 1, {{0, 0x07}}},
    {"long token", "0102030405\r\n", kMemoryFileOk, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    {"line comment", "// AB @3 zz\nCD\n", kMemoryFileOk, 1, {{0, 0xCD}}},
    {"block comment", "/* AB\n*/ CD\n", kMemoryFileOk, 1, {{0, 0xCD}}},
    {"slash star slash is a comment", "/*/ 11\n", kMemoryFileOk, 1, {{0, 0x11}}},
    {"slash ends a token", "AB// x\n@4/**/CD\t", kMemoryFileOk, 5, {{0, 0xAB}, {4, 0xCD}}},
    {"address alone", "@1F\n", kMemoryFileOk, 0, {}},
    {"empty address is zero", "@5 11 @ 22\n", kMemoryFileOk, 6, {{0, 0x22}, {5, 0x11}}},
    {"high water keeps the largest", "@8 11 @0 22\n", kMemoryFileOk, 9, {{0, 0x22}, {8, 0x11}}},
    {"address wraps to 32 bits", "@100000002 33\n", kMemoryFileOk, 3, {{2, 0x33}}},
    {"final token without line end", "AB CD", kMemoryFileOk, 2, {{0, 0xAB}, {1, 0xCD}}},
    {"final address without line end", "11 @4", kMemoryFileOk, 1, {{0, 0x11}}},
    {"unterminated block comment", "AB /* CD", kMemoryFileOk, 1, {{0, 0xAB}}},
    {"empty file", "", kMemoryFileOk, 0, {}},
    {"slash then other", "AB /x\n", kMemoryFileSyntaxError, 1, {{0, 0xAB}}},
    {"letter G between tokens", "G\n", kMemoryFileSyntaxError, 0, {}},
    {"minus between tokens", "-1\n", kMemoryFileSyntaxError, 0, {}},
    {"letter inside data token", "1G\n", kMemoryFileSyntaxError, 0, {}},
    {"letter inside address", "@1x\n", kMemoryFileSyntaxError, 0, {}},
    {"write at buffer end", "@1F 11 22\n", kMemoryFileTooLong, 32, {{31, 0x11}}},
    {"address beyond buffer", "@40 11\n", kMemoryFileTooLong, 0, {}},
};

TEST(MemoryFile, ParsesOffsetsHighWaterAndErrors) {
  for (const auto& c : kMemCases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("image.mem", c.content);
    // The 0xEE marker would survive in any byte the reader did not zero, so the all-zero default
    // in the check below proves the fill.
    std::vector<uint8_t> buffer(kSize, 0xEE);
    // Starting at -1 shows the result is written on every path, including errors.
    int32_t highWater = -1;
    EXPECT_EQ(readMemoryFile(path, buffer.data(), kSize, &highWater), c.code);
    EXPECT_EQ(highWater, c.highWater);
    for (int i = 0; i < kSize; ++i) {
      const auto expected = c.bytes.count(i) ? c.bytes.at(i) : uint8_t{0};
      EXPECT_EQ(buffer[static_cast<std::size_t>(i)], expected) << "offset " << i;
    }
  }
}

// 4095 digits are accepted and 4096 are TooLong. 4095 ones, an odd count, give a first byte 01 and
// then 2047 bytes of 11, an extent of 2048 that fills the buffer exactly. 4095 zeros as an address
// are offset 0, so 11 lands there and the extent is 1.
TEST(MemoryFile, TokenLengthLimit) {
  struct LimitCase {
    const char* name;
    std::string content;
    int32_t code;
    int32_t extent;
  };
  const LimitCase cases[] = {
      {"4095 data digits", std::string(4095, '1') + "\n", kMemoryFileOk, 2048},
      {"4096 data digits", std::string(4096, '1') + "\n", kMemoryFileTooLong, 0},
      {"4095 address digits", "@" + std::string(4095, '0') + " 11\n", kMemoryFileOk, 1},
      {"4096 address digits", "@" + std::string(4096, '0') + " 11\n", kMemoryFileTooLong, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(2048);
    int32_t extent = -1;
    EXPECT_EQ(readMemFile(writeFile("limit.mem", c.content), buffer.data(), 2048, &extent), c.code);
    EXPECT_EQ(extent, c.extent);
  }
}

TEST(MemoryFile, TokenSpanningReadBlocks) {
  // The token straddles the reader's 4096-byte blocks.
  const std::string path = writeFile("blocks.mem", std::string(4094, ' ') + "A1B2\n");
  // The token starts at byte 4094 and ends at byte 4097, so its digits come from two blocks and
  // must still form the two bytes A1 and B2.
  uint8_t buffer[4] = {};
  int32_t extent = 0;
  EXPECT_EQ(readMemFile(path, buffer, 4, &extent), kMemoryFileOk);
  EXPECT_EQ(extent, 2);
  EXPECT_EQ(buffer[0], 0xA1);
  EXPECT_EQ(buffer[1], 0xB2);
}

// When the open fails, the high water is still set to 0 and the buffer zeroed. The second call
// leaves out the high-water pointer, which must then be optional.
TEST(MemoryFile, MissingFileAndOptionalHighWater) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  int32_t highWater = 7;
  EXPECT_EQ(readMemoryFile(test::tempHome() + "/missing.mem", buffer, 4, &highWater), kMemoryFileOpenFailed);
  EXPECT_EQ(highWater, 0);
  EXPECT_EQ(buffer[0], 0);  // zero-filled before the open
  EXPECT_EQ(readMemoryFile(writeFile("plain.mem", "99\n"), buffer, 4), kMemoryFileOk);
  EXPECT_EQ(buffer[0], 0x99);
}

// A directory and a FIFO are refused with a reason string, as is a missing path. expectNoWaitOn
// checks that the call returns without blocking; opening a FIFO for reading would wait for a
// writer. A nullptr high-water pointer is passed to show it may be left out while a reason is
// requested.
TEST(MemoryFile, OnlyARegularFileIsReadAndTheReasonIsGiven) {
  const std::string fifo = test::tempHome() + "/image.fifo";
  test::makeFifo(fifo);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{test::tempHome(), "Is a directory, not a regular file"},
               {fifo, "Is a FIFO, not a regular file"},
               {test::tempHome() + "/missing.mem", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint8_t buffer[4] = {};
    std::string reason;
    test::expectNoWaitOn(c.path, [&] {
      EXPECT_EQ(readMemoryFile(c.path, buffer, 4, nullptr, &reason), kMemoryFileOpenFailed);
    });
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace quelmar
