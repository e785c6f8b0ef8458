// The CSV data files of every node kind, checked against hand-written rows and read
// back with Python's csv module; number formats; 8-bit values as numbers.
#include "CsvFile.h"
#include "CsvSaveContext.h"
#include "LogCapture.h"
#include "RecordFields.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quelmar {
namespace {

using test::makeNode;
using Lines = std::vector<std::string>;

/// Writes tree as one CSV save (series 0 of "save") and returns the series folder.
std::string saveCsv(const CoreNodeTree& tree, const std::string& separator = ";") {
  // Each save gets a folder of its own, so an earlier test's files cannot be appended to.
  const std::string folder = test::freshFolder("csv");
  // The arguments are the folder, the save name, the series index, the cell separator and the
  // overwrite flag; false appends to files an earlier save left, as the appending test at the end
  // shows.
  CSVSaveContext context(folder, "save", 0, separator, false);
  // The rows are written under the "C" locale, and structure.xml is written only after all nodes.
  context.writeNodes(tree, "C");
  context.writeStructure();
  // The series folder is the save name joined with the index in at least three digits, so series 0
  // of "save" is "save_000".
  return folder + "/save_000";
}

// Splits at every separator and keeps empty cells, so "a;;b;" gives {"a", "", "b", ""} and an
// empty line gives one empty cell; the result is what Python's csv reader reports for an unquoted
// row.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::string cell;
  for (const char c : line) {
    if (c == separator) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell is pushed even when empty, which keeps the trailing empty cell of a header such
  // as "...;wave;;".
  cells.push_back(cell);
  return cells;
}

// Gives each header field of a scope wave a value of its own, so that a column that is swapped or
// missing shows up in kScopeFields; format is the sample format, and the cases below show 1
// writing waveint32, 2 writing wavefloat and 3 writing no values.
qmScopeWave timestampedScope(uint8_t format) {
  qmScopeWave w;
  w.timestamp = 40;
  w.triggertimestamp = 41;
  w.dt = 0.5;
  w.channelenable = {1, 0, 1, 0};
  w.channelinput = {0, 1, 2, 3};
  w.triggerenable = 1;
  w.triggerinput = 10;
  w.channelbwlimit = {1, 1, 0, 0};
  w.channelmath = {0, 2, 0, 0};
  w.channelscaling = {0.5f, 1, 1, 1};
  w.channeloffset = {0, 0.25, 0, 0};
  w.sequencenumber = 5;
  w.segmentnumber = 6;
  w.totalsegments = 7;
  w.blocknumber = 8;
  w.totalsamples = 9;
  w.datatransfermode = 3;
  w.blockmarker = 1;
  w.flags = 2;
  w.sampleformat = format;
  // The row holds the length of the vector it writes instead: 2 for format 1 and 1 for format 2.
  w.samplecount = 999;  // not what the row counts
  w.waveint32 = {100000, -100000};
  w.wavefloat = {0.125f};
  return w;
}

// Each four-entry channel array gets one column per channel, suffixed _0 to _3; "wave" heads the
// first sample value, and each further value adds an empty header cell.
const std::string kScopeHeader =
    "chunk;timestamp;triggertimestamp;dt;channelenable_0;channelenable_1;channelenable_2;channelenable_3;"
    "channelinput_0;channelinput_1;channelinput_2;channelinput_3;triggerenable;triggerinput;"
    "channelbwlimit_0;channelbwlimit_1;channelbwlimit_2;channelbwlimit_3;channelmath_0;channelmath_1;"
    "channelmath_2;channelmath_3;channelscaling_0;channelscaling_1;channelscaling_2;channelscaling_3;"
    "channeloffset_0;channeloffset_1;channeloffset_2;channeloffset_3;sequencenumber;segmentnumber;"
    "totalsegments;blocknumber;totalsamples;datatransfermode;blockmarker;flags;sampleformat;samplecount;wave";
// The row of timestampedScope from chunk through flags, which stops before sampleformat so each
// case can append its own format, count and values.
const std::string kScopeFields = "0;40;41;0.5;1;0;1;0;0;1;2;3;1;10;1;1;0;0;0;2;0;0;0.5;1;1;1;0;0.25;0;0;5;6;7;8;9;3;1;2";

// The vectors case shows how these are written: type 6 "abc" becomes the cell "abc" with size 1,
// while the empty text and the type-9 "xy" both become size 0 and an empty cell; every one has
// timestamp 3.
CoreVectorData textVector(const std::string& text, uint32_t type = 6) {
  CoreVectorData v;
  v.elementType = type;
  v.vector = std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
  v.timestamp = 3;
  return v;
}

// name labels the trace, node builds a fresh node on each call, and expected holds the file's
// lines in order, header first.
struct KindCase {
  const char* name;
  std::function<qmNode::Ptr_t()> node;
  Lines expected;
};

// The doubles show the number formats: most are written with six significant digits
// (1234567.891234 as 1.23457e+06), but the demod and impedance freq, the PWA frequency and the
// sweeper's frequency signal keep more digits.
std::vector<KindCase> kindCases() {
  qmPwaWave pwa;
  pwa.timestamp = 20;
  pwa.samplecount = 100;
  pwa.frequency = 1234567.891234567;
  pwa.inputselect = 1;
  pwa.oscselect = 2;
  pwa.harmonic = 3;
  pwa.type = 4;
  pwa.mode = 5;
  pwa.overflow = 1;
  pwa.commensurable = 0;
  // Each bin holds binphase, x, y and countbin; the file writes one row per quantity, with one
  // cell per bin, after the row of scalar fields.
  pwa.bins = {{0.5, 1, 2, 7}, {1.5, 3, 4, 8}};

  qmScopeWave plainScope;
  plainScope.timestamp = 30;
  plainScope.dt = 1e-6;
  plainScope.channelinput[0] = 2;
  plainScope.triggerinput = 3;
  plainScope.channelbwlimit[0] = 1;
  plainScope.waveint16 = {1, -2, 3};

  CoreSweeperWave sweep;
  sweep.timestamp = 50;
  sweep.samplecount = 2;
  sweep.doubleSignals = {{"frequency", {1234567.891234567, 2}}, {"x", {1234567.891234567, 0.5}}};
  // 18446744073709551615 is the largest uint64_t, and it must come out in full.
  sweep.integerSignals = {{"count", {1, 18446744073709551615ull}}};

  CoreSpectrumWave spectrum;
  spectrum.timestamp = 60;
  spectrum.samplecount = 1;
  spectrum.doubleSignals = {{"grid", {1234567.891234567}}};
  // Only the double signal is written; the integer signal does not appear in the row.
  spectrum.integerSignals = {{"ignored", {5}}};

  // The 8-bit values 10 and 59 would be a line feed and a ';' if written as characters, and they
  // would break the row; they must be written as numbers. 9223372036854775808 lies above the int64
  // range.
  std::vector<CoreVectorData> vectors{CoreVectorData(std::vector<uint8_t>{65, 10, 59, 0}),
                                      CoreVectorData(std::vector<uint16_t>{1, 65535}),
                                      CoreVectorData(std::vector<uint32_t>{4000000000u}),
                                      CoreVectorData(std::vector<uint64_t>{9223372036854775808ull}),
                                      CoreVectorData(std::vector<float>{0.5f, 1e-7f}),
                                      CoreVectorData(std::vector<double>{1234567.891}),
                                      textVector("abc"),
                                      textVector(""),
                                      textVector("xy", 9)};

  return {
      {"demod",
       [] {
         // The fields are timestamp, x, y, freq, phase, dio, trigger, auxin0 and auxin1, in the
         // order of the header below.
         return makeNode<qmDemodSample>(
             {{{10, 1234567.891234, 0.5, 1234567.891234, 0.25, 7, 3, 1.5, -2}}});
       },
       {"chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1",
        "0;10;1.23457e+06;0.5;1234567.891234;0.25;7;3;1.5;-2"}},
      {"auxin", [] { return makeNode<qmAuxInSample>({{{5, 0.1, 2e-7}}}); },
       {"chunk;timestamp;ch0;ch1", "0;5;0.1;2e-07"}},
      {"dio", [] { return makeNode<qmDioSample>({{{6, 0xFFFFFFFFu}}}); },
       {"chunk;timestamp;bits", "0;6;4294967295"}},
      {"double", [] { return makeNode<CoreDouble>({{{7, 3.14159265}}}); },
       {"chunk;timestamp;value", "0;7;3.14159"}},
      {"integer", [] { return makeNode<CoreInteger>({{{8, -9000000000}}}); },
       {"chunk;timestamp;value", "0;8;-9000000000"}},
      {"complex", [] { return makeNode<CoreComplex>({{{9, 1.5, -2.5}}}); },
       {"chunk;timestamp;real;imag", "0;9;1.5;-2.5"}},
      {"string", [] { return makeNode<CoreString>({{{11, "text"}}}); },
       {"chunk;timestamp;value", "0;11;text"}},
      {"text", [] { return makeNode<std::string>({{"hello", "world"}}); },
       {"chunk;value", "0;hello", "0;world"}},
      {"tree changed", [] { return makeNode<qmTreeChanged>({{{12, 2, "/dev1/x"}}}); },
       {"chunk;timestamp;action;name", "0;12;2;/dev1/x"}},
      {"async reply", [] { return makeNode<CoreAsyncReply>({{{13, 14, 65535, -5, 4000000000u}}}); },
       {"chunk;timestamp;sampletimestamp;command;resultcode;tag", "0;13;14;65535;-5;4000000000"}},
      {"impedance",
       [] { return makeNode<CoreImpedanceSample>({{{15, 1, 2, 123456789.123456, 4, 5, 6, 7, 8, 9, 10}}}); },
       {"chunk;timestamp;realz;imagz;freq;phase;flags;trigger;param0;param1;drive;bias",
        "0;15;1;2;123456789.12346;4;5;6;7;8;9;10"}},
      {"counter", [] { return makeNode<CoreCounterSample>({{{16, -3, 9}}}); },
       {"chunk;timestamp;counter;trigger", "0;16;-3;9"}},
      {"trigger", [] { return makeNode<CoreTriggerSample>({{{17, 18, 1, 2, 3, 4, 5}}}); },
       {"chunk;timeStamp;sampleTick;trigger;missedTriggers;awgTrigger;dio;sequenceIndex", "0;17;18;1;2;3;4;5"}},
      {"pwa", [pwa] { return makeNode<qmPwaWave>({{pwa}}); },
       {"chunk;timestamp;samplecount;frequency;harmonic;inputselect;oscselect;mode;type;overflow;commensurable",
        "0;20;100;1234567.891234567;3;1;2;5;4;1;0", "0;20;2;binphase;0.5;1.5", "0;20;2;x;1;3", "0;20;2;y;2;4",
        "0;20;2;countbin;7;8"}},
      {"scope without timestamps",
       [plainScope] {
         // Without timestamps the header keeps the older layout: only channel 0's input and
         // bandwidth limit, and samplecount taken from the three int16 values.
         auto node = makeScopeWaveNode(false);
         // grow(1) adds the one chunk whose samples are set next, so the row's chunk cell is 0.
         node->grow(1);
         node->chunks().back()->samples = {plainScope};
         return node;
       },
       {"chunk;timestamp;dt;scopechannel;triggerchannel;bwlimit;samplecount;wave;;", "0;30;1e-06;2;3;1;3;1;-2;3"}},
      {"scope int32",
       [] {
         auto node = makeScopeWaveNode(true);
         node->grow(1);
         node->chunks().back()->samples = {timestampedScope(1)};
         return node;
       },
       {kScopeHeader + ";", kScopeFields + ";1;2;100000;-100000"}},
      {"scope float with one sample",
       [] {
         auto node = makeScopeWaveNode(true);
         node->grow(1);
         node->chunks().back()->samples = {timestampedScope(2)};
         return node;
       },
       {kScopeHeader, kScopeFields + ";2;1;0.125"}},
      {"scope format 3",
       [] {
         auto node = makeScopeWaveNode(true);
         node->grow(1);
         node->chunks().back()->samples = {timestampedScope(3)};
         return node;
       },
       {kScopeHeader, kScopeFields + ";3;"}},
      {"sweeper", [sweep] { return makeNode<CoreSweeperWave>({{sweep}}); },
       {"chunk;timestamp;size;fieldname;;", "0;50;2;frequency;1234567.891234567;2", "0;50;2;x;1.23457e+06;0.5",
        "0;50;2;count;1;18446744073709551615"}},
      {"spectrum", [spectrum] { return makeNode<CoreSpectrumWave>({{spectrum}}); },
       {"chunk;timestamp;size;fieldname;", "0;60;1;grid;1.23457e+06"}},
      {"advisor of length 0", [] { return makeNode<CoreAdvisorWave>({{CoreAdvisorWave()}}); },
       {"chunk;timestamp;size;fieldname", "0;0;0;grid", "0;0;0;x", "0;0;0;y"}},
      {"vectors", [vectors] { return makeNode<CoreVectorData>({vectors}); },
       {"chunk;timestamp;size;vector", "0;0;4;65;10;59;0", "0;0;2;1;65535", "0;0;1;4000000000",
        "0;0;1;9223372036854775808", "0;0;2;0.5;1e-07", "0;0;1;1.23457e+06", "0;3;1;abc", "0;3;0;", "0;3;0;"}},
  };
}

TEST(CsvFile, RowsOfEveryKindReadBackWithPythonCsv) {
  const auto cases = kindCases();
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    const std::string series = saveCsv({{"/dev1/node", c.node()}});
    paths.push_back(series + "/dev1_node_00000.csv");
    EXPECT_EQ(test::lines(test::readFile(paths.back())), c.expected);
    // Only this case may log the unknown-format message.
    const bool format3 = std::string(c.name) == "scope format 3";
    // Once for the header line, once for the row.
    const std::string message = "Unknown scope sample format 3 in CSVFile.";
    const auto first = log.text().find(message);
    EXPECT_EQ(first != std::string::npos, format3);
    if (format3) {
      // Searching again from one past the first match requires a second message.
      EXPECT_NE(log.text().find(message, first + 1), std::string::npos);
    }
  }
  // All files are read in one Python run after the loop, in the order of cases, so files[k]
  // belongs to cases[k].
  const auto files = test::readCsvFilesWithPython(paths, ";");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto& rows = files[k];
    // ASSERT_EQ returns from the whole test, so the cases after a row-count mismatch go unchecked.
    ASSERT_EQ(rows.size(), cases[k].expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], split(cases[k].expected[i], ';')) << i;
  }
}

// Cells are joined by the whole separator string, and a comma inside a value is written as it is,
// without quotes.
TEST(CsvFile, TextIsWrittenUnquotedAndSeparatorsMayBeLong) {
  const std::string series =
      saveCsv({{"/dev1/s", makeNode<CoreString>({{{1, "a,b"}, {2, "2,5"}}})}, {"/dev1/d", makeNode<CoreDouble>({{{3, 2.5}}})}},
              " | ");
  EXPECT_EQ(test::readFile(series + "/dev1_s_00000.csv"), "chunk | timestamp | value\n0 | 1 | a,b\n0 | 2 | 2,5\n");
  EXPECT_EQ(test::readFile(series + "/dev1_d_00000.csv"), "chunk | timestamp | value\n0 | 3 | 2.5\n");
}

TEST(CsvFile, WaveHeadersHoldEveryTableRowOnce) {
  // The PWA wave's columns are its whole field table, in the files' own order; the vector
  // row's are its table without the flags, its values preceded by their count.
  std::vector<std::string> pwaNames;
  // forEachField visits each entry of the wave's field table and records its name.
  forEachField<qmPwaWave>([&pwaNames](const char* name, auto /*member*/) { pwaNames.emplace_back(name); });
  // Drops the leading "chunk" column, which the next line checks and which the field table lacks.
  std::vector<std::string> pwaColumns(csvPwaHeaderColumns().begin() + 1, csvPwaHeaderColumns().end());
  EXPECT_EQ(csvPwaHeaderColumns().front(), "chunk");
  // Sorting makes the comparison ignore order, but a name written twice still shows as a mismatch.
  std::sort(pwaNames.begin(), pwaNames.end());
  std::sort(pwaColumns.begin(), pwaColumns.end());
  EXPECT_EQ(pwaColumns, pwaNames);
  EXPECT_EQ(csvVectorHeaderColumns(), (std::vector<std::string>{"chunk", "timestamp", "size", "vector"}));
}

TEST(CsvFile, UnsignedValueRows) {
  // The kind of the visitor's fifth slot: a value without timestamp.
  const std::string folder = test::freshFolder("u64");
  {
    // The file is named from the node path, "/dev1/u" becoming dev1_u_00000.csv under save_000.
    CSVFile file("/dev1/u", folder, "save", nullptr);
    file.openFile(false);
    file.writeValueRow(uint64_t{18446744073709551615ull});
    // nextChunk raises the chunk cell from 0 to 1 for the rows that follow.
    file.nextChunk();
    file.writeValueRow(uint64_t{7});
    // One header line plus two rows.
    EXPECT_EQ(file.lineCount(), 3u);
    file.closeFile();
  }
  EXPECT_EQ(test::readFile(folder + "/save_000/dev1_u_00000.csv"), "chunk;value\n0;18446744073709551615\n1;7\n");
  // The structure description of this kind has two columns, chunk and the uint64 value.
  const auto& description = csvKindDescription(CsvKind::UInt64);
  EXPECT_EQ(description.description, "qmData uint64_t");
  ASSERT_EQ(description.columns.size(), 2u);
  EXPECT_EQ(description.columns[1].datatype, "uint64");
}

TEST(CsvFile, LocaleByName) {
  // "" selects the environment's locale; in each case 1234.5 must keep its '.' and get no digit
  // grouping.
  for (const char* locale : {"C", "", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const std::string folder = test::freshFolder("locale");
    CSVSaveContext context(folder, "save", 0, ";", false);
    context.writeNodes({{"/dev1/d", makeNode<CoreDouble>({{{1, 1234.5}}})}}, locale);
    EXPECT_EQ(test::readFile(folder + "/save_000/dev1_d_00000.csv"), "chunk;timestamp;value\n0;1;1234.5\n");
  }
  CSVFile file("/dev1/d", test::freshFolder("locale"), "save", nullptr);
  // An unknown locale name throws instead of falling back.
  EXPECT_THROW(file.setLocale("xx_NOWHERE.nothing"), std::runtime_error);
  file.setLocale("C");  // the current one: nothing to do
}

TEST(CsvFile, AppendingToAnEarlierSaveAddsASecondHeaderOverwriteTruncates) {
  const std::string folder = test::freshFolder("append");
  // Two appending saves would leave two header and row pairs; the third save truncates the file,
  // so only one pair is left.
  for (const bool overwrite : {false, false, true}) {
    CSVSaveContext context(folder, "save", 0, ";", overwrite);
    context.writeNodes({{"/dev1/d", makeNode<CoreDouble>({{{1, 2}}})}}, "C");
  }
  EXPECT_EQ(test::readFile(folder + "/save_000/dev1_d_00000.csv"), "chunk;timestamp;value\n0;1;2\n");
  // A later appending save adds its own header line before its row.
  CSVSaveContext context(folder, "save", 0, ";", false);
  context.writeNodes({{"/dev1/d", makeNode<CoreDouble>({{{5, 6}}})}}, "C");
  EXPECT_EQ(test::readFile(folder + "/save_000/dev1_d_00000.csv"),
            "chunk;timestamp;value\n0;1;2\nchunk;timestamp;value\n0;5;6\n");
}

}  // namespace
}  // namespace quelmar
