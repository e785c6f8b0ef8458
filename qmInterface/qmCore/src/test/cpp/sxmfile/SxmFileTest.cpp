// The scan image file object: its built-in template, the channel number of a node path,
// the header filler and the channel table.
#include "SxmFile.h"

#include "SxmChannels.h"
#include "SxmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace quelmar {
namespace sxmfiletest {

using Names = std::vector<std::string>;

// Adds nothing to test::SxmTest; every test here builds its SxmFile on that fixture's folder() as
// the save directory.
class SxmFileTest : public test::SxmTest {};

// The header is 879 bytes and the row 54, which adds up to the template's 933, so the split
// neither drops nor adds a byte.
TEST_F(SxmFileTest, TemplateSplitsIntoHeaderAndChannelRow) {
  const std::string full = SxmFile::kTemplate;
  EXPECT_EQ(full.size(), 933u);
  // With no carriage return anywhere in the template, every header line ends in a bare newline.
  EXPECT_EQ(full.find('\r'), std::string::npos);
  SxmFile file("/dev1/demods/0/sample", folder(), "run");
  const std::string& header = file.fileTemplate().header;
  EXPECT_EQ(header.size(), 879u);
  EXPECT_EQ(test::lines(header).size(), 59u);
  // The last 13 bytes are the 12 characters of the end tag plus its newline, so the header stops
  // right after the tag.
  EXPECT_EQ(header.substr(header.size() - 13), ":SCANIT_END:\n");
  // rfind with start position 0 matches only at offset 0, so this is a starts-with check on the
  // first four header lines.
  EXPECT_EQ(header.rfind(":NANONIS_VERSION:\n2\n:SCANIT_TYPE:\nFLOAT  MSBFIRST\n", 0), 0u);
  // The ${...} fields are filled per channel by makeChannelRows. The two fixed 0.0E+0 columns
  // become the calibration and offset cells seen in the channel-row test.
  EXPECT_EQ(file.fileTemplate().row, "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n");
  EXPECT_EQ(file.fileTemplate().row.size(), 54u);
  EXPECT_TRUE(file.channelData().empty());
}

// Splitting "/dev2/imps/1/sample" at '/' gives "", "dev2", "imps", "1", and the fourth part is the
// number. Only a whole decimal part that fits in 64 bits counts. Leading zeros still read as
// decimal ("007" gives 7), and the largest uint64 is accepted. Letters, a sign, an empty part, one
// more than the largest uint64, or a path with no leading slash (its fourth part is then "sample")
// all give 0.
TEST_F(SxmFileTest, ChannelNumberComesFromTheFourthPathPart) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"/dev2/imps/1/sample", 1},
      {"/dev1234/demods/3/sample", 3},
      {"/dev1234/demods/007/sample", 7},
      {"/dev1/demods/18446744073709551615/sample", 18446744073709551615ull},
      {"/dev1234/demods/x/sample", 0},
      {"/dev1234/demods/3a/sample", 0},
      {"/dev1234/demods/-3/sample", 0},
      {"/dev1234/sigouts/0", 0},
      {"dev1/demods/3/sample", 0},
      {"", 0},
      // An empty or oversized part used to end the whole save.
      {"/dev1234/demods//sample", 0},
      {"/dev1/demods/18446744073709551616/sample", 0},
      {"/dev1/demods/123456789012345678901/sample", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(sxmChannelNumber(c.first), c.second);
    // The constructor's stored number must agree with the free function on every case, odd paths
    // included.
    EXPECT_EQ(SxmFile(c.first, folder(), "run").channelNumber(), c.second);
  }
}

// Traced: gridmode 1 prints "nearest", gridoperation 1 "average", direction 2 "bidirectional".
// Seven rows in a bidirectional grid become 3 image rows, so SCAN_PIXELS reads "100\t3". Grid and
// FFT doubles print in six-decimal E form, and a NaN center prints "NAN". The SCAN_FILE value is
// the folder, the series "run_000", then the node path without its leading slash and with '/'
// turned into '_', then "_00000.sxm".
TEST_F(SxmFileTest, HeaderCarriesTheChunkHeadersGridAndFftFields) {
  SxmFile file("/dev1/demods/0/sample", folder(), "run");
  auto header = test::gridHeader(100, 7, 2);
  header->gridmode = 1;
  header->gridoperation = 1;
  header->gridrepetitions = 3;
  header->gridcoldelta = 0.5;
  header->bandwidth = 1250.0;
  header->center = std::numeric_limits<double>::quiet_NaN();
  header->nenbw = 2.5e-3;
  const Names expected = {":NANONIS_VERSION:",
                          "2",
                          ":SCANIT_TYPE:",
                          "FLOAT  MSBFIRST",
                          ":REC_DATE:",
                          "(date)",
                          ":REC_TIME:",
                          "(time)",
                          ":REC_TEMP:",
                          "0.0",
                          ":ACQ_TIME:",
                          "0.0",
                          ":SCAN_PIXELS:",
                          "100\t3",
                          ":SCAN_FILE:",
                          folder() + "/run_000/dev1_demods_0_sample_00000.sxm",
                          ":SCAN_TIME:",
                          "1.0E-3\t1.0E-3",
                          ":SCAN_RANGE:",
                          "1.0E-6\t1.0E-6",
                          ":SCAN_OFFSET:",
                          "0.0E+0\t0.0E+0",
                          ":SCAN_ANGLE:",
                          "0.0E+0",
                          ":SCAN_DIR:",
                          "up",
                          ":BIAS:",
                          "0.0E+0",
                          ":Z-CONTROLLER:",
                          "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const",
                          "-\t0\t0.0E+00\t0.0E+00\t0.0E+00",
                          ":COMMENT:",
                          ":Grid>Mode:",
                          "nearest",
                          ":Grid>Operation:",
                          "average",
                          ":Grid>Columns:",
                          "100",
                          ":Grid>Rows:",
                          "3",
                          ":Grid>Scan direction:",
                          "bidirectional",
                          ":Grid>Repetitions:",
                          "3",
                          ":Grid>Delta:",
                          "5.000000E-01",
                          ":Grid>Delay:",
                          "0.000000E+00",
                          ":FFT>bandwidth:",
                          "1.250000E+03",
                          ":FFT>Center:",
                          "NAN",
                          ":FFT>Nenbw:",
                          "2.500000E-03",
                          "",
                          ":DATA_INFO:",
                          "Channel\tName\tUnit\tDirection\tCalibration\tOffset",
                          "${data_info}",
                          ":SCANIT_END:"};
  // The result still holds ${data_info}, which is left for the channel rows.
  const std::string text = file.fillHeader(header);
  EXPECT_EQ(text.back(), '\n');
  Names lines = test::lines(text);
  ASSERT_EQ(lines.size(), expected.size());
  // Date and time change with the clock, so they are masked here; their format is checked against
  // the clock in DateAndTimeComeFromTheLocalClock.
  lines[5] = "(date)";
  lines[7] = "(time)";
  EXPECT_EQ(lines, expected);
  // Filling reads the object only.
  EXPECT_EQ(file.fileCount(), 0u);
  EXPECT_FALSE(file.directoryCreated());
}

// Rows are halved only for direction 2, rounding down: 7 gives 3, and 4294967295 gives 2147483647.
// An unknown direction (9) reads as forward. The modes map as 0 off, 1 nearest, 2 linear, 3
// lanczos, 4 exact. The largest column count prints in full.
TEST_F(SxmFileTest, GridTextsFollowTheChunkHeader) {
  struct Case {
    const char* name;
    uint32_t cols, rows, direction, mode;
    const char* pixels;
    const char* rowsText;
    const char* directionText;
    const char* modeText;
  };
  const Case cases[] = {
      {"bidirectional halves the rows", 100, 7, 2, 0, "100\t3", "3", "bidirectional", "off"},
      {"forward keeps them", 100, 7, 0, 1, "100\t7", "7", "forward", "nearest"},
      {"reverse keeps them", 100, 7, 1, 2, "100\t7", "7", "reverse", "linear"},
      {"unknown direction reads forward", 5, 4, 9, 4, "5\t4", "4", "forward", "exact"},
      {"largest grid", 4294967295u, 4294967295u, 2, 3, "4294967295\t2147483647", "2147483647", "bidirectional",
       "lanczos"},
  };
  const SxmFile file("/dev1/demods/0/sample", folder(), "run");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = test::gridHeader(c.cols, c.rows, c.direction);
    header->gridmode = c.mode;
    const std::string text = file.fillHeader(header);
    EXPECT_EQ(test::sectionValue(text, ":SCAN_PIXELS:"), c.pixels);
    EXPECT_EQ(test::sectionValue(text, ":Grid>Rows:"), c.rowsText);
    EXPECT_EQ(test::sectionValue(text, ":Grid>Columns:"), std::to_string(c.cols));
    EXPECT_EQ(test::sectionValue(text, ":Grid>Scan direction:"), c.directionText);
    EXPECT_EQ(test::sectionValue(text, ":Grid>Mode:"), c.modeText);
  }
}

// The stamp is checked against local time worked out here: UTC shifted by the zone's offset,
// formatted through gmtime_r. So the expectation does not depend on the library's own handling of
// TZ. The stamp format is dd.mm.yyyy HH:MM:SS.
TEST_F(SxmFileTest, DateAndTimeComeFromTheLocalClock) {
  // "QMT-5" is five hours east of UTC in POSIX notation, so no zone database is needed.
  const std::pair<const char*, long> zones[] = {{"UTC", 0}, {"QMT-5", 5 * 3600}};
  const SxmFile file("/dev1/demods/0/sample", folder(), "run");
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.first);
    // The zone is given through the TZ variable for this iteration; fillHeader's local time is
    // expected to follow it.
    test::ScopedEnv tz("TZ", zone.first);
    const std::time_t before = std::time(nullptr);
    const std::string text = file.fillHeader(test::gridHeader(1, 1, 0));
    const std::time_t after = std::time(nullptr);
    const std::string stamp = test::sectionValue(text, ":REC_DATE:") + " " + test::sectionValue(text, ":REC_TIME:");
    Names candidates;
    // Every second from before to after is a candidate, so a fill that crosses a second boundary
    // still matches one of them.
    for (std::time_t t = before; t <= after; ++t) {
      const std::time_t shifted = t + zone.second;
      std::tm utc{};
      ::gmtime_r(&shifted, &utc);
      char expected[32];
      std::strftime(expected, sizeof(expected), "%d.%m.%Y %H:%M:%S", &utc);
      candidates.push_back(expected);
    }
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), stamp), candidates.end()) << stamp;
  }
}

// A ${year} in the directory must already be resolved in SCAN_FILE, while ${data_info} is still
// present for the channel table to replace.
TEST_F(SxmFileTest, FileNameIsFilledFirstAndTheChannelTableLeftOpen) {
  const std::string directory = folder() + "/${year}";
  const SxmFile file("/dev1/demods/0/sample", directory, "run");
  const std::string text = file.fillHeader(test::gridHeader(2, 2, 0));
  // REC_DATE is dd.mm.yyyy, so the year starts at offset 6 and must be four characters long.
  const std::string year = test::sectionValue(text, ":REC_DATE:").substr(6);
  ASSERT_EQ(year.size(), 4u);
  EXPECT_EQ(test::sectionValue(text, ":SCAN_FILE:"), folder() + "/" + year + "/run_000/dev1_demods_0_sample_00000.sxm");
  EXPECT_NE(text.find("\n${data_info}\n"), std::string::npos);
}

// Each label fills the row template once, in label order, with the given channel number and
// direction "both". The largest uint64 prints in full, and an empty label list gives an empty
// string.
TEST_F(SxmFileTest, ChannelRowsCarryTheChannelNumberAndBoth) {
  const SxmFile file("/dev1/imps/0/sample", folder(), "run");
  std::vector<SxmFile::ChannelLabel> labels;
  // The labels come in the order of SxmChannels<CoreImpedanceSample>::quantities, which is the
  // order the expected rows follow.
  for (const auto& quantity : SxmChannels<CoreImpedanceSample>::quantities)
    labels.emplace_back(quantity.name, quantity.unit);
  const Names expected = {
      "18446744073709551615\tfreq\tHz\tboth\t0.0E+0\t0.0E+0",  "18446744073709551615\tphase\tdeg\tboth\t0.0E+0\t0.0E+0",
      "18446744073709551615\treal\tohm\tboth\t0.0E+0\t0.0E+0", "18446744073709551615\timage\tohm\tboth\t0.0E+0\t0.0E+0",
      "18446744073709551615\tabs\tohm\tboth\t0.0E+0\t0.0E+0",  "18446744073709551615\tphi\tdeg\tboth\t0.0E+0\t0.0E+0",
      "18446744073709551615\tparam0\t-\tboth\t0.0E+0\t0.0E+0", "18446744073709551615\tparam1\t-\tboth\t0.0E+0\t0.0E+0",
      "18446744073709551615\tdrive\t-\tboth\t0.0E+0\t0.0E+0",  "18446744073709551615\tbias\t-\tboth\t0.0E+0\t0.0E+0"};
  const std::string rows = file.makeChannelRows(18446744073709551615ull, labels);
  EXPECT_EQ(rows.back(), '\n');
  EXPECT_EQ(test::lines(rows), expected);
  EXPECT_EQ(file.makeChannelRows(0, {}), "");
}

// sxmFileWord returns a word whose bytes, read in memory order, are the float's bits most
// significant first. That is why the expected strings are the bytes exactly as they lie in the
// file.
TEST_F(SxmFileTest, FileWordsAreBigEndianSinglePrecision) {
  const std::pair<float, const char*> cases[] = {
      {1.0f, "\x3f\x80\x00\x00"},
      {static_cast<float>(M_PI / 2), "\x3f\xc9\x0f\xdb"},
      {-2.0f, "\xc0\x00\x00\x00"},
      {std::numeric_limits<float>::infinity(), "\x7f\x80\x00\x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const uint32_t word = sxmFileWord(c.first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&word), 4), std::string(c.second, 4));
  }
}

}  // namespace sxmfiletest
}  // namespace quelmar
