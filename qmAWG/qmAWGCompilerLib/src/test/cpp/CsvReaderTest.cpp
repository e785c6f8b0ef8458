#include "CachedParser.h"

#include "Constants.h"
#include "CsvFileWaveform.h"
#include "ErrorMessages.h"
#include "FifoSupport.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Sanitizers bring their own allocator; the allocation probe below is left to plain
// builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CSV_READER_TEST_PROBES_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CSV_READER_TEST_PROBES_HEAP 0
#endif
#endif
#ifndef CSV_READER_TEST_PROBES_HEAP
#define CSV_READER_TEST_PROBES_HEAP 1
#endif

namespace quelmar {
namespace csvReaderTest {
// The largest single allocation of the current thread while probing is set; per thread,
// so that other threads of the test program never disturb it.
thread_local bool t_probeHeap = false;
thread_local std::size_t t_largestAllocation = 0;
}  // namespace csvReaderTest
}  // namespace quelmar

#if CSV_READER_TEST_PROBES_HEAP
// Replaced for the whole test program, but only records while a test asks for it. It
// allocates with malloc like the library's own, so the library's operator delete (free)
// still matches; operator new[] and the nothrow forms forward here.
void* operator new(std::size_t size) {
  if (quelmar::csvReaderTest::t_probeHeap && size > quelmar::csvReaderTest::t_largestAllocation) {
    quelmar::csvReaderTest::t_largestAllocation = size;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

namespace quelmar {
namespace csvReaderTest {

using test::expectThrowWith;

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::filesystem::path made = std::filesystem::path(test::tempHome()) / "csv-reader";
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

std::string writeFile(const std::string& name, const std::string& content) {
  const std::string path = (folder() / name).string();
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::shared_ptr<Waveform> fileWaveform(const std::string& path) {
  return test_waveforms::csvFileWaveform("w", path);
}

constexpr int32_t kVrz = 0;
constexpr int32_t kTorva = 1;

std::string message35(const std::string& path) { return ErrorMessages::format(35, path); }
std::string message36(const std::string& path, int line) { return ErrorMessages::format(36, path, line); }
std::string message37(const std::string& path, int line) { return ErrorMessages::format(37, path, line); }

struct Layout {
  int32_t format;
  int32_t columnsAreChannels;
  int32_t integerWords;
};

struct Read {
  const char* name;
  std::string content;
  int32_t deviceType;
  uint16_t channels;
  std::vector<double> samples;
  std::vector<uint8_t> markers;  // empty: all zero
  std::vector<uint8_t> markerUsage;
  Layout layout;
};

const Read kReads[] = {
    {"plain table, columns are channels", "0.1,0.2\n0.3,0.4\n0.5,0.6\n", kVrz, 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {},
     {0, 0}, {0, 1, 0}},
    {"more columns than lines: lines are channels", "0.1 0.3 0.5\n0.2 0.4 0.6\n", kVrz, 2,
     {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {}, {0, 0}, {0, 0, 0}},
    {"integer words, 14-bit device", "4,3\n8,0\n", kVrz, 2, {4 / 32767.0, 0.0, 8 / 32767.0, 0.0}, {0, 3, 0, 0},
     {0, 3}, {0, 1, 1}},
    {"integer words, 18-bit device", "4,3\n8,0\n", kTorva, 2, {1 / 32767.0, 0.0, 2 / 32767.0, 0.0}, {0, 3, 0, 0},
     {0, 3}, {0, 1, 1}},
    {"18-bit full scale both ways", "131071\n131076\n", kTorva, 1, {1.0, -1.0}, {3, 0}, {3}, {0, 1, 1}},
    {"hexadecimal and octal words on a line that is a channel", "0x7FFF 010\n", kVrz, 1, {32764 / 32767.0, 8 / 32767.0},
     {3, 0}, {3}, {0, 0, 1}},
    {"largest 14-bit word keeps its low 16 bits", "4294901759\n", kVrz, 1, {-4 / 32767.0}, {3}, {3}, {0, 1, 1}},
    {"largest 18-bit word keeps its low 18 bits", "4294705151\n", kTorva, 1, {-1 / 32767.0}, {3}, {3}, {0, 1, 1}},
    {"markers of each channel collected apart", "1 2\n0 1\n", kVrz, 2, {0.0, 0.0, 0.0, 0.0}, {1, 2, 0, 1}, {1, 3},
     {0, 1, 1}},
    {"capital E is no exponent: an integer table", "1E3,4\n", kVrz, 1, {0.0, 4 / 32767.0}, {1, 0}, {1}, {0, 0, 1}},
    {"a small e makes it a number table", "1e3,4\n2,3\n", kVrz, 2, {1000.0, 4.0, 2.0, 3.0}, {}, {0, 0}, {0, 1, 0}},
    {"comments, trailing comments and blank lines", "% made by hand\n0.5,0.5 % first frame\n\n   \t\n0.25,0.75\n",
     kVrz, 2, {0.5, 0.5, 0.25, 0.75}, {}, {0, 0}, {0, 1, 0}},
    {"CRLF line ends", "0.1,0.2\r\n0.3,0.4\r\n", kVrz, 2, {0.1, 0.2, 0.3, 0.4}, {}, {0, 0}, {0, 1, 0}},
    {"runs of mixed separators are one", "0.1 ,; 0.2\n0.3\t\t0.4;\n", kVrz, 2, {0.1, 0.2, 0.3, 0.4}, {}, {0, 0},
     {0, 1, 0}},
    {"a number ends where the text stops being one", "1.5abc,2.5\n3.5,4.5\n", kVrz, 2, {1.5, 2.5, 3.5, 4.5}, {},
     {0, 0}, {0, 1, 0}},
    {"a value too small for a double reads as zero", "1e-400,0.5\n0.25,0.75\n", kVrz, 2, {0.0, 0.5, 0.25, 0.75},
     {}, {0, 0}, {0, 1, 0}},
    {"headed table: the time column is not used", "% Time (s), ch1, ch2\n0.0, 0.1, 0.2\n1e-9, 0.3, 0.4\n", kVrz, 2,
     {0.1, 0.2, 0.3, 0.4}, {}, {0, 0}, {2, 1, 1}},
    {"headed table: a line of only a time leaves zeros", "% Time (s), a, b\n0,0.1,0.2\n1\n2,0.5\n", kVrz, 2,
     {0.1, 0.2, 0.0, 0.0, 0.5, 0.0}, {}, {0, 0}, {2, 1, 1}},
    {"headed table: spaces belong to the field", "% Time (s);a;b\n0; 1 2; 3\n1;4;5\n", kVrz, 2, {1.0, 3.0, 4.0, 5.0},
     {}, {0, 0}, {2, 1, 1}},
    {"time-value records: each series is a channel",
     "% Time (s), value\n-1e-9, 0.1\n1e-9, 0.2\n-1e-9, 0.3\n1e-9, 0.4\n", kVrz, 2, {0.1, 0.3, 0.2, 0.4}, {}, {0, 0},
     {1, 1, 1}},
    {"time-value records: zero then negative starts no channel", "% Time (s), v\n-1,1\n0,2\n-1,3\n1,4\n", kVrz, 1,
     {1.0, 2.0, 3.0, 4.0}, {}, {0}, {1, 1, 1}},
    {"time-value records: a line without separator is time and value", "% Time (s), v\n-0.5\n0.25\n", kVrz, 1,
     {-0.5, 0.25}, {}, {0}, {1, 1, 1}},
};

TEST(CsvReader, ReadsEveryLayout) {
  CachedParser parser(0, "");
  int index = 0;
  for (const Read& c : kReads) {
    SCOPED_TRACE(c.name);
    const auto waveform = fileWaveform(writeFile("read" + std::to_string(index++) + ".csv", c.content));
    parser.parseCsvFile(waveform, c.deviceType);
    const Signal& signal = waveform->signal;
    EXPECT_EQ(signal.channels, c.channels);
    EXPECT_EQ(signal.samples, c.samples);
    EXPECT_EQ(signal.markers, c.markers.empty() ? std::vector<uint8_t>(c.samples.size(), 0) : c.markers);
    EXPECT_EQ(signal.markerUsage, c.markerUsage);
    EXPECT_EQ(waveform->file->format, c.layout.format);
    EXPECT_EQ(waveform->file->columnsAreChannels, c.layout.columnsAreChannels);
    EXPECT_EQ(waveform->file->integerWords, c.layout.integerWords);
  }
}

struct Refusal {
  const char* name;
  std::string content;
  int32_t deviceType;
  int message;
  int line;  // for messages 36 and 37
};

const Refusal kRefusals[] = {
    {"second line with more fields", "0.1,0.2\n0.1,0.2,0.3\n0.1,0.2\n", kVrz, 35, 0},
    {"a channel line with fewer values", "1.0 2.0 3.0\n4.0 5.0\n", kVrz, 35, 0},
    {"no number in a plain table: 0-based data line", "% comment\n1.0,2.0\n\n3.0,x\n", kVrz, 36, 1},
    {"no number in a channel line: 0-based data line", "1.0 2.0 3.0\nx 5.0 6.0\n", kVrz, 36, 1},
    {"number beyond a double", "0.5,0.5\n1e999,0.5\n", kVrz, 37, 1},
    {"no number in an integer table", "1,2\n3,-x\n", kVrz, 36, 1},
    {"negative word", "4,-4\n", kVrz, 37, 0},
    {"word beyond the 14-bit device's limit", "4294901760\n", kVrz, 37, 0},
    {"word beyond the 18-bit device's limit", "4294705152\n", kTorva, 37, 0},
    {"word beyond 64 bits", "99999999999999999999\n", kVrz, 37, 0},
    {"headed table: no number in the third data line", "% Time (s), a, b\n0,1,2\n\n1,2,3\n2,x,4\n", kVrz, 36, 3},
    {"headed table: out of range", "% Time (s), a, b\n0,1e400,1\n1,1,1\n", kVrz, 37, 1},
    {"headed table: more values than announced", "% Time (s), a, b\n0,1,2,3\n1,1,2\n", kVrz, 35, 0},
    {"headed table: more columns announced than lines", "% Time (s), a, b, c\n0,1,2,3\n1,1,2,3\n", kVrz, 35, 0},
    {"records: no time number reports the physical line", "% Time (s), v\n\n-1,0.1\nabc,0.2\n", kVrz, 36, 4},
    {"records: time beyond a double reports the physical line", "% Time (s), v\n-1,0.1\n\n1e999,0.2\n", kVrz, 37,
     4},
    {"records: no value number reports the data line", "% Time (s), v\n\n-1,0.1\n1,zz\n", kVrz, 36, 2},
    {"records: series of different lengths", "% Time (s), v\n-2,1\n-1,2\n1,3\n-1,4\n", kVrz, 35, 0},
    {"records: an odd record left over", "% Time (s), v\n-2,1\n1,2\n-1,3\n1,4\n-1,5\n", kVrz, 35, 0},
    {"records starting at a non-negative time", "% Time (s), v\n0,1\n1,2\n-1,3\n1,4\n", kVrz, 35, 0},
    {"records without any series start", "% Time (s), v\n0,1\n1,2\n", kVrz, 35, 0},
    {"empty file", "", kVrz, 35, 0},
    {"only comments and blank lines", "% one\n\n  \r\n% Time (s), a, b\n", kVrz, 35, 0},
    {"a line of separators only", ",,\n", kVrz, 35, 0},
};

TEST(CsvReader, RefusesWithTheMessageAndLine) {
  CachedParser parser(0, "");
  int index = 0;
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("refused" + std::to_string(index++) + ".csv", c.content);
    const auto waveform = fileWaveform(path);
    const std::string expected = c.message == 35   ? message35(path)
                                 : c.message == 36 ? message36(path, c.line)
                                                   : message37(path, c.line);
    try {
      parser.parseCsvFile(waveform, c.deviceType);
      ADD_FAILURE() << "read without error";
    } catch (const CsvException& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    // Nothing half read is left behind for a later load to play.
    EXPECT_TRUE(waveform->signal.samples.empty());
    EXPECT_EQ(waveform->signal.channels, 0);
  }
}

TEST(CsvReader, MissingWaveformOrFileRecordAndUnreadableFiles) {
  CachedParser parser(0, "");
  expectThrowWith<CsvException>([&] { parser.parseCsvFile(nullptr, kVrz); },
                                ErrorMessages::format(194, ""));
  auto bare = std::make_shared<Waveform>();
  bare->name = "bare";
  expectThrowWith<CsvException>([&] { parser.parseCsvFile(bare, kVrz); }, ErrorMessages::format(194, "bare"));
  // A file that cannot be read says why, where it used to read as one without lines; a
  // FIFO is refused rather than waited on, also by the cache, which hashes the file first.
  const std::string fifo = (folder() / "fifo.csv").string();
  test::makeFifo(fifo);
  const struct {
    std::string path;
    const char* reason;
  } unreadable[] = {
      {(folder() / "missing.csv").string(), "No such file or directory"},
      {folder().string(), "Is a directory, not a regular file"},
      {fifo, "Is a FIFO, not a regular file"},
  };
  CachedParser cached(1 << 20, (folder() / "cache").string());
  for (const auto& c : unreadable) {
    for (CachedParser* reader : {&parser, &cached}) {
      SCOPED_TRACE(c.path + (reader == &cached ? " with the cache" : ""));
      test::expectNoWaitOn(c.path, [&] {
        expectThrowWith<CsvException>([&] { reader->parseCsvFile(fileWaveform(c.path), kVrz); },
                                      "CSV file '" + c.path + "' cannot be read: " + c.reason);
      });
    }
  }
  EXPECT_STREQ(CsvException("").what(), "CSV Exception");
}

TEST(CsvReader, ParseCsvValueStoresOnlyInsideTheSamples) {
  CachedParser parser(0, "");
  const auto waveform = fileWaveform("/w/v.csv");
  waveform->file->integerWords = 0;
  waveform->signal = Signal(std::vector<double>(4, 0.0), 2);
  EXPECT_EQ(parser.parseCsvValue("0.5", *waveform, kVrz, 1, 1), 0.5);
  EXPECT_EQ(waveform->signal.samples, (std::vector<double>{0.0, 0.0, 0.0, 0.5}));
  waveform->file->integerWords = 1;
  EXPECT_EQ(parser.parseCsvValue("0x0006", *waveform, kVrz, 0, 1), 4 / 32767.0);
  EXPECT_EQ(waveform->signal.markers, (std::vector<uint8_t>{0, 2, 0, 0}));
  EXPECT_EQ(waveform->signal.markerUsage, (std::vector<uint8_t>{0, 2}));
  for (const auto& place : {std::pair<uint64_t, uint64_t>{2, 0}, {0, 2}, {~uint64_t{0}, 1}}) {
    expectThrowWith<CsvException>([&] { parser.parseCsvValue("1", *waveform, kVrz, place.first, place.second); },
                                  message35("/w/v.csv"));
  }
}

TEST(CsvReader, TheLayoutFoundStaysInTheFileRecord) {
  // A time header, once seen, stays with the record; a later read of another text under the
  // same record keeps reading records.
  CachedParser parser(0, "");
  const std::string path = writeFile("sticky.csv", "% Time (s), v\n-1,0.5\n1,0.25\n");
  const auto waveform = fileWaveform(path);
  parser.parseCsvFile(waveform, kVrz);
  EXPECT_EQ(waveform->file->format, 1);
  writeFile("sticky.csv", "-1,0.125\n1,0.5\n");
  const auto again = std::make_shared<Waveform>();
  again->file = waveform->file;
  parser.parseCsvFile(again, kVrz);
  EXPECT_EQ(again->signal.samples, (std::vector<double>{0.125, 0.5}));
}

TEST(CsvReader, TheWaveformTableReadsOnFirstNeedAndPassesRefusalsOn) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  Wavetable table(&constants, 0, 0, "");
  std::vector<std::string> warnings;
  table.setWarningCallback([&](const std::string& text) { warnings.push_back(text); });

  std::string frames;
  for (int i = 0; i < 10; ++i) frames += std::to_string(i) + ".0;" + std::to_string(-i) + ".0\n";
  const auto two = table.newFileWaveform("two", writeFile("two.csv", frames), WaveformKind::eCSVFILE);
  table.loadWaveformFile(two);
  EXPECT_EQ(two->signal.channels, 2);
  EXPECT_EQ(two->signal.samples.size(), 16u);
  EXPECT_EQ(two->signal.samples[15], -7.0);
  EXPECT_EQ(warnings, std::vector<std::string>{ErrorMessages::format(192, "two", 10, 8)});

  const std::string badPath = writeFile("bad.csv", "1.0,2.0\n3.0\n");
  const auto bad = table.newFileWaveform("bad", badPath, WaveformKind::eCSVFILE);
  expectThrowWith<WavetableException>([&] { table.loadWaveformFile(bad); }, message35(badPath));
  EXPECT_TRUE(bad->signal.samples.empty());
}

// A channel-per-line table whose first line is long and whose other lines are short
// claims first-line fields x lines samples. It must be refused before room is made for
// them, and the lines that do hold all frames are read first, so their own errors still
// come before the refusal.
TEST(CsvReader, ALongFirstChannelLineOverShortOnesIsRefusedBeforeAnAllocation) {
  CachedParser parser(0, "");
  constexpr std::size_t kFrames = 1 << 14;
  constexpr std::size_t kLines = 256;
  std::string longLine;
  for (std::size_t i = 0; i < kFrames; ++i) longLine += "1 ";
  std::string content = longLine + "\n";
  for (std::size_t i = 1; i < kLines; ++i) content += "2\n";
  const std::string path = writeFile("long-first-line.csv", content);
  const auto waveform = fileWaveform(path);
  t_largestAllocation = 0;
  t_probeHeap = true;
  try {
    parser.parseCsvFile(waveform, kVrz);
    ADD_FAILURE() << "read without error";
  } catch (const CsvException& e) {
    EXPECT_EQ(std::string(e.what()), message35(path));
  }
  t_probeHeap = false;
  if (CSV_READER_TEST_PROBES_HEAP) {
    // The claim is 32 MiB of samples; the lines themselves take a few hundred kB.
    EXPECT_LT(t_largestAllocation, kFrames * kLines * sizeof(double) / 16);
  }
  EXPECT_TRUE(waveform->signal.samples.empty());

  struct Case {
    const char* name;
    std::string content;
    int message;
    int line;
  };
  const Case cases[] = {
      {"a value error in a whole line before the short one", "1 2 3\n4 x 6\n7\n", 36, 1},
      {"an integer word out of range before the short one", "1 2 3\n4 -5 6\n7\n", 37, 1},
      {"the short line itself", "1 2 3\n4 5 6\n7 x\n", 35, 0},
      {"a longer line", "1 2 3 4\n4 5 6 7 8\n", 35, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string casePath = writeFile("long-first-line-case.csv", c.content);
    const std::string expected = c.message == 35   ? message35(casePath)
                                 : c.message == 36 ? message36(casePath, c.line)
                                                   : message37(casePath, c.line);
    expectThrowWith<CsvException>([&] { parser.parseCsvFile(fileWaveform(casePath), kVrz); }, expected);
  }
}

// Files of every layout the reader knows, as a user or another program writes them.
struct Damageable {
  const char* name;
  std::string content;
  bool linesAreFrames;  // each data line is one frame, in order
};

const Damageable kDamageable[] = {
    {"plain table", "% made by hand\n0.125,-0.5\n0.25,0.75 % second\n\n-1e-3,1\n", true},
    {"channel lines", "0.5 0.25 0.125 -1\n1 2 3 4\n", false},
    {"integer words", "4,3\n0x7FFF,010\n8,0\n", true},
    {"headed table", "% Time (s), ch1, ch2\n0.0, 0.1, 0.2\n1e-9, 0.3, 0.4\n2e-9, -0.5\n", true},
    {"time-value records", "% Time (s), v\n-1e-9, 0.1\n1e-9, 0.2\n-1e-9, 0.3\n1e-9, 0.4\n", false},
};

// Reads the file at path; the only failure allowed is the reader's own, naming the
// file and, for a value, its line. Returns whether it was read; a waveform read must be
// consistent, one refused must be left empty.
bool readDamaged(CachedParser& parser, const std::string& path, int32_t deviceType) {
  const auto waveform = fileWaveform(path);
  try {
    parser.parseCsvFile(waveform, deviceType);
  } catch (const CsvException& e) {
    const std::string text = e.what();
    bool known = text == message35(path);
    for (int line = 0; line < 16 && !known; ++line) known = text == message36(path, line) || text == message37(path, line);
    EXPECT_TRUE(known) << text;
    EXPECT_TRUE(waveform->signal.samples.empty());
    EXPECT_EQ(waveform->signal.channels, 0);
    return false;
  }
  const Signal& signal = waveform->signal;
  EXPECT_GT(signal.channels, 0);
  EXPECT_FALSE(signal.samples.empty());
  if (signal.channels > 0) {
    EXPECT_EQ(signal.samples.size() % signal.channels, 0u);
  }
  EXPECT_EQ(signal.markers.size(), signal.samples.size());
  EXPECT_EQ(signal.markerUsage.size(), signal.channels);
  return true;
}

// A file cut short anywhere, as an interrupted copy leaves it. A cut inside a line may
// leave a shorter number or fewer fields, read or refused by the rules of whole files;
// where each line is a frame, a cut at a line end that keeps the channels reads as the
// first frames of the whole file.
TEST(CsvReader, EveryTruncationIsReadConsistentlyOrRefused) {
  CachedParser parser(0, "");
  for (const Damageable& d : kDamageable) {
    SCOPED_TRACE(d.name);
    const auto whole = fileWaveform(writeFile("whole.csv", d.content));
    parser.parseCsvFile(whole, kVrz);
    for (std::size_t cut = 0; cut < d.content.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string path = writeFile("truncated.csv", d.content.substr(0, cut));
      if (!readDamaged(parser, path, kVrz) || !d.linesAreFrames || cut == 0 || d.content[cut - 1] != '\n') continue;
      const auto cutRead = fileWaveform(path);
      parser.parseCsvFile(cutRead, kVrz);
      if (cutRead->signal.channels != whole->signal.channels) continue;
      const std::vector<double>& all = whole->signal.samples;
      ASSERT_LE(cutRead->signal.samples.size(), all.size());
      EXPECT_EQ(cutRead->signal.samples,
                std::vector<double>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cutRead->signal.samples.size())));
      if (HasFatalFailure()) return;
    }
  }
}

// A flipped bit may turn a digit into another digit (read), a separator into a letter
// (refused with the line) or a line end into a character (fewer lines); every bit of
// every file is flipped, read by both device generations.
TEST(CsvReader, EveryFlippedBitIsReadConsistentlyOrRefused) {
  CachedParser parser(0, "");
  for (const Damageable& d : kDamageable) {
    SCOPED_TRACE(d.name);
    for (std::size_t bit = 0; bit < 8 * d.content.size(); ++bit) {
      SCOPED_TRACE("bit " + std::to_string(bit));
      std::string flipped = d.content;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      const std::string path = writeFile("flipped.csv", flipped);
      for (int32_t device : {kVrz, kTorva}) readDamaged(parser, path, device);
      if (HasFatalFailure()) return;
    }
  }
}

// A file far larger than any waveform: a channel count beyond 16 bits or more samples
// than one waveform may hold is refused with its reason, whatever the rest holds.
TEST(CsvReader, OversizedClaimsAreRefusedWithTheirReason) {
  CachedParser parser(0, "");
  // A first line of 65537 fields over as many lines: 65537 channels, beyond the 16 bits
  // of a signal's channel count.
  std::string wideFirst;
  for (int i = 0; i < 65537; ++i) wideFirst += "1 ";
  wideFirst += "\n";
  for (int i = 1; i < 65537; ++i) wideFirst += "1\n";
  const std::string wide = writeFile("too-many-channels.csv", wideFirst);
  expectThrowWith<CsvException>([&] { parser.parseCsvFile(fileWaveform(wide), kVrz); }, message35(wide));
  // A headed table announcing 2^14 channels over 2^14 + 1 lines of only a time pads
  // them all with zeros: 2^28 + 2^14 samples, one frame beyond the limit.
  std::string header = "% Time (s)";
  for (int i = 0; i < (1 << 14); ++i) header += ",c";
  std::string headed = header + "\n";
  for (int i = 0; i <= (1 << 14); ++i) headed += "0\n";
  const std::string padded = writeFile("padded-beyond-the-limit.csv", headed);
  expectThrowWith<CsvException>([&] { parser.parseCsvFile(fileWaveform(padded), kVrz); },
                                "CSV file '" + padded + "' would hold 16385 x 16384 samples, more than the limit " +
                                    std::to_string(uint64_t{1} << 28));
}

}  // namespace csvReaderTest
}  // namespace quelmar
