// The data rows of ZView files: the sixteen placeholders of sweeper and impedance rows
// (checked against Python's printf formatting), missing and short sweeper signals, the
// header blocks, and the roll-over of large impedance files.
#include "LogCapture.h"
#include "ZViewFile.h"
#include "ZViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace quelmar {
namespace {

using test::builtInHeader;
using test::builtInRow;
using test::chunkHeaderAt;
using test::linesWithEnds;
using test::readFile;

// NaN and infinities check how the writer prints special values; the cases expect texts such as
// "nan".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Seconds per timestamp tick for setTimeBase: a difference of 210 ticks is 210 / 210e6 = 1e-06
// seconds, as the sweeper test checks.
constexpr double kTicks = 1.0 / 210e6;

// This is the row line after a header line. ${counter} appears twice, so a repeat must be filled
// each time. ${real} and ${imag} take the realz and imagz values. ${nope} and the brace-less
// $counter stay literal.
const char* const kAllPlaceholders =
    "${frequency}|${phase}|${realz}|${imagz}|${absz}|${phasez}|${flags}|${param0}|${param1}|${drive}|${bias}|"
    "${timestamp}|${counter}|${time_sec}|${real}|${imag}|${counter}|${nope}|$counter\n";

/// A double as Python's float.fromhex reads it, so the oracle sees the exact value.
std::string hex(double value) {
  // std::hexfloat prints every bit of the double, so Python compares against exactly the value the
  // writer had, not a rounded decimal. NaN and infinities are written as float() calls instead.
  if (std::isnan(value)) return "float('nan')";
  if (std::isinf(value)) return value > 0 ? "float('inf')" : "float('-inf')";
  std::ostringstream text;
  text << "float.fromhex('" << std::hexfloat << value << "')";
  return text.str();
}

/// Python's rendering of one row of kAllPlaceholders; the script defines the values.
const char* const kPythonRow =
    "def signed(d):\n"
    "    d %= 2**64\n"
    "    return d - 2**64 if d >= 2**63 else d\n"
    "def row(fp, f, ph, rz, iz, az, pz, fl, p0, p1, dr, bi, ts, ctr, t):\n"
    "    e = lambda v: '%e' % v\n"
    "    return '|'.join([fp % f, e(ph), e(rz), e(iz), e(az), e(pz), str(fl), e(p0), e(p1), e(dr), e(bi),\n"
    "                     str(ts), str(ctr), e(t), e(rz), e(iz), str(ctr), '${nope}', '$counter'])\n";

class ZViewRowTest : public test::ZViewTest {
 protected:
  /// The lines of the node's first data file after write(file) ran with an open file.
  template <class Write>
  std::vector<std::string> writeLines(ZViewFile& file, Write write) {
    file.openDataFile();
    write();
    file.closeFile();
    return linesWithEnds(readFile(file.filePath("")));
  }

  static std::vector<std::string> pythonLines(const std::string& script) {
    // In kPythonRow, signed turns a difference taken modulo 2**64 into its signed 64-bit value, so
    // time_sec follows wrap-around. row formats frequency with pattern fp and the other doubles
    // with '%e'. A nonzero exit status fails the test and prints the output.
    const auto result = test::runPython(std::string(kPythonRow) + script);
    EXPECT_EQ(result.second, 0) << result.first;
    return linesWithEnds(result.first);
  }
};

// Impedance samples are written one at a time, so their header shows 0 points. A sweeper wave's
// header shows its row count, 1 here. The sweeper frequency has twelve decimals against six in the
// impedance row.
TEST_F(ZViewRowTest, BuiltInRowsOfAnImpedanceSampleAndASweepPoint) {
  const auto header = chunkHeaderAt(1551776823000000ull);
  ZViewFile impedance("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  const auto impedanceLines = writeLines(
      impedance, [&] { impedance.writeImpedanceSample(header, test::impedanceSample(5000, 1000, 0.1, 0, 50, -20)); });
  const std::string row =
      builtInRow("1.000000e+03", "1.000000e-01", "0.000000e+00", "0.000000e+00", "5.000000e+01", "-2.000000e+01");
  std::string text;
  for (const auto& line : impedanceLines) text += line;
  EXPECT_EQ(text, builtInHeader("03-05-2019", "09:07:03", "0") + row);
  EXPECT_EQ(impedance.lineCount(), 26u);  // 24 header lines, one more for the header, one row
  EXPECT_EQ(impedance.rowCount(), 1u);

  ZViewFile sweeper("/dev1/sweeps/0/sample", test::freshFolder("zv"), "run");
  // SweepPoint fields run frequency, phase, realz, imagz, absz, phasez, flags, param0, param1,
  // drive, bias, nexttimestamp. That is the order the scripts below pass them to Python.
  const auto wave = test::impedanceWave({{1000, 0, 50, -20, 0, 0, 0, 0, 0, 0.1, 0, 7}});
  const auto sweeperLines = writeLines(sweeper, [&] { sweeper.writeSweeperWave(header, wave); });
  text.clear();
  for (const auto& line : sweeperLines) text += line;
  EXPECT_EQ(text, builtInHeader("03-05-2019", "09:07:03", "1") + builtInRow("1.000000000000e+03", "1.000000e-01",
                                                                            "0.000000e+00", "0.000000e+00",
                                                                            "5.000000e+01", "-2.000000e+01"));
  // 24 header lines plus one row.
  EXPECT_EQ(sweeper.lineCount(), 25u);
}

// The oracle copies the writer's time reference. first = first or ts stays 0 until a nonzero time
// stamp arrives, so the 0 case gets time_sec 0, and 1000 becomes the reference that firstTimestamp
// reports.
TEST_F(ZViewRowTest, ImpedanceRowsMatchPythonFormatting) {
  struct Case {
    const char* name;
    uint64_t timestamp;
    double realz, imagz, frequency, phase;
    uint32_t flags;
    double param0, param1, drive, bias;
  };
  // In order: one file, so the counter, the time reference and the rows run on.
  const Case cases[] = {
      {"time stamp 0 takes no reference", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
      {"first reference", 1000, 50, -20, 1000, 0.5, 3, kNaN, 1e-300, 0.1, 0},
      {"phase of -1 is pi", 1210, -1, 0, 1e6, -0.25, 4294967295u, kInf, -kInf, 0, -0.0},
      {"earlier than the reference", 500, -1e200, 1e200, 123456.789, 1, 0, 0, 0, 0, 0},
      {"wrapping difference", 18446744073709551615ull, kInf, 1, 1.5, 2.5, 1, 2, 3, 4, 5},
      {"tiny", 2000, 5e-324, -5e-324, 1e-7, 9.999999e-5, 16, 1, 1, 1, 1},
  };
  // Wrap example: 18446744073709551615 minus the reference 1000 is 2**64 - 1001, which signed
  // reads as -1001 ticks. The time stamp 500 gives -500 ticks. Both print negative seconds.
  writeTemplate(std::string("H ${numpoints}\n") + kAllPlaceholders);
  ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  file.setTimeBase(kTicks);
  const auto lines = writeLines(file, [&] {
    for (const auto& c : cases) {
      CoreImpedanceSample s;
      s.timestamp = c.timestamp;
      s.realz = c.realz;
      s.imagz = c.imagz;
      s.frequency = c.frequency;
      s.phase = c.phase;
      s.flags = c.flags;
      s.trigger = 77;  // not written
      s.param0 = c.param0;
      s.param1 = c.param1;
      s.drive = c.drive;
      s.bias = c.bias;
      file.writeImpedanceSample(chunkHeaderAt(0), s);
    }
  });
  // absz and phasez are not given to the writer; the script computes them from realz and imagz
  // with sqrt and atan2. counter runs from 0 to 5 over the samples of the one file.
  std::string script = "import math\nfirst = 0\ntb = " + hex(kTicks) + "\n";
  int counter = 0;
  for (const auto& c : cases) {
    script += "ts = " + std::to_string(c.timestamp) + "\nrz = " + hex(c.realz) + "\niz = " + hex(c.imagz) +
              "\nfirst = first or ts\n"
              "print(row('%e', " +
              hex(c.frequency) + ", " + hex(c.phase) + ", rz, iz, math.sqrt(rz*rz + iz*iz), " + "math.atan2(iz, rz), " +
              std::to_string(c.flags) + ", " + hex(c.param0) + ", " + hex(c.param1) + ", " + hex(c.drive) + ", " +
              hex(c.bias) + ", ts, " + std::to_string(counter++) + ", float(signed(ts - first)) * tb))\n";
  }
  // The header line shows ${numpoints} as 0, as impedance headers do.
  std::vector<std::string> expected = {"H 0\n"};
  for (const auto& line : pythonLines(script)) expected.push_back(line);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "header" : cases[i - 1].name);
    EXPECT_EQ(lines[i], expected[i]);
  }
  EXPECT_EQ(file.firstTimestamp(), 1000u);
  // Two exact values the writer must reach on its own.
  EXPECT_NE(lines[3].find("|-1.000000e+00|0.000000e+00|1.000000e+00|3.141593e+00|4294967295|"), std::string::npos);
  EXPECT_NE(lines[2].find("|3|nan|1.000000e-300|"), std::string::npos);
}

// The sweeper takes its time reference from the wave's first nexttimestamp, not the first nonzero
// one. It takes absz and phasez straight from the wave, which the script passes through unchanged.
// counter is the point index.
TEST_F(ZViewRowTest, SweeperRowsMatchPythonFormatting) {
  const std::vector<test::SweepPoint> points = {
      {1000, 0.5, 50, -20, 53.85, -0.38, 3, kNaN, 1e-300, 0.1, 0, 1000},
      {1e6 + 1.0 / 3.0, -1, -1, 0, 1, 3.14159, 18446744073709551615ull, kInf, -kInf, 2, -0.0, 1210},
      {123456.789, 1e-7, 1e200, -1e-200, 0, 0, 0, 1, 2, 3, 4, 1420},
      {0.001, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 400},
  };
  writeTemplate(std::string("H ${numpoints}\n") + kAllPlaceholders);
  ZViewFile file("/dev1/sweeps/0/sample", test::freshFolder("zv"), "run");
  file.setTimeBase(kTicks);
  const auto wave = test::impedanceWave(points);
  const auto lines = writeLines(file, [&] { file.writeSweeperWave(chunkHeaderAt(0), wave); });
  std::string script = "tb = " + hex(kTicks) + "\n";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    script += "print(row('%0.12e', " + hex(p.frequency) + ", " + hex(p.phase) + ", " + hex(p.realz) + ", " +
              hex(p.imagz) + ", " + hex(p.absz) + ", " + hex(p.phasez) + ", " + std::to_string(p.flags) + ", " +
              hex(p.param0) + ", " + hex(p.param1) + ", " + hex(p.drive) + ", " + hex(p.bias) + ", " +
              std::to_string(p.nexttimestamp) + ", " + std::to_string(i) + ", float(signed(" +
              std::to_string(p.nexttimestamp) + " - " + std::to_string(points[0].nexttimestamp) + ")) * tb))\n";
  }
  std::vector<std::string> expected = {"H 4\n"};
  for (const auto& line : pythonLines(script)) expected.push_back(line);
  EXPECT_EQ(lines, expected);
  // The worked example: 0, 1e-06 and 2e-06 seconds after the first point.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[1].find("|1000|0|0.000000e+00|"), std::string::npos);
  EXPECT_NE(lines[2].find("|1210|1|1.000000e-06|"), std::string::npos);
  EXPECT_NE(lines[3].find("|1420|2|2.000000e-06|"), std::string::npos);
  // 400 - 1000 = -600 ticks, times 1/210e6, is -2.857143e-06 seconds.
  EXPECT_NE(lines[4].find("|400|3|-2.857143e-06|"), std::string::npos);
  EXPECT_NE(lines[2].find("|18446744073709551615|"), std::string::npos);  // 64-bit flags stay decimal
}

/// The row template taken apart once fills every template as the placeholder-by-placeholder
/// filling does, also where it must hand a template back to it.
TEST(ZViewRowFormat, FillsEveryTemplateAsThePlaceholderFilling) {
  const char* const templates[] = {
      "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n",
      "${frequency}|${phase}|${realz}|${imagz}|${absz}|${phasez}|${flags}|${param0}|${param1}|${drive}|${bias}|"
      "${timestamp}|${counter}|${time_sec}|${real}|${imag}|${real}${realz}${imag}\n",
      "",
      "no placeholders\n",
      "${nope} ${frequency\n",
      // Text with a "$": a filled value completes a placeholder only when filled in turn.
      "${param${flags}} ${param${counter}} $${frequency}\n",
  };
  // values mixes -NaN, both infinities, the smallest subnormal, the largest double, -0.0 and the
  // largest uint64_t time stamp. Any rounding or sign difference between the two fillings
  // therefore shows.
  ZViewRowValues values;
  values.frequency = 1234.5678901234567;
  values.phase = -kNaN;
  values.realz = kInf;
  values.imagz = -kInf;
  values.absz = 5e-324;
  values.phasez = -0.0;
  values.flags = 0;
  values.param0 = 1.7976931348623157e308;
  values.param1 = -1e-300;
  values.drive = 0.1;
  values.timestamp = std::numeric_limits<uint64_t>::max();
  values.counter = 1;
  values.timeSec = kNaN;
  values.real = 12.5;
  values.imag = -3;
  // Only frequencyPattern changes from pass to pass, and every template is checked with each of
  // the three patterns. append must keep the "before|" text already in the string.
  for (const char* pattern : {"%e", "%0.12e", "%.3e"}) {
    values.frequencyPattern = pattern;
    for (const char* rowTemplate : templates) {
      SCOPED_TRACE(std::string(pattern) + " " + rowTemplate);
      std::string row = "before|";
      ZViewRowFormat(rowTemplate).append(row, values);
      EXPECT_EQ(row, "before|" + fillZViewRow(rowTemplate, values));
    }
  }
}

// Every call writes a header with that wave's point count, even "Points 0" for the empty wave.
// ${counter} restarts at 0 for each wave, while rowCount adds up to 3 and lineCount to 6 over the
// file.
TEST_F(ZViewRowTest, EachSweeperWaveGetsItsOwnHeaderBlock) {
  writeTemplate("Points ${numpoints}\r\n${counter} ${frequency}\r\n");
  ZViewFile file("/dev1/sweeps/0/sample", test::freshFolder("zv"), "run");
  auto empty = test::impedanceWave({});
  const auto first = test::impedanceWave({{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  const auto second = test::impedanceWave({{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  const auto lines = writeLines(file, [&] {
    file.writeSweeperWave(chunkHeaderAt(0), first);
    file.writeSweeperWave(chunkHeaderAt(0), empty);
    file.writeSweeperWave(chunkHeaderAt(0), second);
  });
  const std::vector<std::string> expected = {
      "Points 2\r\n", "0 1.000000000000e+00\r\n", "1 2.000000000000e+00\r\n", "Points 0\r\n",
      "Points 1\r\n", "0 3.000000000000e+00\r\n"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(file.lineCount(), 6u);
  EXPECT_EQ(file.rowCount(), 3u);
}

TEST_F(ZViewRowTest, MissingSignalsAreLoggedAndShortSignalsAreNeverReadPastTheirEnd) {
  writeTemplate("H\n${frequency} ${realz} ${flags} ${timestamp} ${time_sec} ${bias}\n");
  ZViewFile file("/dev1/sweeps/0/sample", test::freshFolder("zv"), "run");
  file.setTimeBase(1.0);
  // A value sweep carries none of the impedance signals: samplecount rows of NaN and 0.
  CoreSweeperWave values(QM_SWEEP_RESULT_VALUE, 2, 0, 0, 0);
  // Signals shorter (and one longer) than the wave: "frequency" decides the rows.
  auto shortSignals =
      test::impedanceWave({{1, 0, 5, 0, 0, 0, 9, 0, 0, 0, 8, 100}, {2, 0, 6, 0, 0, 0, 9, 0, 0, 0, 8, 150}});
  // frequency has four entries, so four rows are written. realz and flags have one entry,
  // nexttimestamp three and bias none, so later rows print nan for doubles and 0 for integers.
  shortSignals.doubleSignals["frequency"] = {1, 2, 3, 4};
  shortSignals.doubleSignals["realz"].resize(1);
  shortSignals.doubleSignals["bias"].clear();
  shortSignals.integerSignals["flags"].resize(1);
  shortSignals.integerSignals["nexttimestamp"] = {100, 150, 170};
  test::LogCapture log;
  const auto lines = writeLines(file, [&] {
    // With setTimeBase(1.0) and the reference 100, the rows print time_sec 0, 50 and 70. The
    // fourth row, with no time stamp, prints 0 - 100 = -100.
    file.writeSweeperWave(chunkHeaderAt(0), values);
    file.writeSweeperWave(chunkHeaderAt(0), shortSignals);
  });
  const std::vector<std::string> expected = {"H\n",
                                             "nan nan 0 0 0.000000e+00 nan\n",
                                             "nan nan 0 0 0.000000e+00 nan\n",
                                             "H\n",
                                             "1.000000000000e+00 5.000000e+00 9 100 0.000000e+00 nan\n",
                                             "2.000000000000e+00 nan 0 150 5.000000e+01 nan\n",
                                             "3.000000000000e+00 nan 0 170 7.000000e+01 nan\n",
                                             "4.000000000000e+00 nan 0 0 -1.000000e+02 nan\n"};
  EXPECT_EQ(lines, expected);
  for (const char* name : {"frequency", "phase", "realz", "imagz", "absz", "phasez", "flags", "param0", "param1",
                           "drive", "bias", "nexttimestamp"}) {
    // Each name is logged once, by the value wave that lacks them all. bias, present but empty in
    // the second wave, adds no second message.
    EXPECT_EQ(log.count(logging::error, std::string("Signal '") + name + "' not found."), 1u) << name;
  }
}

// The second sample's chunk header carries another time, yet no second header appears; the header
// keeps the first sample's epoch time. The second row's time_sec is (14 - 10) * 0.5 = 2.
TEST_F(ZViewRowTest, ImpedanceHeaderIsWrittenOncePerFile) {
  ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  file.setTimeBase(0.5);
  const auto lines = writeLines(file, [&] {
    file.writeImpedanceSample(chunkHeaderAt(0), test::impedanceSample(10, 1, 2, 3, 4, 5));
    file.writeImpedanceSample(chunkHeaderAt(1551776823000000ull), test::impedanceSample(14, 6, 7, 8, 9, 10));
  });
  ASSERT_EQ(lines.size(), 26u);
  std::string header;
  for (std::size_t i = 0; i < 24; ++i) header += lines[i];
  EXPECT_EQ(header, builtInHeader("01-01-1970", "00:00:00", "0"));
  EXPECT_EQ(lines[24],
            builtInRow("1.000000e+00", "2.000000e+00", "3.000000e+00", "0.000000e+00", "4.000000e+00", "5.000000e+00"));
  EXPECT_EQ(lines[25],
            builtInRow("6.000000e+00", "7.000000e+00", "8.000000e+00", "2.000000e+00", "9.000000e+00", "1.000000e+01"));
  EXPECT_EQ(file.lineCount(), 27u);
}

// A 60-byte limit passed to the constructor forces several files. Each file starts with its own
// "Points 0" header and a counter from 0. time_sec runs on from the first sample, time stamp 100.
TEST_F(ZViewRowTest, LargeImpedanceFileRollsOverWithItsOwnHeaderAndCounter) {
  writeTemplate("Points ${numpoints}\r\n${counter}\t${time_sec}\t${timestamp}\r\n");
  const std::string folder = test::freshFolder("zv");
  constexpr uint64_t kLimit = 60;
  ZViewFile file("/dev1/imps/0/sample", folder, "run", kLimit);
  EXPECT_EQ(file.maxFileSize(), kLimit);
  file.setTimeBase(0.25);
  constexpr int kSamples = 20;
  file.openDataFile();
  for (int i = 0; i < kSamples; ++i) {
    file.writeImpedanceSample(chunkHeaderAt(0), test::impedanceSample(100 + 4 * i, 1, 1, 1, 1, 1));
    file.updateFileSize();  // as the node writer does after every sample
  }
  file.closeFile();
  const std::string series = folder + "/run_000";
  const auto names = test::listFolder(series);
  ASSERT_GT(names.size(), 2u);
  int sample = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    SCOPED_TRACE(names[n]);
    char expectedName[64];
    // The n-th listed name must carry file number n in five digits, starting at 00000.
    std::snprintf(expectedName, sizeof(expectedName), "dev1_imps_0_sample_%05zu.txt", n);
    EXPECT_EQ(names[n], expectedName);
    const std::string text = readFile(series + "/" + names[n]);
    const auto lines = linesWithEnds(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Points 0\r\n");
    for (std::size_t r = 1; r < lines.size(); ++r, ++sample) {
      char expectedRow[128];
      // Sample k has time stamp 100 + 4k, so time_sec is 4k * 0.25 = k seconds. For sample 3, 12
      // ticks give 3.000000e+00.
      std::snprintf(expectedRow, sizeof(expectedRow), "%zu\t%e\t%d\r\n", r - 1, sample * 1.0, 100 + 4 * sample);
      EXPECT_EQ(lines[r], expectedRow);
    }
    // A file is left only once its size passed the limit, and not a row earlier.
    if (n + 1 < names.size()) {
      EXPECT_GT(text.size(), kLimit);
      EXPECT_LE(text.size() - lines.back().size(), kLimit);
    }
  }
  EXPECT_EQ(sample, kSamples);
  // fileCount equals the number of files less one, so it counts the files begun after the first.
  EXPECT_EQ(file.fileCount(), names.size() - 1);
}

}  // namespace
}  // namespace quelmar
