// The ZView file object: the user template (created from the built-in text, edited,
// malformed), the header placeholders and the header block.
#include "LogCapture.h"
#include "QMException.h"
#include "ZViewFile.h"
#include "ZViewTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelmar {
namespace {

using test::builtInHeader;
using test::chunkHeaderAt;
using test::readFile;

// templatePath(), home() and writeTemplate(), used unqualified below, come from test::ZViewTest.
class ZViewFileTest : public test::ZViewTest {
 protected:
  /// What writeHeader puts into a fresh data file.
  std::string writtenHeader(ZViewFile& file, const ChunkHeader::Ptr_t& header, uint64_t points) {
    // The steps run open, write, close, so the returned text is a whole data file holding nothing
    // but the header, read back from filePath("").
    file.openDataFile();
    file.writeHeader(header, points);
    file.closeFile();
    return readFile(file.filePath(""));
  }
};

// With no template at templatePath(), construction writes the built-in text there, logs one status
// line and uses that text. Its first 24 lines become the header and its 25th the row.
TEST_F(ZViewFileTest, MissingTemplateIsCreatedFromTheBuiltInTextAndUsed) {
  test::LogCapture log;
  const ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  EXPECT_EQ(log.count(logging::status, "Creating default save template in " + templatePath()), 1u) << log.text();
  const std::string text = readFile(templatePath());
  EXPECT_EQ(text.size(), 1000u);
  const auto lines = test::linesWithEnds(text);
  ASSERT_EQ(lines.size(), 25u);
  for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
  EXPECT_EQ(file.fileTemplate().header,
            builtInHeader("${month}-${day}-${year}", "${hours}:${minutes}:${seconds}", "${numpoints}"));
  EXPECT_EQ(file.fileTemplate().row,
            "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n");
  // Without a fourth constructor argument the size limit takes this default. The line limit is the
  // largest uint64_t.
  EXPECT_EQ(file.maxFileSize(), 209715200u);
  EXPECT_EQ(file.maxLines(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(file.overwrite());
  EXPECT_EQ(file.rowCount(), 0u);
  EXPECT_EQ(file.firstTimestamp(), 0u);

  // A second file object reads the file that is now there and logs nothing.
  test::LogCapture again;
  // Construction reads the template the first object just wrote, so nothing is created or logged
  // this time.
  const ZViewFile second("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  EXPECT_FALSE(again.contains("Creating default save template")) << again.text();
  EXPECT_EQ(second.fileTemplate().header, file.fileTemplate().header);
}

// systemtime is read as microseconds since the epoch: 0 prints the epoch. The case with 999999
// added still prints the same second, so the fraction is dropped, not rounded. The point count
// prints in full, up to the largest uint64_t.
TEST_F(ZViewFileTest, BuiltInHeaderShowsTheChunkTimeAndThePointCount) {
  struct Case {
    const char* name;
    uint64_t systemtime;
    uint64_t points;
    const char* date;
    const char* time;
    const char* pointText;
  };
  const Case cases[] = {
      {"epoch", 0, 0, "01-01-1970", "00:00:00", "0"},
      {"zero padded", 981173106000000ull + 999999, 7, "02-03-2001", "04:05:06", "7"},
      {"end of year", 1577836799000000ull, 123456789012ull, "12-31-2019", "23:59:59", "123456789012"},
      {"leap day", 1709208009000000ull, 1, "02-29-2024", "12:00:09", "1"},
      {"reference", 1551776823000000ull, 18446744073709551615ull, "03-05-2019", "09:07:03", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZViewFile file("/dev1/sweeps/0/sample", test::freshFolder("zv"), "run");
    EXPECT_EQ(writtenHeader(file, chunkHeaderAt(c.systemtime), c.points), builtInHeader(c.date, c.time, c.pointText));
    // Writing the header counts only its 24 lines; no row is written here.
    EXPECT_EQ(file.lineCount(), 24u);
  }
}

// The last template line is the row, so only the first four lines are header. Each known
// placeholder is filled wherever it occurs, ${grid_mode} twice included. ${unknown} and the
// brace-less $grid_mode stay as written.
TEST_F(ZViewFileTest, EveryHeaderPlaceholderOfAnEditedTemplateIsFilled) {
  writeTemplate(
      "${filename}|${year}|${month}|${day}|${hours}|${minutes}|${seconds}|${month_str}\n"
      "${grid_columns}|${grid_rows}|${grid_mode}|${grid_operation}|${grid_direction}|${grid_repetitions}\n"
      "${grid_col_delta}|${grid_col_offset}|${grid_row_delta}|${grid_row_offset}\n"
      "${fft_bandwidth}|${fft_center}|${fft_nenbw}|${numpoints}|${grid_mode}|${unknown}|$grid_mode\n"
      "${frequency}\n");
  const std::string folder = test::freshFolder("zv");
  ZViewFile file("/dev1/imps/0/sample", folder, "run");
  auto header = chunkHeaderAt(981173106000000ull);
  header->gridcols = 4294967295u;
  header->gridrows = 7;
  header->gridmode = 2;
  header->gridoperation = 1;
  header->griddirection = 2;
  header->gridrepetitions = 3;
  header->gridcoldelta = 2500.0;
  header->gridcoloffset = -1.5e-9;
  header->gridrowdelta = 0.0;
  header->gridrowoffset = 1e300;
  header->bandwidth = 1.0 / 3.0;
  header->center = -0.0;
  header->nenbw = 12345678.9;
  // The data file sits in the series folder run_000 under the data folder. Its name is the node
  // path with slashes turned into underscores, plus a five-digit file number.
  const std::string path = folder + "/run_000/dev1_imps_0_sample_00000.txt";
  EXPECT_EQ(file.filePath(""), path);
  // Grid counts print as unsigned integers, even 4294967295. Grid and FFT doubles print in %e
  // style with six decimals, and -0.0 keeps its sign.
  const std::string expected = path + "|2001|02|03|04|05|06|Feb\n" +
                               "4294967295|7|linear|average|bidirectional|3\n"
                               "2.500000e+03|-1.500000e-09|0.000000e+00|1.000000e+300\n"
                               "3.333333e-01|-0.000000e+00|1.234568e+07|42|linear|${unknown}|$grid_mode\n";
  EXPECT_EQ(writtenHeader(file, header, 42), expected);
  EXPECT_EQ(file.lineCount(), 4u);
  // fillHeader alone leaves the point count and the month name to writeHeader.
  EXPECT_NE(file.fillHeader(header).find("${numpoints}|linear"), std::string::npos);
  EXPECT_NE(file.fillHeader(header).find("|${month_str}\n"), std::string::npos);
}

// The cases map mode 0 to 4 to off, nearest, linear, lanczos and exact. Operation 0 to 2 maps to
// replace, average and nearest, and direction 0 to 2 to forward, reverse and bidirectional. Larger
// values, up to 4294967295, give nearest, nearest and forward.
TEST_F(ZViewFileTest, GridTextsOfTheOtherNumbers) {
  writeTemplate("${grid_mode} ${grid_operation} ${grid_direction}\nrow\n");
  struct Case {
    uint32_t mode, operation, direction;
    const char* text;
  };
  const Case cases[] = {{0, 0, 0, "off replace forward\n"},
                        {1, 2, 1, "nearest nearest reverse\n"},
                        {3, 7, 3, "lanczos nearest forward\n"},
                        {4, 1, 2, "exact average bidirectional\n"},
                        {4294967295u, 4294967295u, 4294967295u, "nearest nearest forward\n"}};
  const ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto header = chunkHeaderAt(0);
    header->gridmode = c.mode;
    header->gridoperation = c.operation;
    header->griddirection = c.direction;
    // fillHeader returns only the filled header line; the "row" line of the template is kept as
    // the row.
    EXPECT_EQ(file.fillHeader(header), c.text);
  }
}

// The last line of the file is the row and every line before it is header. Line endings stay as in
// the file, except that a row without a final line feed gets "\n". An empty last line is itself
// the row.
TEST_F(ZViewFileTest, TemplateFilesOfOtherShapes) {
  struct Case {
    const char* name;
    const char* text;
    const char* header;
    const char* row;
  };
  const Case cases[] = {
      {"line feeds only", "A ${year}\nB\n${counter}\n", "A 1970\nB\n", "${counter}\n"},
      {"one line", "${counter}\r\n", "", "${counter}\r\n"},
      {"empty", "", "", ""},
      {"ends with an empty line", "A\n${counter}\n\n", "A\n${counter}\n", "\n"},
      {"no final line feed", "A\r\n${counter}", "A\r\n", "${counter}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeTemplate(c.text);
    ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
    EXPECT_EQ(file.fileTemplate().row, c.row);
    // A row placeholder in a header line, as ${counter} in the fourth case, is left unfilled by
    // writeHeader.
    EXPECT_EQ(writtenHeader(file, chunkHeaderAt(0), 0), c.header);
    EXPECT_EQ(readFile(templatePath()), c.text);  // the user's file is never rewritten
  }
}

// A null chunk header fills the fields as zeros, giving the epoch date and time. The point count
// still comes from the argument.
TEST_F(ZViewFileTest, EmptyChunkHeaderPointerCountsAsZeros) {
  ZViewFile file("/dev1/imps/0/sample", test::freshFolder("zv"), "run");
  EXPECT_EQ(writtenHeader(file, nullptr, 2), builtInHeader("01-01-1970", "00:00:00", "2"));
}

TEST_F(ZViewFileTest, TemplateFolderThatCannotBeMadeFailsTheConstruction) {
  // A plain file at home()/Quelmar takes the place of the template folder, so the constructor
  // throws a QMException about the failed directory creation.
  test::writeFile(home() + "/Quelmar", "a file where the folder belongs");
  test::expectThrowWith<QMException>([&] { ZViewFile("/dev1/imps/0/sample", test::freshFolder("zv"), "run"); },
                                     "Could not create directory");
}

}  // namespace
}  // namespace quelmar
