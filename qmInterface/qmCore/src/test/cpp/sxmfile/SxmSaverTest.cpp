// Whole saves of result trees as scan image files: which chunks give files, how their
// names are numbered, the channel tables, and the images read back as big-endian
// floats (by this test, by numpy and by gwyddion's thumbnailer).
#include "SxmSaver.h"

#include "LogCapture.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "SxmFile.h"
#include "SxmTestSupport.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace quelmar {
namespace sxmsavertest {

using Names = std::vector<std::string>;
using Values = std::vector<double>;

// Pixels past the samples of a chunk are expected to hold NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Values as text, so that NaN compares equal to NaN and failures read well.
Names texts(const std::vector<float>& values) {
  // "%.9g" prints enough digits to tell any two floats apart, and NaN prints the same on both
  // sides of a comparison.
  Names result;
  for (const float v : values) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v));
    result.push_back(text);
  }
  return result;
}

Names texts(const Values& values) {
  // Expectations are narrowed to float first, so they compare at the precision the file stores.
  std::vector<float> floats;
  for (const double v : values) floats.push_back(static_cast<float>(v));
  return texts(floats);
}

/// The values of one channel of a file whose channels hold pixels values each.
std::vector<float> channel(const test::SxmContents& contents, std::size_t index, std::size_t pixels) {
  // Both ends are clamped to the values present, so a short file gives a short or empty channel
  // instead of reading past the end. Example: index 1, 6 pixels and 8 values give the values in
  // [6, 8).
  const std::size_t begin = std::min(contents.values.size(), index * pixels);
  const std::size_t end = std::min(contents.values.size(), begin + pixels);
  return std::vector<float>(contents.values.begin() + static_cast<std::ptrdiff_t>(begin),
                            contents.values.begin() + static_cast<std::ptrdiff_t>(end));
}

/// The rows of the channel table, each split at its tabs.
std::vector<Names> channelRows(const std::string& header) {
  // The rows start after the DATA_INFO column heading and end at the first empty line; a header
  // without that heading gives no rows.
  std::vector<Names> rows;
  const auto lines = test::lines(header);
  auto line = std::find(lines.begin(), lines.end(), "Channel\tName\tUnit\tDirection\tCalibration\tOffset");
  if (line == lines.end()) return rows;
  for (++line; line != lines.end() && !line->empty(); ++line) {
    Names cells;
    std::string::size_type start = 0;
    // Each tab ends one cell, so "a\tb" gives {"a", "b"} and a trailing tab gives an empty last
    // cell.
    for (;;) {
      const auto tab = line->find('\t', start);
      cells.push_back(line->substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

qmDemodSample demod(double x, double y, double frequency, double phase, double auxin0, double auxin1) {
  // Sets the six fields that the expected demodulator images are computed from, including phi as
  // atan2(y, x) and r as hypot(x, y).
  qmDemodSample s;
  s.x = x;
  s.y = y;
  s.frequency = frequency;
  s.phase = phase;
  s.auxin0 = auxin0;
  s.auxin1 = auxin1;
  return s;
}

CoreImpedanceSample impedance(double realz, double imagz, double frequency, double base) {
  // Derived from base: base 10 gives phase 10, param0 11, param1 12, drive 13 and bias 14, so each
  // of these channels holds distinct values.
  CoreImpedanceSample s;
  s.realz = realz;
  s.imagz = imagz;
  s.frequency = frequency;
  s.phase = base;
  s.param0 = base + 1;
  s.param1 = base + 2;
  s.drive = base + 3;
  s.bias = base + 4;
  return s;
}

qmScopeWave floatWave(const std::vector<float>& samples) {
  qmScopeWave wave;
  // Format 2 selects wavefloat, just as 0 and 1 select waveint16 and waveint32 in
  // ScopeWavesGiveOneQuantity.
  wave.sampleformat = 2;
  wave.wavefloat.assign(samples.begin(), samples.end());
  return wave;
}

class SxmSaverTest : public test::SxmTest {
 protected:
  /// Saves the tree as series "run" and returns the series folder.
  std::string save(const CoreNodeTree& tree, uint64_t index = 0) {
    SxmSaver(folder(), "run", index).write(tree);
    char suffix[16];
    // The index is zero-padded to three digits: 0 gives "_000" and 12 gives "_012".
    std::snprintf(suffix, sizeof(suffix), "_%03llu", static_cast<unsigned long long>(index));
    return folder() + "/run" + suffix;
  }
};

// Unidirectional: the forward image is the rows as they are, and the backward image is each row
// mirrored (3 columns, {1..6} gives {3,2,1,6,5,4}). Bidirectional: even rows go forward and odd
// rows go backward unmirrored, with rows/2 image rows. Short chunks are padded with NaN to cols
// times rows before mirroring, so {1,2,3,4} gives a second backward row of {NaN,NaN,4}. Values
// past cols times rows are cut. 3.5e38 lies beyond float range and reads back as infinity.
TEST_F(SxmSaverTest, ImagesHoldExactlyThePixelsTheHeaderStates) {
  struct Case {
    const char* name;
    Values samples;
    uint32_t cols, rows, direction;
    uint32_t imageRows;
    Values forward, backward;
  };
  const Case cases[] = {
      {"unidirectional: backward rows mirrored",
       {1, 2, 3, 4, 5, 6},
       3,
       2,
       0,
       2,
       {1, 2, 3, 4, 5, 6},
       {3, 2, 1, 6, 5, 4}},
      {"reverse is written as forward", {1, 2, 3, 4, 5, 6}, 3, 2, 1, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"unknown direction is written as forward",
       {1, 2, 3, 4, 5, 6},
       3,
       2,
       9,
       2,
       {1, 2, 3, 4, 5, 6},
       {3, 2, 1, 6, 5, 4}},
      {"one column", {1, 2, 3}, 1, 3, 0, 3, {1, 2, 3}, {1, 2, 3}},
      {"bidirectional: odd rows backward", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 4, 2, 2, {1, 2, 5, 6}, {3, 4, 7, 8}},
      {"odd bidirectional grid drops its unpaired forward row", {1, 2, 3, 4, 5, 6}, 2, 3, 2, 1, {1, 2}, {3, 4}},
      // A short chunk used to give an image shorter than its header, and its backward
      // rows were mirrored past the values present.
      {"short unidirectional: NaN padded before mirroring",
       {1, 2, 3, 4},
       3,
       2,
       0,
       2,
       {1, 2, 3, 4, kNaN, kNaN},
       {3, 2, 1, kNaN, kNaN, 4}},
      {"short bidirectional: NaN padded", {1, 2, 3, 4, 5}, 2, 4, 2, 2, {1, 2, 5, kNaN}, {3, 4, kNaN, kNaN}},
      {"long unidirectional: extras cut", {1, 2, 3, 4, 5, 6, 7, 8}, 3, 2, 0, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"long bidirectional: extras cut", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2, 4, 2, 2, {1, 2, 5, 6}, {3, 4, 7, 8}},
      {"values as they are",
       {-0.0, 1e-45, 3.5e38, -3.5e38, kNaN, 0.1},
       3,
       2,
       0,
       2,
       {-0.0, 1e-45, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), kNaN, 0.1},
       {std::numeric_limits<double>::infinity(), 1e-45, -0.0, 0.1, kNaN, -std::numeric_limits<double>::infinity()}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Putting the case index into the path gives every case its own file name and channel number.
    const std::string node = "/dev1/demods/" + std::to_string(i) + "/value";
    const std::string series = save({{node, test::gridNode(test::doubles(c.samples), c.cols, c.rows, c.direction)}});
    const std::string path = series + "/dev1_demods_" + std::to_string(i) + "_value_00000.sxm";
    const test::SxmContents contents = test::readSxm(path);
    EXPECT_TRUE(contents.marker);
    EXPECT_EQ(test::sectionValue(contents.header, ":SCAN_PIXELS:"),
              std::to_string(c.cols) + "\t" + std::to_string(c.imageRows));
    const std::size_t pixels = std::size_t{c.cols} * c.imageRows;
    // Two images, forward and backward, of four bytes per pixel.
    ASSERT_EQ(contents.data.size(), 2 * pixels * 4);
    EXPECT_EQ(texts(channel(contents, 0, pixels)), texts(c.forward));
    EXPECT_EQ(texts(channel(contents, 1, pixels)), texts(c.backward));
  }
}

/// Large unidirectional grids are written a band of rows at a time: the images are the
/// same whatever band a pixel falls in, rows wider than a band included.
TEST_F(SxmSaverTest, LargeUnidirectionalImagesAcrossBandsOfRows) {
  // Every case is unidirectional with many pixels, so the rows are written in bands; the expected
  // images are built pixel by pixel here.
  struct Case {
    const char* name;
    uint32_t cols;
    uint32_t rows;
    std::size_t samples;
  };
  // In 300 x 150 with 300*148+100 samples, row 148 holds 100 values and row 149 none. Row 148's
  // backward image is NaN in columns 0 to 199, because those mirror to columns 299 down to 100.
  const Case cases[] = {
      {"three bands, a partial row and an empty row at the end", 300, 150, 300 * 148 + 100},
      {"rows wider than a band", 20000, 3, 20000 * 2 + 7},
      {"every pixel filled", 128, 512, 128 * 512},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    Values samples(c.samples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * static_cast<double>(i) + 1;
    const std::size_t pixels = std::size_t{c.cols} * c.rows;
    Values forward(pixels, kNaN);
    Values backward(pixels, kNaN);
    for (std::size_t p = 0; p < pixels; ++p) {
      // Mirrors the column within its row: with 3 columns, p 3 maps to 5 and p 4 to 4.
      const std::size_t mirrored = p - p % c.cols + (c.cols - 1 - p % c.cols);
      if (p < samples.size()) forward[p] = samples[p];
      if (mirrored < samples.size()) backward[p] = samples[mirrored];
    }
    const std::string node = "/dev1/demods/" + std::to_string(n) + "/value";
    const std::string series = save({{node, test::gridNode(test::doubles(samples), c.cols, c.rows, 0)}});
    const test::SxmContents contents = test::readSxm(series + "/dev1_demods_" + std::to_string(n) + "_value_00000.sxm");
    ASSERT_EQ(contents.data.size(), 2 * pixels * 4);
    // EXPECT_TRUE on the comparison reports only the expression on failure, not the tens of
    // thousands of texts on each side.
    EXPECT_TRUE(texts(channel(contents, 0, pixels)) == texts(forward));
    EXPECT_TRUE(texts(channel(contents, 1, pixels)) == texts(backward));
  }
}

TEST_F(SxmSaverTest, ValuesAreBigEndianFloatsAfterTheMarker) {
  const std::string series = save({{"/dev1/d", test::gridNode(test::doubles({1, 2}), 2, 1, 0)}});
  const std::string bytes = test::readFile(series + "/dev1_d_00000.sxm");
  // 15 bytes are the 13-byte end line plus two bytes after it. Then come the forward words of 1
  // and 2, and then the same two words swapped as the mirrored backward row.
  const std::string tail = std::string(":SCANIT_END:\n\x1a\x04", 15) +
                           std::string("\x3f\x80\x00\x00\x40\x00\x00\x00", 8) +
                           std::string("\x40\x00\x00\x00\x3f\x80\x00\x00", 8);
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  // The file opens directly with the header's first line, with nothing before it.
  EXPECT_EQ(bytes.rfind(":NANONIS_VERSION:\n", 0), 0u);
}

TEST_F(SxmSaverTest, HundredColumnsSevenRowsBidirectional) {
  Values samples;
  // 100 x 7 bidirectional: rows 0, 2 and 4 go forward, rows 1, 3 and 5 go backward, and row 6 is
  // dropped with one warning. That leaves 300 pixels per image and 600 values.
  for (int i = 0; i < 700; ++i) samples.push_back(i);
  test::LogCapture log;
  const std::string series = save({{"/dev1/demods/0/value", test::gridNode(test::doubles(samples), 100, 7, 2)}});
  const test::SxmContents contents = test::readSxm(series + "/dev1_demods_0_value_00000.sxm");
  EXPECT_EQ(test::sectionValue(contents.header, ":SCAN_PIXELS:"), "100\t3");
  EXPECT_EQ(test::sectionValue(contents.header, ":Grid>Rows:"), "3");
  Values forward, backward;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 100; ++col) (row % 2 == 0 ? forward : backward).push_back(row * 100 + col);
  }
  ASSERT_EQ(contents.values.size(), 600u);
  EXPECT_EQ(texts(channel(contents, 0, 300)), texts(forward));
  EXPECT_EQ(texts(channel(contents, 1, 300)), texts(backward));
  EXPECT_EQ(log.count(logging::warning,
                      "The bidirectional grid of /dev1/demods/0/value has an odd number of rows (7); "
                      "its last forward row is left out of the SXM images."),
            1u)
      << log.text();
}

TEST_F(SxmSaverTest, DemodulatorFilesHoldEightQuantities) {
  const std::string series =
      save({{"/dev2/demods/3/sample", test::gridNode(std::vector<qmDemodSample>{demod(0, 1, 1000, 0.5, 0.25, -0.5),
                                                                                demod(3, 4, 2000, 1.5, 1.25, -1.5)},
                                                     2, 1, 0)}});
  const test::SxmContents contents = test::readSxm(series + "/dev2_demods_3_sample_00000.sxm");
  // Channels appear in alphabetical name order, each numbered 3 from the path.
  const std::vector<Names> expectedRows = {
      {"3", "auxin0", "V", "both", "0.0E+0", "0.0E+0"}, {"3", "auxin1", "V", "both", "0.0E+0", "0.0E+0"},
      {"3", "freq", "Hz", "both", "0.0E+0", "0.0E+0"},  {"3", "phase", "deg", "both", "0.0E+0", "0.0E+0"},
      {"3", "phi", "deg", "both", "0.0E+0", "0.0E+0"},  {"3", "r", "-", "both", "0.0E+0", "0.0E+0"},
      {"3", "x", "-", "both", "0.0E+0", "0.0E+0"},      {"3", "y", "-", "both", "0.0E+0", "0.0E+0"}};
  EXPECT_EQ(channelRows(contents.header), expectedRows);
  // The last channel row is followed by an empty line before the end tag.
  EXPECT_NE(contents.header.find("\t0.0E+0\n\n:SCANIT_END:\n"), std::string::npos);
  ASSERT_EQ(contents.values.size(), 16u * 2);
  const std::vector<Values> expected = {
      {0.25, 1.25}, {-0.5, -1.5}, {1000, 2000}, {0.5, 1.5}, {M_PI / 2, std::atan2(4.0, 3.0)}, {1, 5}, {0, 3}, {1, 4}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expectedRows[k][1]);
    EXPECT_EQ(texts(channel(contents, 2 * k, 2)), texts(expected[k]));
    EXPECT_EQ(texts(channel(contents, 2 * k + 1, 2)), texts(Values{expected[k][1], expected[k][0]}));
  }
  // phi is the angle in radians: the bytes of pi/2, not of 90.
  EXPECT_EQ(contents.data.substr(8 * 2 * 4, 4), std::string("\x3f\xc9\x0f\xdb", 4));
}

TEST_F(SxmSaverTest, ImpedanceFilesHoldTenQuantities) {
  const std::string series =
      save({{"/dev2/imps/1/sample",
             test::gridNode(std::vector<CoreImpedanceSample>{impedance(3, -4, 100, 10), impedance(-1, 0, 200, 20)}, 1,
                            2, 0)}});
  const test::SxmContents contents = test::readSxm(series + "/dev2_imps_1_sample_00000.sxm");
  // Impedance channels keep the order of their quantities, not alphabetical order, and every row
  // is numbered 1 from the path.
  const auto rows = channelRows(contents.header);
  ASSERT_EQ(rows.size(), 10u);
  Names names;
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], "1");
    EXPECT_EQ(row[3], "both");
    names.push_back(row[1] + " " + row[2]);
  }
  EXPECT_EQ(names, (Names{"freq Hz", "phase deg", "real ohm", "image ohm", "abs ohm", "phi deg", "param0 -", "param1 -",
                          "drive -", "bias -"}));
  ASSERT_EQ(contents.values.size(), 20u * 2);
  // abs is hypot(3,-4) = 5 and hypot(-1,0) = 1; phi is atan2(-4,3) and atan2(0,-1) = pi.
  const std::vector<Values> expected = {{100, 200}, {10, 20}, {3, -1},  {-4, 0}, {5, 1}, {std::atan2(-4.0, 3.0), M_PI},
                                        {11, 21},   {12, 22}, {13, 23}, {14, 24}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(texts(channel(contents, 2 * k, 2)), texts(expected[k]));
    // With one column, mirroring a row changes nothing, so the backward image equals the forward
    // one.
    EXPECT_EQ(texts(channel(contents, 2 * k + 1, 2)), texts(expected[k]));
  }
}

TEST_F(SxmSaverTest, ScopeWavesGiveOneQuantity) {
  struct Case {
    const char* name;
    std::vector<qmScopeWave> waves;
    uint32_t cols, rows, direction;
    Values forward, backward;
  };
  qmScopeWave int16Wave;
  int16Wave.sampleformat = 0;
  int16Wave.waveint16.assign({-3, 7, 32767});
  qmScopeWave int32Wave;
  int32Wave.sampleformat = 1;
  int32Wave.waveint32.assign({-100000, 2, 16777217});
  // Unidirectional samples run on across waves (4 + 3 samples fill 3 x 2). Bidirectional: each
  // wave gives its first gridcols samples to forward and the rest, unmirrored, to backward, padded
  // with NaN. A 32-bit sample of 16777217 has no exact float and reads back as 16777216.
  const Case cases[] = {
      {"unidirectional across waves",
       {floatWave({1, 2, 3, 4}), floatWave({5, 6, 7})},
       3,
       2,
       0,
       {1, 2, 3, 4, 5, 6},
       {3, 2, 1, 6, 5, 4}},
      {"bidirectional: each wave splits after gridcols",
       {floatWave({1, 2, 3, 4, 5}), floatWave({11, 12, 13, 14, 15})},
       3,
       4,
       2,
       {1, 2, 3, 11, 12, 13},
       {4, 5, 14, 15, kNaN, kNaN}},
      {"a wave of gridcols samples is forward only", {floatWave({1, 2}), floatWave({3, 4})}, 2, 2, 2, {1, 2}, {}},
      // Integer samples used to give empty images under a header that promised pixels.
      {"16-bit samples as their values", {int16Wave}, 3, 1, 0, {-3, 7, 32767}, {32767, 7, -3}},
      {"32-bit samples as their values", {int32Wave}, 3, 1, 0, {-100000, 2, 16777216}, {16777216, 2, -100000}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string node = "/dev1/scopes/" + std::to_string(i) + "/wave";
    const std::string series = save({{node, test::gridNode(c.waves, c.cols, c.rows, c.direction)}});
    const test::SxmContents contents = test::readSxm(series + "/dev1_scopes_" + std::to_string(i) + "_wave_00000.sxm");
    EXPECT_EQ(channelRows(contents.header),
              (std::vector<Names>{{std::to_string(i), "val", "-", "both", "0.0E+0", "0.0E+0"}}));
    // The image size is taken from the forward expectation, and the backward expectation is padded
    // with NaN up to it.
    const std::size_t pixels = c.forward.size();
    ASSERT_EQ(contents.values.size(), 2 * pixels);
    EXPECT_EQ(texts(channel(contents, 0, pixels)), texts(c.forward));
    Values backward = c.backward;
    backward.resize(pixels, kNaN);
    EXPECT_EQ(texts(channel(contents, 1, pixels)), texts(backward));
  }
}

TEST_F(SxmSaverTest, NumpyReadsTheImagesAsTheQuantitiesOfTheSamples) {
  const std::vector<qmDemodSample> demods = {demod(0, 1, 1e3, 0.5, 0.25, -0.5),  demod(3, 4, 2e3, 1.5, 1.25, -1.5),
                                             demod(-1, 0, 3e3, 2.5, 2.25, -2.5), demod(0.1, -0.2, 4e3, 3.5, 3.25, -3.5),
                                             demod(5, 5, 5e3, 4.5, 4.25, -4.5),  demod(-2, -7, 6e3, 5.5, 5.25, -5.5)};
  const std::vector<CoreImpedanceSample> impedances = {impedance(3, -4, 100, 10),     impedance(-1, 0, 200, 20),
                                                       impedance(0.5, 2, 300, 30),    impedance(-6, -8, 400, 40),
                                                       impedance(1e-3, 1e3, 500, 50), impedance(7, 0.25, 600, 60)};
  // numpy reads the images on its own: big-endian float32 starting 15 bytes after the end tag,
  // reshaped to (2 x quantities, 2 rows, 3 columns). Each backward image is compared with the
  // forward one reversed along its columns.
  const std::string series = save({{"/dev1/demods/0/sample", test::gridNode(demods, 3, 2, 0)},
                                   {"/dev1/imps/0/sample", test::gridNode(impedances, 3, 2, 0)}});
  std::string demodRows, impedanceRows;
  for (const auto& s : demods) {
    // The column order here matches the script's unpacking "aux0, aux1, f, p, x, y";
    // std::to_string's six decimals hold every chosen value exactly.
    demodRows += "[" + std::to_string(s.auxin0) + "," + std::to_string(s.auxin1) + "," + std::to_string(s.frequency) +
                 "," + std::to_string(s.phase) + "," + std::to_string(s.x) + "," + std::to_string(s.y) + "],";
  }
  for (const auto& s : impedances) {
    impedanceRows += "[" + std::to_string(s.frequency) + "," + std::to_string(s.phase) + "," + std::to_string(s.realz) +
                     "," + std::to_string(s.imagz) + "," + std::to_string(s.param0) + "," + std::to_string(s.param1) +
                     "," + std::to_string(s.drive) + "," + std::to_string(s.bias) + "],";
  }
  const std::string script =
      "import numpy as np\n"
      "def image(path, quantities):\n"
      "    data = open(path, 'rb').read()\n"
      "    start = data.index(b':SCANIT_END:\\n\\x1a\\x04') + 15\n"
      "    return np.frombuffer(data[start:], '>f4').reshape(len(quantities) * 2, 2, 3)\n"
      "def check(name, path, quantities):\n"
      "    got = image(path, quantities)\n"
      "    for k, q in enumerate(quantities):\n"
      "        forward = np.asarray(q, np.float32).reshape(2, 3)\n"
      "        ok = np.array_equal(got[2 * k], forward) and np.array_equal(got[2 * k + 1], forward[:, ::-1])\n"
      "        print(name, k, 'OK' if ok else 'MISMATCH %s %s' % (got[2 * k].tolist(), got[2 * k + 1].tolist()))\n"
      "d = np.array([" +
      demodRows +
      "])\n"
      "aux0, aux1, f, p, x, y = d.T\n"
      "check('demod', " +
      test::pyString(series + "/dev1_demods_0_sample_00000.sxm") +
      ",\n"
      "      [aux0, aux1, f, p, np.arctan2(y, x), np.hypot(x, y), x, y])\n"
      "i = np.array([" +
      impedanceRows +
      "])\n"
      "f, p, re, im, p0, p1, drive, bias = i.T\n"
      "check('imp', " +
      test::pyString(series + "/dev1_imps_0_sample_00000.sxm") +
      ",\n"
      "      [f, p, re, im, np.hypot(re, im), np.arctan2(im, re), p0, p1, drive, bias])\n";
  const auto result = test::runPython(script);
  // A nonzero exit of the script fails with its output shown.
  ASSERT_EQ(result.second, 0) << result.first;
  Names expected;
  for (int k = 0; k < 8; ++k) expected.push_back("demod " + std::to_string(k) + " OK");
  for (int k = 0; k < 10; ++k) expected.push_back("imp " + std::to_string(k) + " OK");
  EXPECT_EQ(test::lines(result.first), expected);
}

// File numbers count files written, not chunks. Only the first chunk {1} and the last {6} give
// files. An empty chunk, a zero column or row count, and a one-row bidirectional grid take no
// number.
TEST_F(SxmSaverTest, EveryGriddedChunkWithSamplesGetsTheNextFileNumber) {
  auto node = std::make_shared<qmData<CoreDouble>>(true);
  test::addChunk(*node, test::doubles({1}), test::gridHeader(1, 1, 0));
  test::addChunk(*node, test::doubles({}), test::gridHeader(1, 1, 0));
  test::addChunk(*node, test::doubles({2}), test::gridHeader(0, 1, 0));
  test::addChunk(*node, test::doubles({3}), test::gridHeader(1, 0, 0));
  test::addChunk(*node, test::doubles({4, 5}), test::gridHeader(2, 1, 2));
  test::addChunk(*node, test::doubles({6}), test::gridHeader(1, 1, 0));
  test::LogCapture log;
  const std::string series = save({{"/dev1/d", node}});
  EXPECT_EQ(test::listFolder(series), (Names{"dev1_d_00000.sxm", "dev1_d_00001.sxm"}));
  // A single pixel appears once as forward and once as backward.
  EXPECT_EQ(test::readSxm(series + "/dev1_d_00000.sxm").values, (std::vector<float>{1, 1}));
  EXPECT_EQ(test::readSxm(series + "/dev1_d_00001.sxm").values, (std::vector<float>{6, 6}));
  // A one-row bidirectional grid has no pair of rows: no image, but a word why.
  EXPECT_EQ(
      log.count(logging::warning,
                "The bidirectional grid of /dev1/d has an odd number of rows (1); no SXM file is written for it."),
      1u)
      << log.text();
}

TEST_F(SxmSaverTest, PathsDifferingInDotAndUnderscoreShareOneNumbering) {
  // Both paths give the file name dev1_demods_0_sample_a, so their three chunks share one counter
  // and files() holds a single entry.
  const CoreNodeTree tree = {{"/dev1/demods/0/sample.a", test::gridNode(test::doubles({1}), 1, 1, 0)},
                             {"/dev1/demods/0/sample_a", test::gridNode(test::doubles({2}), 1, 1, 0)}};
  test::addChunk(dynamic_cast<qmData<CoreDouble>&>(*tree.at("/dev1/demods/0/sample_a")), test::doubles({3}),
                 test::gridHeader(1, 1, 0));
  SxmSaver saver(folder(), "run", 0);
  saver.write(tree);
  EXPECT_EQ(saver.files().size(), 1u);
  EXPECT_EQ(saver.files().begin()->first, "/dev1/demods/0/sample_a");
  const std::string series = folder() + "/run_000";
  EXPECT_EQ(test::listFolder(series), (Names{"dev1_demods_0_sample_a_00000.sxm", "dev1_demods_0_sample_a_00001.sxm",
                                             "dev1_demods_0_sample_a_00002.sxm"}));
  // In key order: "." sorts before "_".
  EXPECT_EQ(test::readSxm(series + "/dev1_demods_0_sample_a_00000.sxm").values, (std::vector<float>{1, 1}));
  EXPECT_EQ(test::readSxm(series + "/dev1_demods_0_sample_a_00002.sxm").values, (std::vector<float>{3, 3}));
}

// Integer and aux-input nodes still get an entry in files(), but no file. The series folder is not
// created without a file, not even for an empty tree.
TEST_F(SxmSaverTest, OtherNodeKindsCreateNoFileAndNoFolder) {
  auto integers = std::make_shared<qmData<CoreInteger>>(true);
  test::addChunk(*integers, {CoreInteger{1, 5}}, test::gridHeader(1, 1, 0));
  auto auxins = std::make_shared<qmData<qmAuxInSample>>(true);
  test::addChunk(*auxins, {qmAuxInSample{1, 0.5, 0.25}}, test::gridHeader(1, 1, 0));
  SxmSaver saver(folder(), "run", 0);
  saver.write({{"/dev1/auxins/0/sample", auxins}, {"/dev1/demods/0/rate", integers}});
  EXPECT_EQ(saver.files().size(), 2u);
  EXPECT_EQ(test::listFolder(folder()), Names{});
  saver.write({});
  EXPECT_EQ(test::listFolder(folder()), Names{});
}

TEST_F(SxmSaverTest, ChannelNumberOfEveryRowComesFromThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev2/imps/1/sample", "1"}, {"/dev1/demods/x/sample", "0"}, {"/dev1/demods/3a/sample", "0"},
      {"/dev1/sigouts/7", "0"},     {"/dev1/demods//sample", "0"},  {"/dev1/demods/99999999999999999999/sample", "0"},
  };
  CoreNodeTree tree;
  // Each path keeps its node even when its channel part is odd, and every one must still be
  // written with channel 0.
  for (const auto& c : cases) {
    tree[c.first] = test::gridNode(std::vector<CoreImpedanceSample>{impedance(1, 1, 1, 1)}, 1, 1, 0);
  }
  // The odd paths used to end the save before the nodes after them.
  const std::string series = save(tree);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The file name is the path without its leading slash and with '/' turned into '_'.
    std::string name = std::string(c.first).substr(1);
    std::replace(name.begin(), name.end(), '/', '_');
    const auto rows = channelRows(test::readSxm(series + "/" + name + "_00000.sxm").header);
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) EXPECT_EQ(row[0], c.second);
  }
}

TEST_F(SxmSaverTest, ASaveThatReusesItsIndexReplacesTheFiles) {
  const CoreNodeTree tree = {{"/dev1/d", test::gridNode(test::doubles({1, 2, 3, 4}), 2, 2, 0)}};
  // Saving again with index 0 writes the same file. An unchanged size and no second header show it
  // was replaced, not appended to.
  save(tree);
  const std::string path = folder() + "/run_000/dev1_d_00000.sxm";
  const auto first = boost::filesystem::file_size(path);
  save(tree);
  EXPECT_EQ(boost::filesystem::file_size(path), first);
  const std::string bytes = test::readFile(path);
  EXPECT_EQ(bytes.find(":NANONIS_VERSION:", 1), std::string::npos);
  // Forward 1,2,3,4, then each two-pixel row mirrored.
  EXPECT_EQ(test::readSxm(path).values, (std::vector<float>{1, 2, 3, 4, 2, 1, 4, 3}));
}

TEST_F(SxmSaverTest, AGridFarBeyondAnyScanIsLeftOutWithAnError) {
  // 65536 x 65536 pixels: 16 GiB of padding per channel for one sample.
  const CoreNodeTree tree = {{"/dev1/huge", test::gridNode(test::doubles({1}), 65536, 65536, 0)},
                             {"/dev1/small", test::gridNode(test::doubles({1, 2}), 2, 1, 0)}};
  test::LogCapture log;
  const std::string series = save(tree);
  EXPECT_EQ(test::listFolder(series), Names{"dev1_small_00000.sxm"});
  EXPECT_TRUE(log.contains("The grid of /dev1/huge (65536 x 65536) is too large for an SXM image")) << log.text();
}

TEST_F(SxmSaverTest, AFileThatCannotBeOpenedEndsTheSaveNamingIt) {
  const std::string series = folder() + "/run_000";
  // A folder where the file should go: not even root can open it for writing.
  boost::filesystem::create_directories(series + "/dev1_d_00000.sxm");
  const CoreNodeTree tree = {{"/dev1/d", test::gridNode(test::doubles({1}), 1, 1, 0)},
                             {"/dev1/e", test::gridNode(test::doubles({2}), 1, 1, 0)}};
  // The exception names the path and the system's reason. /dev1/e, which comes after /dev1/d in
  // the tree's key order, is then not written.
  test::expectThrowWith<QMIOException>([&] { save(tree); },
                                       "Could not write '" + series + "/dev1_d_00000.sxm': Is a directory");
  EXPECT_EQ(test::listFolder(series), Names{"dev1_d_00000.sxm"});
}

TEST_F(SxmSaverTest, AFileThatCannotBeWrittenEndsTheSaveNamingIt) {
  const std::string series = folder() + "/run_000";
  boost::filesystem::create_directories(series);
  // Opening the full device works; what is written into it cannot arrive.
  boost::filesystem::create_symlink("/dev/full", series + "/dev1_d_00000.sxm");
  const CoreNodeTree tree = {{"/dev1/d", test::gridNode(test::doubles({1}), 1, 1, 0)},
                             {"/dev1/e", test::gridNode(test::doubles({2}), 1, 1, 0)}};
  test::expectThrowWith<QMIOException>([&] { save(tree); },
                                       "Could not write '" + series + "/dev1_d_00000.sxm': No space left on device");
  EXPECT_EQ(test::listFolder(series), Names{"dev1_d_00000.sxm"});
}

TEST_F(SxmSaverTest, NamesFromPathsAndSaveNamesStayInTheSeriesFolder) {
  // Whatever the node paths and series names hold, every folder and file must stay under
  // directory.
  const std::string directory = folder() + "/a/b";
  const CoreNodeTree tree = {
      {"/dev1/&#46;&#46;&#47;&#46;&#46;&#47;&#46;&#46;&#47;up/0/sample", test::gridNode(test::doubles({1}), 1, 1, 0)},
      {"/../../../../x/0/y", test::gridNode(test::doubles({2}), 1, 1, 0)}};
  for (const char* name : {"../../out", "&#46;&#46;&#47;&#46;&#46;&#47;ref", "&#38;#46;&#38;#46;&#38;#47;twice"}) {
    SCOPED_TRACE(name);
    SxmSaver(directory, name, 0).write(tree);
  }
  // Nothing is created beside a or b, so no name reached above directory.
  EXPECT_EQ(test::listFolder(folder()), Names{"a"});
  EXPECT_EQ(test::listFolder(folder() + "/a"), Names{"b"});
  const auto series = test::listFolder(directory);
  // Three series names give three series folders, each with one regular file per node.
  ASSERT_EQ(series.size(), 3u);
  for (const auto& entry : series) {
    SCOPED_TRACE(entry);
    const auto files = test::listFolder(directory + "/" + entry);
    EXPECT_EQ(files.size(), 2u);
    for (const auto& file : files)
      EXPECT_TRUE(boost::filesystem::is_regular_file(directory + "/" + entry + "/" + file));
  }
  EXPECT_EQ(test::sxmFilesBelow(folder()).size(), 6u);
}

TEST_F(SxmSaverTest, TheSequenceIndexNamesTheSeriesFolder) {
  // Index 12 names the folder "run_012".
  const std::string series = save({{"/dev1/d", test::gridNode(test::doubles({1}), 1, 1, 0)}}, 12);
  EXPECT_EQ(test::listFolder(folder()), Names{"run_012"});
  EXPECT_EQ(test::listFolder(series), Names{"dev1_d_00000.sxm"});
}

TEST_F(SxmSaverTest, GwyddionReadsEveryKindAndRejectsATruncatedImage) {
  // The tree covers all five kinds, including an odd five-row bidirectional demodulator grid (two
  // image rows) and a reverse-direction double grid.
  const CoreNodeTree tree = {
      {"/dev1/demods/0/sample", test::gridNode(std::vector<qmDemodSample>(12, demod(1, 2, 3, 4, 5, 6)), 4, 3, 0)},
      {"/dev1/demods/1/sample", test::gridNode(std::vector<qmDemodSample>(5, demod(1, 2, 3, 4, 5, 6)), 2, 5, 2)},
      {"/dev1/d", test::gridNode(test::doubles({1, 2, 3}), 3, 1, 1)},
      {"/dev1/imps/0/sample", test::gridNode(std::vector<CoreImpedanceSample>(4, impedance(1, 2, 3, 4)), 2, 2, 0)},
      {"/dev1/scopes/0/wave", test::gridNode(std::vector<qmScopeWave>{floatWave({1, 2, 3, 4, 5})}, 3, 2, 2)}};
  const std::string series = save(tree);
  const auto files = test::sxmFilesBelow(series);
  // Each node gives exactly one file.
  ASSERT_EQ(files.size(), tree.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto read = test::gwyddionThumbnail(file);
    EXPECT_EQ(read.first, 0) << read.second;
  }
  // The reader is strict about the image length, which makes it a fair judge of the above.
  const std::string bytes = test::readFile(files.front());
  const std::string truncated = test::tempHome() + "/truncated.sxm";
  // Dropping 4 bytes removes one float, so the data no longer matches the header's pixel count and
  // the reader must reject the file.
  test::writeFile(truncated, bytes.substr(0, bytes.size() - 4));
  const auto rejected = test::gwyddionThumbnail(truncated);
  EXPECT_NE(rejected.first, 0) << rejected.second;
  boost::filesystem::remove(truncated);
}

}  // namespace sxmsavertest
}  // namespace quelmar
