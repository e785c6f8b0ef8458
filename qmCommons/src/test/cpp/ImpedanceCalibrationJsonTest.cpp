/*
 * Tests the JSON side of CalibTraces: the exact layout writeCalibTraceJSON produces and the rules
 * parseCalibTraceJSON applies. Round trips over every mode compare header and traces, treating NaN
 * as equal, and check that reading prepares the interpolators. A table of hand-written documents
 * covers case-insensitive keys, mode and input texts, limit tables of the wrong length, repeated
 * and unknown members, and dropped traces. Further cases cover logged messages and the exceptions
 * for content, conversion and syntax errors, with what each leaves in the record. Truncated and
 * bit-flipped documents must end in one of those outcomes or in a record whose binary image is
 * whole.
 */
#include "ImpedanceCalibration.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quelmar {
namespace calib_jsontest {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Writes into a byte vector and returns it as text, so documents can be compared and searched
// exactly.
std::string documentOf(const CalibTraces& record) {
  std::vector<uint8_t> out;
  record.writeCalibTraceJSON(out);
  return std::string(out.begin(), out.end());
}

// The device name passed in is the one an INTERNAL document's DEVICE is compared with.
CalibTraces parsed(const std::string& document, const std::string& device = "dev1") {
  CalibTraces record;
  record.parseCalibTraceJSON(bytes(document), device);
  return record;
}

// NaN never equals itself, so two NaNs count as the same number here; every other pair must
// compare equal.
bool sameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ASSERT_EQ only leaves this helper, so a size mismatch stops the element loop without ending the
// caller's test.
void expectSameList(const CalibComplexList& a, const CalibComplexList& b, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(sameNumber(a[i].real(), b[i].real())) << i << ": " << a[i] << " vs " << b[i];
    EXPECT_TRUE(sameNumber(a[i].imag(), b[i].imag())) << i << ": " << a[i] << " vs " << b[i];
  }
}

template <class T>
void expectSameNumbers(const std::vector<T>& a, const std::vector<T>& b, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(sameNumber(a[i], b[i])) << i << ": " << a[i] << " vs " << b[i];
}

void expectSamePair(const CalibPair& a, const CalibPair& b, const char* what) {
  EXPECT_TRUE(sameNumber(a.first, b.first) && sameNumber(a.second, b.second))
      << what << ": (" << a.first << ", " << a.second << ") vs (" << b.first << ", " << b.second << ")";
}

// Compares every header member; start and stop go through sameNumber because they may be NaN.
void expectSameHeader(const CalibTracesHeader& a, const CalibTracesHeader& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.preamp, b.preamp);
  EXPECT_EQ(a.lastInternalCalib, b.lastInternalCalib);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_TRUE(sameNumber(a.start, b.start)) << a.start << " vs " << b.start;
  EXPECT_TRUE(sameNumber(a.stop, b.stop)) << a.stop << " vs " << b.stop;
  EXPECT_EQ(a.points, b.points);
  expectSameNumbers(a.compDelay, b.compDelay, "compDelay");
  expectSameList(a.freqLimit4T, b.freqLimit4T, "freqLimit4T");
  expectSameList(a.freqLimit2T, b.freqLimit2T, "freqLimit2T");
  EXPECT_EQ(a.currentInput, b.currentInput);
  EXPECT_EQ(a.voltageInput, b.voltageInput);
}

// The traces as the parser leaves them: lists not present become not measured.
void expectSameTrace(const CalibTrace& written, const CalibTrace& read) {
  EXPECT_EQ(written.flags, read.flags);
  EXPECT_EQ(written.voltageChannel, read.voltageChannel);
  EXPECT_EQ(written.currentChannel, read.currentChannel);
  EXPECT_EQ(written.outputChannel, read.outputChannel);
  expectSameNumbers(written.voltageRanges, read.voltageRanges, "voltageRanges");
  expectSameNumbers(written.currentRanges, read.currentRanges, "currentRanges");
  EXPECT_TRUE(sameNumber(written.extVoltageGain, read.extVoltageGain));
  EXPECT_TRUE(sameNumber(written.extCurrentGain, read.extCurrentGain));
  expectSamePair(written.shortRL, read.shortRL, "shortRL");
  expectSamePair(written.openRC, read.openRC, "openRC");
  expectSamePair(written.loadRC, read.loadRC, "loadRC");
  expectSamePair(written.short2TRL, read.short2TRL, "short2TRL");
  expectSamePair(written.open2TRC, read.open2TRC, "open2TRC");
  expectSamePair(written.load2TRC, read.load2TRC, "load2TRC");
  EXPECT_TRUE(sameNumber(written.voltageOffset, read.voltageOffset));
  EXPECT_TRUE(sameNumber(written.currentOffset, read.currentOffset));
  expectSameNumbers(written.frequency, read.frequency, "frequency");
  const std::pair<const CalibComplexList*, const CalibComplexList*> lists[] = {
      {&written.shortTrace, &read.shortTrace},           {&written.openTrace, &read.openTrace},
      {&written.loadTrace, &read.loadTrace},             {&written.commonModeTrace, &read.commonModeTrace},
      {&written.short2PTTrace, &read.short2PTTrace},     {&written.load2PTTrace, &read.load2PTTrace}};
  for (const auto& list : lists) {
    // A list the writer leaves out, because it has a NaN real part, comes back as one NaN pair per
    // frequency.
    if (calibListPresent(*list.first)) {
      expectSameList(*list.first, *list.second, "data list");
    } else {
      expectSameList(CalibComplexList(written.frequency.size(), {kNaN, kNaN}), *list.second, "absent data list");
    }
  }
}

// Values chosen to survive the document's eight significant digits exactly.
CalibTraces sampleRecord(ImpedanceCalibMode_enum mode) {
  CalibTraces record;
  record.mode = mode;
  record.version = 3;
  record.device = "dev4711";
  record.time = "2026-12-14 05:00:00";
  record.comment = "four-terminal, shielded";
  record.preamp = "none";
  record.lastInternalCalib = "2026-11-30";
  record.start = 100;
  record.stop = 5e6;
  record.points = 3;
  record.compDelay = {1.25e-9, 0, 3e-8};
  record.setDefaultFreqLimits();
  // One limit row differs from the defaults, so a round trip shows the table is read and not
  // replaced.
  record.freqLimit4T[3] = {2.5e-6, 125};
  // Input numbers 9 and 8 write as AUXIN2 and AUXIN1, as the conversion table at the end shows.
  record.currentInput = 9;
  record.voltageInput = 8;
  for (int k = 0; k < 2; ++k) {
    CalibTrace trace("", 3);
    // Flags and output channel differ between the two traces, so swapped traces would be caught.
    trace.flags = 0x1f + static_cast<uint32_t>(k);
    trace.voltageChannel = 1;
    trace.currentChannel = 2;
    trace.outputChannel = static_cast<uint32_t>(k);
    trace.voltageRanges = {0.5f, 3.0f};
    trace.currentRanges = {0.25f};
    trace.extVoltageGain = 0.5f;
    trace.extCurrentGain = 8.0f;
    trace.shortRL = {0.015, 2.5e-9};
    trace.openRC = {1e9, 1.5e-13};
    trace.loadRC = {100, 0};
    trace.short2TRL = {0.02, 3e-9};
    trace.open2TRC = {2e9, 2e-13};
    trace.load2TRC = {1000, 1e-12};
    trace.voltageOffset = -0.125;
    trace.currentOffset = 6.25e-5;
    trace.frequency = {100, 2500, 5e6};
    trace.shortTrace = {{1, -2}, {0.5, 1e-3}, {-3.75, 8}};
    trace.loadTrace = {{100, 0.5}, {101.5, -0.25}, {99, 12}};
    trace.short2PTTrace = {{0.125, 0.25}, {0.5, 1}, {2, 4}};
    trace.load2PTTrace = {{1e3, 1}, {1.5e3, -1}, {2e3, 0}};
    trace.commonModeTrace = {{1e-6, 2e-6}, {3e-6, 4e-6}, {5e-6, -6e-6}};
    if (k == 1) trace.openTrace = {{1, 1}, {2, 2}, {3, 3}};  // trace 0 keeps the NaN list
    record.traces.push_back(trace);
  }
  return record;
}

TEST(ImpedanceCalibrationJson, RoundTripsEveryMode) {
  // Every mode that has a text, as the conversion table at the end lists them.
  const ImpedanceCalibMode_enum modes[] = {NONE, SO, L, SL, OL, SOL, LLL, INTERNAL};
  for (ImpedanceCalibMode_enum mode : modes) {
    SCOPED_TRACE(impedanceCalibrationModeToString(mode));
    const CalibTraces written = sampleRecord(mode);
    const std::string document = documentOf(written);
    // The device is passed in upper case: for INTERNAL mode the device check ignores case.
    const CalibTraces read = parsed(document, "DEV4711");
    expectSameHeader(written, read);
    ASSERT_EQ(read.traces.size(), written.traces.size());
    for (std::size_t i = 0; i < read.traces.size(); ++i) {
      SCOPED_TRACE(i);
      expectSameTrace(written.traces[i], read.traces[i]);
      // Reading prepares the short, load and both two-terminal interpolators in every mode.
      EXPECT_TRUE(read.traces[i].shortInterpolator.prepared());
      EXPECT_TRUE(read.traces[i].loadInterpolator.prepared());
      EXPECT_TRUE(read.traces[i].short2PTInterpolator.prepared());
      EXPECT_TRUE(read.traces[i].load2PTInterpolator.prepared());
    }
    // In LLL mode the three load lists are written as LOAD0 to LOAD2 instead of SHORT, OPEN and
    // LOAD; the colon and space make each search match only a member name.
    const bool lll = mode == LLL;
    EXPECT_EQ(document.find("\"LOAD0\": ") != std::string::npos, lll);
    EXPECT_EQ(document.find("\"LOAD1\": ") != std::string::npos, lll);
    EXPECT_EQ(document.find("\"LOAD2\": ") != std::string::npos, lll);
    EXPECT_EQ(document.find("\"SHORT\": ") != std::string::npos, !lll);
    EXPECT_EQ(document.find("\"OPEN\": ") != std::string::npos, !lll);
    // Writing what was read gives the same document.
    EXPECT_EQ(documentOf(read), document);
  }
}

// The whole document of a small record, written out by hand.
TEST(ImpedanceCalibrationJson, LayoutLineByLine) {
  CalibTraces record;
  record.mode = SOL;
  record.time = "t";
  record.device = "dev1";
  record.stop = 1e8;
  record.points = 3;
  record.compDelay = {1e-5, 2.5};
  record.setDefaultFreqLimits();
  record.currentInput = 8;
  // The trace's name is not written, so it can be anything here.
  CalibTrace first("ignored", 2);
  first.flags = 5;
  first.voltageChannel = 1;
  first.voltageRanges = {0.1f, 1.0f};
  first.currentRanges = {1e-6f};
  first.extCurrentGain = 2.5f;
  first.currentOffset = 0.5;
  first.shortRL = {0.01, 1e-9};
  first.openRC = {1e9, 1e-12};
  first.loadRC = {100, 0};
  first.short2TRL = {0.02, 2e-9};
  first.open2TRC = {2e9, 2e-12};
  first.load2TRC = {200, 0};
  first.frequency = {1000, 2000};
  first.shortTrace = {{1, 2}, {3, 4}};
  first.loadTrace = {{5, 6}, {7, 8}};
  // Values with more than eight significant digits are rounded in the document, as the expected
  // text shows.
  first.short2PTTrace = {{0.25, -0.5}, {123456789, 1.23456784e-07}};
  first.openTrace[0] = {1, 1};  // one point still NaN: not present
  CalibTrace second("", 1);
  second.frequency = {1000};
  second.voltageRanges = {1};
  second.currentRanges = {0.001f};
  record.traces = {first, second};
  // Number lists separate items with " ," and pairs with ", "; unset header members write their
  // defaults (VERSION 1, START 1000), and TRACE holds only present lists, here LOAD, SHORT and
  // SHORT2PT, with OPEN left out.
  const std::string expected =
      "{\n"
      "  \"HEADER\":\n"
      "  {\n"
      "    \"MODE\": \"SOL\",\n"
      "    \"VERSION\": 1,\n"
      "    \"TIME\": \"t\",\n"
      "    \"DEVICE\": \"dev1\",\n"
      "    \"COMMENT\": \"\",\n"
      "    \"PREAMP\": \"\",\n"
      "    \"LASTINTERNALCALIB\": \"\",\n"
      "    \"START\": 1000,\n"
      "    \"STOP\": 1e+08,\n"
      "    \"POINTS\": 3,\n"
      "    \"COMPDELAY\": [1e-05 ,2.5],\n"
      "    \"FREQLIMIT4T\": [[0.01, 10000000], [0.001, 1000000], [1e-05, 1000], [0, 0], [0, 0], [0, 0], [0, 0], "
      "[0, 0]],\n"
      "    \"FREQLIMIT2T\": [[0.01, 10000000], [0.001, 1000000], [0.0001, 50000], [1e-05, 1000], [0, 0], [0, 0], "
      "[0, 0], [0, 0]],\n"
      "    \"CURRENTINPUT\": \"AUXIN1\",\n"
      "    \"VOLTAGEINPUT\": \"VOLTAGEINPUT1\"\n"
      "  },\n"
      "  \"TRACES\":\n"
      "  [\n"
      "    {\n"
      "      \"CONDITION\":\n"
      "      {\n"
      "        \"FLAGS\": 5,\n"
      "        \"VOLTAGECHANNEL\": 1,\n"
      "        \"VOLTAGERANGES\": [0.1 ,1],\n"
      "        \"CURRENTCHANNEL\": 0,\n"
      "        \"CURRENTRANGES\": [1e-06],\n"
      "        \"OUTPUTCHANNEL\": 0,\n"
      "        \"EXTVOLTAGEGAIN\": 1,\n"
      "        \"EXTCURRENTGAIN\": 2.5,\n"
      "        \"VOLTAGEOFFSET\": 0,\n"
      "        \"CURRENTOFFSET\": 0.5,\n"
      "        \"SHORTRL\": [0.01, 1e-09],\n"
      "        \"OPENRC\": [1e+09, 1e-12],\n"
      "        \"LOADRC\": [100, 0],\n"
      "        \"SHORT2TRL\": [0.02, 2e-09],\n"
      "        \"OPEN2TRC\": [2e+09, 2e-12],\n"
      "        \"LOAD2TRC\": [200, 0]\n"
      "      },\n"
      "      \"TRACE\":\n"
      "      {\n"
      "        \"FREQUENCY\": [1000 ,2000],\n"
      "        \"LOAD\": [[5, 6] ,[7, 8]],\n"
      "        \"SHORT\": [[1, 2] ,[3, 4]],\n"
      "        \"SHORT2PT\": [[0.25, -0.5] ,[1.2345679e+08, 1.2345678e-07]]\n"
      "      }\n"
      "    },\n"
      "    {\n"
      "      \"CONDITION\":\n"
      "      {\n"
      "        \"FLAGS\": 0,\n"
      "        \"VOLTAGECHANNEL\": 0,\n"
      "        \"VOLTAGERANGES\": [1],\n"
      "        \"CURRENTCHANNEL\": 0,\n"
      "        \"CURRENTRANGES\": [0.001],\n"
      "        \"OUTPUTCHANNEL\": 0,\n"
      "        \"EXTVOLTAGEGAIN\": 1,\n"
      "        \"EXTCURRENTGAIN\": 1,\n"
      "        \"VOLTAGEOFFSET\": 0,\n"
      "        \"CURRENTOFFSET\": 0,\n"
      "        \"SHORTRL\": [0, 0],\n"
      "        \"OPENRC\": [0, 0],\n"
      "        \"LOADRC\": [0, 0],\n"
      "        \"SHORT2TRL\": [0, 0],\n"
      "        \"OPEN2TRC\": [0, 0],\n"
      "        \"LOAD2TRC\": [0, 0]\n"
      "      },\n"
      "      \"TRACE\":\n"
      "      {\n"
      "        \"FREQUENCY\": [1000]\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(documentOf(record), expected);
}

// An empty HEADER object still replaces the whole header with defaults, and an empty TRACES list
// removes the two old traces.
TEST(ImpedanceCalibrationJson, RecordWithoutTracesWritesEmptyHeaderAndReadsDefaults) {
  CalibTraces record;
  record.mode = SOL;
  record.device = "dev9";
  const std::string document = documentOf(record);
  EXPECT_EQ(document,
            "{\n"
            "  \"HEADER\":\n"
            "  {\n"
            "  },\n"
            "  \"TRACES\":\n"
            "  [\n"
            "  ]\n"
            "}\n");
  CalibTraces read;
  // Non-default mode and two stale traces show that parsing replaces them.
  read.mode = OL;
  read.traces.resize(2);
  read.parseCalibTraceJSON(bytes(document), "dev1");
  CalibTraces defaults;
  defaults.setDefaultFreqLimits();
  expectSameHeader(defaults, read);
  EXPECT_TRUE(read.traces.empty());
}

// Texts with characters JSON must escape, and numbers that are not finite, still give a
// document that reads back (the not-finite ones as NaN).
TEST(ImpedanceCalibrationJson, EscapedTextsAndNullNumbersReadBack) {
  CalibTraces record = sampleRecord(SOL);
  // Quote, backslash, newline, tab and character 1 must be escaped; character 0x7f is written as
  // it is.
  record.comment = "say \"hi\"\\ \n\ttab\x01 \x7f end";
  record.device = "quote\"d";
  record.time = "back\\slash";
  // Infinities and NaN are written as null and read back as NaN.
  record.start = std::numeric_limits<double>::infinity();
  record.compDelay = {kNaN, 1};
  record.freqLimit4T[0] = {kNaN, -std::numeric_limits<double>::infinity()};
  CalibTrace& trace = record.traces[0];
  trace.voltageRanges = {std::numeric_limits<float>::quiet_NaN(), 1};
  trace.extVoltageGain = std::numeric_limits<float>::infinity();
  trace.shortRL = {kNaN, 1};
  trace.currentOffset = kNaN;
  trace.shortTrace[1] = {2, kNaN};  // present: only the real part marks a missing point
  const std::string document = documentOf(record);
  EXPECT_NE(document.find("\"COMMENT\": \"say \\\"hi\\\"\\\\ \\n\\ttab\\u0001 \x7f end\",\n"), std::string::npos)
      << document;
  EXPECT_NE(document.find("\"START\": null,\n"), std::string::npos);
  EXPECT_NE(document.find("\"COMPDELAY\": [null ,1],\n"), std::string::npos);
  EXPECT_NE(document.find("\"FREQLIMIT4T\": [[null, null], "), std::string::npos);
  EXPECT_NE(document.find("\"SHORTRL\": [null, 1],\n"), std::string::npos);
  EXPECT_NE(document.find("\"SHORT\": [[1, -2] ,[2, null] ,"), std::string::npos);

  const CalibTraces read = parsed(document);
  EXPECT_EQ(read.comment, "say \"hi\"\\ \n\ttab\x01 \x7f end");
  EXPECT_EQ(read.device, "quote\"d");
  EXPECT_EQ(read.time, "back\\slash");
  EXPECT_TRUE(std::isnan(read.start));
  ASSERT_EQ(read.traces.size(), 2u);
  CalibTraces expected = record;
  expected.start = kNaN;
  expected.freqLimit4T[0] = {kNaN, kNaN};
  // The infinite float gain also reads back as NaN.
  expected.traces[0].extVoltageGain = std::numeric_limits<float>::quiet_NaN();
  expectSameHeader(expected, read);
  expectSameTrace(expected.traces[0], read.traces[0]);
}

// How the table of documents below was made: by hand, each case reading one rule.
struct ParseCase {
  const char* name;
  const char* document;
  std::function<void(const CalibTraces&)> check;
};

// A minimal valid trace body in lower case, which withHeader appends after a header.
const char* const kOneTraceBody =
    R"("traces": [{"condition": {"voltageRanges": [1], "currentRanges": [0.5]},
                   "trace": {"frequency": [1, 2]}}])";

std::string withHeader(const std::string& header) {
  return std::string("{\"HEADER\": {") + header + "}, " + kOneTraceBody + "}";
}

const std::vector<ParseCase>& parseCases() {
  static const std::vector<ParseCase> cases = {
      {"mixed-case keys", R"({"header": {"Mode": "SO", "freqLimit4t": [[1, 2]], "Start": 5, "Device": "dev1"},
          "Traces": [{"Condition": {"VoltageRanges": [2], "currentranges": 0.5, "Flags": 7},
                      "Trace": {"Frequency": [10, 20], "Short": [[1, 2], [3, 4]]}}]})",
       [](const CalibTraces& r) {
         // Keys match in any case, and a scalar currentranges counts as a one-element list.
         EXPECT_EQ(r.mode, SO);
         EXPECT_EQ(r.start, 5);
         EXPECT_EQ(r.device, "dev1");
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].flags, 7u);
         EXPECT_EQ(r.traces[0].shortTrace, (CalibComplexList{{1, 2}, {3, 4}}));
       }},
      {"MODE sol", "{\"HEADER\": {\"MODE\": \"sol\"}}", [](const CalibTraces& r) { EXPECT_EQ(r.mode, SOL); }},
      {"MODE lll", "{\"HEADER\": {\"MODE\": \"Lll\"}}", [](const CalibTraces& r) { EXPECT_EQ(r.mode, LLL); }},
      {"MODE unknown", "{\"HEADER\": {\"MODE\": \"SOLL\"}}", [](const CalibTraces& r) { EXPECT_EQ(r.mode, NONE); }},
      {"LOAD0 in mode SO", R"({"HEADER": {"MODE": "SO"}, "TRACES": [{"CONDITION": {"VOLTAGERANGES": 1,
          "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [1, 2], "LOAD0": [[1, 1], [2, 2]], "LOAD1": [[3, 3], [4, 4]],
          "LOAD2": [[5, 5], [6, 6]]}}]})",
       [](const CalibTraces& r) {
         // LOAD0, LOAD1 and LOAD2 fill the short, open and load lists whatever the header's mode
         // says.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].shortTrace, (CalibComplexList{{1, 1}, {2, 2}}));
         EXPECT_EQ(r.traces[0].openTrace, (CalibComplexList{{3, 3}, {4, 4}}));
         EXPECT_EQ(r.traces[0].loadTrace, (CalibComplexList{{5, 5}, {6, 6}}));
       }},
      {"SHORT in mode LLL", R"({"HEADER": {"MODE": "LLL"}, "TRACES": [{"CONDITION": {"VOLTAGERANGES": 1,
          "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [1], "SHORT": [[7, 7]], "LOAD": [[8, 8]]}}]})",
       [](const CalibTraces& r) {
         // SHORT and LOAD are read in LLL mode as well.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].shortTrace, (CalibComplexList{{7, 7}}));
         EXPECT_EQ(r.traces[0].loadTrace, (CalibComplexList{{8, 8}}));
       }},
      {"7 limit rows", R"({"HEADER": {"FREQLIMIT4T": [[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1]],
          "FREQLIMIT2T": [[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1]]}})",
       [](const CalibTraces& r) {
         // A table of seven rows makes both tables revert to the defaults, even though FREQLIMIT2T
         // had the full eight rows.
         CalibTraces defaults;
         defaults.setDefaultFreqLimits();
         EXPECT_EQ(r.freqLimit4T, defaults.freqLimit4T);
         EXPECT_EQ(r.freqLimit2T, defaults.freqLimit2T);
       }},
      {"9 limit rows", R"({"HEADER": {"FREQLIMIT4T": [[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,2]],
          "FREQLIMIT2T": [[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1]]}})",
       [](const CalibTraces& r) {
         // Nine rows in one table also reset both tables, though the other had eight.
         CalibTraces defaults;
         defaults.setDefaultFreqLimits();
         EXPECT_EQ(r.freqLimit4T, defaults.freqLimit4T);
         EXPECT_EQ(r.freqLimit2T, defaults.freqLimit2T);
       }},
      {"8 limit rows kept", R"({"HEADER": {"FREQLIMIT4T": [[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,2],[2,3]],
          "FREQLIMIT2T": [[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,1],[1,4]]}})",
       [](const CalibTraces& r) {
         // Tables of exactly eight rows each are kept as given.
         EXPECT_EQ(r.freqLimit4T.back(), std::complex<double>(2, 3));
         EXPECT_EQ(r.freqLimit2T.back(), std::complex<double>(1, 4));
       }},
      {"CONDITION with only SHORT2TRL", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1,
          "SHORTRL": [1, 2], "OPENRC": [3, 4], "LOADRC": [5, 6], "SHORT2TRL": [9, 9]},
          "TRACE": {"FREQUENCY": [1]}}]})",
       [](const CalibTraces& r) {
         // When SHORT2TRL is the only two-terminal pair given, all three two-terminal pairs are
         // copied from SHORTRL, OPENRC and LOADRC, and SHORT2TRL's own value is dropped.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].short2TRL, CalibPair(1, 2));
         EXPECT_EQ(r.traces[0].open2TRC, CalibPair(3, 4));
         EXPECT_EQ(r.traces[0].load2TRC, CalibPair(5, 6));
       }},
      {"CONDITION with all two-terminal pairs", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1,
          "CURRENTRANGES": 1, "SHORTRL": [1, 2], "load2trc": [7, 8], "SHORT2TRL": [9, 9], "OPEN2TRC": [0, 1]},
          "TRACE": {"FREQUENCY": [1]}}]})",
       [](const CalibTraces& r) {
         // With all three two-terminal pairs present, in any case, they are kept as given.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].short2TRL, CalibPair(9, 9));
         EXPECT_EQ(r.traces[0].open2TRC, CalibPair(0, 1));
         EXPECT_EQ(r.traces[0].load2TRC, CalibPair(7, 8));
       }},
      {"scalar and array VOLTAGERANGES", R"({"TRACES": [
          {"CONDITION": {"VOLTAGERANGES": 0.1, "CURRENTRANGES": [0.1, 1]}, "TRACE": {"FREQUENCY": [1]}}]})",
       [](const CalibTraces& r) {
         // A scalar range reads as a one-element list, and an array as given.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].voltageRanges, std::vector<float>{0.1f});
         EXPECT_EQ(r.traces[0].currentRanges, (std::vector<float>{0.1f, 1.0f}));
       }},
      {"repeated members", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1], "VOLTAGERANGES": 2,
          "CURRENTRANGES": 1, "FLAGS": 1, "FLAGS": 2}, "TRACE": {"FREQUENCY": [1], "FREQUENCY": [2]}}]})",
       [](const CalibTraces& r) {
         // Repeated list members append to one another, while a repeated scalar keeps its last
         // value.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].voltageRanges, (std::vector<float>{1.0f, 2.0f}));
         EXPECT_EQ(r.traces[0].flags, 2u);
         EXPECT_EQ(r.traces[0].frequency, (std::vector<double>{1, 2}));
       }},
      {"COMMENT with < and &amp;", "{\"HEADER\": {\"COMMENT\": \"a<b &amp; c\", \"PREAMP\": \"x>y\"}}",
       [](const CalibTraces& r) {
         // On reading, < and > in texts become &lt; and &gt;, and an existing &amp; is left as it
         // is.
         EXPECT_EQ(r.comment, "a&lt;b &amp; c");
         EXPECT_EQ(r.preamp, "x&gt;y");
       }},
      {"INTERNAL of the same device in other case", R"({"HEADER": {"MODE": "internal", "DEVICE": "DEV1"}})",
       [](const CalibTraces& r) {
         // DEVICE follows an INTERNAL MODE here, so it is checked against dev1, and the comparison
         // ignores case.
         EXPECT_EQ(r.mode, INTERNAL);
         EXPECT_EQ(r.device, "DEV1");
       }},
      {"INTERNAL after DEVICE is not checked", R"({"HEADER": {"DEVICE": "dev2", "MODE": "INTERNAL"}})",
       [](const CalibTraces& r) {
         // The device check runs only when DEVICE follows an INTERNAL MODE; with DEVICE first,
         // another device's document is accepted.
         EXPECT_EQ(r.mode, INTERNAL);
         EXPECT_EQ(r.device, "dev2");
       }},
      {"inputs", R"({"HEADER": {"CURRENTINPUT": "auxin2", "VOLTAGEINPUT": "AuxIn1"}})",
       [](const CalibTraces& r) {
         // Input texts match in any case; AUXIN2 reads as 9 and AUXIN1 as 8.
         EXPECT_EQ(r.currentInput, 9);
         EXPECT_EQ(r.voltageInput, 8);
       }},
      {"lists shorter than the frequencies become not measured", R"({"TRACES": [{"CONDITION":
          {"VOLTAGERANGES": 1, "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [1, 2, 3], "SHORT": [[1, 2]],
          "OPEN": [[1, 1], [2, 2], [3, 3], [4, 4]], "LOAD": [[1, 1], [2, 2], [3, 3]]}}]})",
       [](const CalibTraces& r) {
         // Lists shorter or longer than the frequencies become NaN at every point, an exact-length
         // list is kept and an absent one is filled with NaN.
         ASSERT_EQ(r.traces.size(), 1u);
         const CalibTrace& t = r.traces[0];
         EXPECT_EQ(t.shortTrace.size(), 3u);
         EXPECT_FALSE(calibListPresent(t.shortTrace));
         EXPECT_EQ(t.openTrace.size(), 3u);
         EXPECT_FALSE(calibListPresent(t.openTrace));
         EXPECT_EQ(t.loadTrace, (CalibComplexList{{1, 1}, {2, 2}, {3, 3}}));
         EXPECT_EQ(t.commonModeTrace.size(), 3u);
         EXPECT_TRUE(std::isnan(t.commonModeTrace[2].imag()));
       }},
      {"trace without frequencies dropped", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1,
          "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": []}}, {"CONDITION": {"VOLTAGERANGES": 1,
          "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [3]}}]})",
       [](const CalibTraces& r) {
         // A trace with an empty frequency list is dropped and the rest are kept.
         ASSERT_EQ(r.traces.size(), 1u);
         EXPECT_EQ(r.traces[0].frequency, std::vector<double>{3});
       }},
      {"trace without ranges dropped", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": []},
          "TRACE": {"FREQUENCY": [1]}}, {"CONDITION": {"CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [1]}}]})",
       [](const CalibTraces& r) { EXPECT_TRUE(r.traces.empty()); }},
      {"unknown members ignored", R"({"HEADER": {"COLOUR": "red"}, "EXTRA": [1, 2],
          "TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1, "X": {}}, "NOTE": "n",
          "TRACE": {"FREQUENCY": [1], "OTHER": [[1, 1]]}}]})",
       [](const CalibTraces& r) { EXPECT_EQ(r.traces.size(), 1u); }},
      {"version stored", "{\"HEADER\": {\"VERSION\": 7, \"POINTS\": -3}}",
       [](const CalibTraces& r) {
         // VERSION and POINTS are stored as given with no range check, and POINTS may be negative.
         EXPECT_EQ(r.version, 7u);
         EXPECT_EQ(r.points, -3);
       }},
  };
  return cases;
}

TEST(ImpedanceCalibrationJson, ParserCases) {
  // Each document is parsed into a fresh record and none may throw; the check then reads the
  // record.
  for (const ParseCase& c : parseCases()) {
    SCOPED_TRACE(c.name);
    CalibTraces record;
    ASSERT_NO_THROW(record.parseCalibTraceJSON(bytes(c.document), "dev1"));
    c.check(record);
  }
}

TEST(ImpedanceCalibrationJson, DocumentWithoutHeaderReplacesOnlyTraces) {
  CalibTraces record = sampleRecord(OL);
  // Slicing copies only the header part, which is compared after the parse.
  const CalibTracesHeader before = record;
  // A document with TRACES but no HEADER replaces the traces and keeps every header member.
  record.parseCalibTraceJSON(bytes(std::string("{") + kOneTraceBody + "}"), "dev1");
  expectSameHeader(before, record);
  ASSERT_EQ(record.traces.size(), 1u);
  EXPECT_EQ(record.traces[0].frequency, (std::vector<double>{1, 2}));
  EXPECT_TRUE(record.traces[0].shortInterpolator.prepared());
}

TEST(ImpedanceCalibrationJson, EmptyDocumentChangesNothing) {
  CalibTraces record = sampleRecord(SO);
  // An empty buffer is not parsed at all: traces and mode stay as they were, and nothing throws.
  record.parseCalibTraceJSON({}, "dev1");
  EXPECT_EQ(record.traces.size(), 2u);
  EXPECT_EQ(record.mode, SO);
}

struct MessageCase {
  const char* name;
  std::string document;
  logging::severity_level level;
  const char* message;
  std::size_t count;
};

TEST(ImpedanceCalibrationJson, LoggedMessages) {
  // The counts per case: one error for the three-element row, two for SHORTRL 5 and the OPENRC
  // object, two for [1] and 4, and a trace with no frequencies dropped without a message.
  const MessageCase cases[] = {
      {"pair of three", withHeader("\"FREQLIMIT4T\": [[1, 2, 3], [1, 2]]"), logging::error,
       "Illegal data pair in JSON.", 1},
      {"condition pair not an array",
       R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1, "SHORTRL": 5, "OPENRC": {"a": 1, "b": 2}},
           "TRACE": {"FREQUENCY": [1]}}]})",
       logging::error, "Illegal data pair in JSON.", 2},
      {"impedance value not a pair",
       R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1},
           "TRACE": {"FREQUENCY": [1, 2], "SHORT": [[1], 4]}}]})",
       logging::error, "Illegal impedance value in JSON.", 2},
      {"missing ranges", R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1}, "TRACE": {"FREQUENCY": [1]}}]})",
       logging::status, "Calib trace is invalid as some data is missing.", 1},
      {"no frequencies: silent", R"({"TRACES": [{"CONDITION": {}, "TRACE": {}}]})", logging::status,
       "Calib trace is invalid", 0},
      {"device found", withHeader("\"DEVICE\": \"dev7\""), logging::status, "Found device: dev7", 1},
      {"limits replaced", withHeader("\"FREQLIMIT4T\": []"), logging::debug,
       "Wrote default frequency limits for setting min current range to calib data.", 1},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures from trace level up, so debug messages are counted too.
    test::LogCapture log(logging::trace);
    CalibTraces record;
    record.parseCalibTraceJSON(bytes(c.document), "dev1");
    EXPECT_EQ(log.count(c.level, c.message), c.count) << log.text();
  }
}

TEST(ImpedanceCalibrationJson, IllegalPairsReadAsNotMeasured) {
  // A pair of the wrong length reads as NaN, NaN, and since no two-terminal pair is given, that
  // NaN is copied into short2TRL.
  const CalibTraces r = parsed(R"({"HEADER": {"FREQLIMIT4T": [[1, 2, 3], [4, 5]]}, "TRACES": [{"CONDITION":
      {"VOLTAGERANGES": 1, "CURRENTRANGES": 1, "SHORTRL": [1]}, "TRACE": {"FREQUENCY": [1, 2],
      "SHORT": [[1], [2, 3]]}}]})");
  ASSERT_EQ(r.traces.size(), 1u);
  EXPECT_TRUE(std::isnan(r.traces[0].shortRL.first) && std::isnan(r.traces[0].shortRL.second));
  EXPECT_TRUE(std::isnan(r.traces[0].short2TRL.first));
  EXPECT_TRUE(std::isnan(r.traces[0].shortTrace[0].real()) && std::isnan(r.traces[0].shortTrace[0].imag()));
  // The well-formed point after a bad one is still read.
  EXPECT_EQ(r.traces[0].shortTrace[1], std::complex<double>(2, 3));
}

TEST(ImpedanceCalibrationJson, InternalDocumentOfAnotherDeviceRefused) {
  CalibTraces record = sampleRecord(SOL);
  // MODE INTERNAL comes before DEVICE here, so dev2 is compared with dev1 and refused.
  test::expectThrowWith<QMException>(
      [&] {
        record.parseCalibTraceJSON(bytes(withHeader("\"MODE\": \"INTERNAL\", \"DEVICE\": \"dev2\"")), "dev1");
      },
      "Internal calibration cannot be transferred between devices.");
  // The traces were already removed; the header was not replaced.
  EXPECT_TRUE(record.traces.empty());
  EXPECT_EQ(record.mode, SOL);
  EXPECT_EQ(record.device, "dev4711");
}

TEST(ImpedanceCalibrationJson, InvalidInputTextsThrow) {
  // The current input accepts only CURRENTINPUT1, AUXIN1 and AUXIN2, and the voltage input only
  // VOLTAGEINPUT1, AUXIN1 and AUXIN2; other names, including the other input's, throw.
  const std::pair<const char*, const char*> cases[] = {
      {"\"CURRENTINPUT\": \"VOLTAGEINPUT1\"", "Invalid input type for current input."},
      {"\"CURRENTINPUT\": \"AUXIN3\"", "Invalid input type for current input."},
      {"\"VOLTAGEINPUT\": \"CURRENTINPUT1\"", "Invalid input type for voltage input."},
      {"\"VOLTAGEINPUT\": \"\"", "Invalid input type for voltage input."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    CalibTraces record;
    test::expectThrowWith<QMException>([&] { record.parseCalibTraceJSON(bytes(withHeader(c.first)), "dev1"); },
                                       c.second);
  }
}

TEST(ImpedanceCalibrationJson, MalformedDocumentLeavesRecordUnchanged) {
  // Each is a syntax error: an unclosed object, a trailing comma, a bare word, a mismatched
  // bracket and the literal nan.
  const char* const documents[] = {
      "{", "{\"HEADER\": {\"MODE\": \"SO\"},}", "not json", "{\"TRACES\": [1, 2}", "{\"A\": nan}",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    CalibTraces record = sampleRecord(OL);
    EXPECT_THROW(record.parseCalibTraceJSON(bytes(document), "dev1"),
                 boost::property_tree::json_parser::json_parser_error);
    // Syntax errors are raised before anything in the record changes.
    EXPECT_EQ(record.mode, OL);
    EXPECT_EQ(record.traces.size(), 2u);
  }
}

// The reader descends once per level: a file nesting very deep must be refused, not
// crash the process by exhausting the stack.
TEST(ImpedanceCalibrationJson, DeepNestingRefused) {
  // Sixty-four nested levels are accepted and 65 refused; 100000 shows the refusal comes before
  // any recursion that deep.
  const std::pair<std::size_t, bool> cases[] = {{64, true}, {65, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string document = std::string(c.first, '[') + std::string(c.first, ']');
    CalibTraces record = sampleRecord(OL);
    if (c.second) {
      EXPECT_NO_THROW(record.parseCalibTraceJSON(bytes(document), "dev1"));
      // Nested arrays parse but hold no TRACES, so the old traces are removed and none are read.
      EXPECT_TRUE(record.traces.empty());
    } else {
      test::expectThrowWith<boost::property_tree::json_parser::json_parser_error>(
          [&] { record.parseCalibTraceJSON(bytes(document), "dev1"); }, "nesting deeper than 64 levels");
      EXPECT_EQ(record.traces.size(), 2u);
    }
  }
  // Brackets inside texts do not count.
  const std::string inText = "{\"COMMENT\": \"" + std::string(1000, '[') + "\\\"\"}";
  EXPECT_NO_THROW(parsed(inText));
}

// What a record read from a damaged file may be: every trace usable at each of its
// frequencies, and an image for the device that is as long as it says.
void expectUsableRecord(const CalibTraces& record) {
  for (const CalibTrace& t : record.traces) {
    // ASSERT stops this helper at the first broken trace, so later checks do not index past a
    // list.
    ASSERT_FALSE(t.frequency.empty());
    ASSERT_FALSE(t.voltageRanges.empty());
    ASSERT_FALSE(t.currentRanges.empty());
    for (const CalibComplexList* list : {&t.shortTrace, &t.openTrace, &t.loadTrace, &t.commonModeTrace,
                                         &t.short2PTTrace, &t.load2PTTrace}) {
      ASSERT_EQ(list->size(), t.frequency.size());
    }
  }
  std::vector<uint8_t> image;
  record.writeCalibTraceBinary(image);
  // A record with no traces must write an empty image.
  if (record.traces.empty()) {
    EXPECT_TRUE(image.empty());
    return;
  }
  ASSERT_GE(image.size(), 4u);
  // The first word, the total size, is read by hand in little-endian order; the last byte is
  // widened before the shift by 24 so it cannot overflow int.
  const uint32_t total = image[0] | image[1] << 8 | image[2] << 16 | static_cast<uint32_t>(image[3]) << 24;
  EXPECT_EQ(total, image.size());
}

// Parses a damaged document into a record that held sampleRecord(OL) and checks the one
// outcome its failure allows: malformed text leaves the record as it was, a conversion
// or content error (ptree_bad_data, QMException) may have removed the traces, and a
// document that still reads is usable.
void parseDamaged(const std::string& document) {
  CalibTraces record = sampleRecord(OL);
  try {
    record.parseCalibTraceJSON(bytes(document), "dev1");
  } catch (const boost::property_tree::json_parser::json_parser_error& e) {
    // The parser names the line and what it expected there.
    EXPECT_EQ(std::string(e.what()).rfind("<unspecified file>(", 0), 0u) << e.what();
    EXPECT_FALSE(e.message().empty());
    // Malformed text is refused before the record changes, so mode and both traces remain.
    EXPECT_EQ(record.mode, OL);
    EXPECT_EQ(record.traces.size(), 2u);
    return;
  } catch (const boost::property_tree::ptree_bad_data& e) {
    EXPECT_NE(std::string(e.what()), "") << "a conversion error names the value";
  } catch (const QMException& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  // Reached after a conversion error, a content error or a clean read; in each case the record
  // must still be usable.
  expectUsableRecord(record);
}

// A .cal file cut short anywhere, as an interrupted copy leaves it: only white space
// after the last closing brace may go, anything more is malformed JSON.
TEST(ImpedanceCalibrationJson, EveryTruncationOfAWrittenFileIsRefused) {
  test::LogCapture log;
  for (ImpedanceCalibMode_enum mode : {SOL, OL}) {
    const std::string document = documentOf(sampleRecord(mode));
    // end is one past the last non-white-space character, the final closing brace.
    const std::size_t end = document.find_last_not_of(" \t\r\n") + 1;
    // A cut at 0 is left out: an empty buffer is not parsed at all and would not throw.
    for (std::size_t cut = 1; cut < document.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      CalibTraces record = sampleRecord(OL);
      const std::vector<uint8_t> prefix = bytes(document.substr(0, cut));
      // A cut that removes only trailing white space still reads, and writing the result gives
      // back the whole document.
      if (cut >= end) {
        record.parseCalibTraceJSON(prefix, "dev1");
        // Reading replaces the OL record completely, so even the SOL document writes back
        // unchanged.
        EXPECT_EQ(documentOf(record), document);
        continue;
      }
      try {
        record.parseCalibTraceJSON(prefix, "dev1");
        // Any cut before the closing brace must throw, so reaching this point is a failure.
        ADD_FAILURE() << "a cut document was read";
      } catch (const boost::property_tree::json_parser::json_parser_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("<unspecified file>(", 0), 0u) << e.what();
        EXPECT_EQ(record.mode, OL) << "a refused document leaves the record as it was";
        EXPECT_EQ(record.traces.size(), 2u);
      }
    }
  }
}

// A flipped bit may break the JSON, change a number or a name, or make a list that no
// longer matches its frequencies; each ends in one of the reader's documented errors or
// in a record the module can still turn into an image. Every bit of the header and of
// the first trace's condition is flipped, and every bit of every seventh byte after it.
TEST(ImpedanceCalibrationJson, EveryFlippedBitEndsInAnErrorOrAUsableRecord) {
  // Collects the messages the many damaged documents produce.
  test::LogCapture log;
  const std::string document = documentOf(sampleRecord(SOL));
  const std::size_t dense = document.find("\"TRACE\"");
  ASSERT_NE(dense, std::string::npos);
  // at advances one byte at a time through the header and first condition, before the first TRACE
  // member, and seven bytes at a time after it.
  for (std::size_t at = 0; at < document.size(); at += at < dense ? 1 : 7) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      std::string flipped = document;
      // XOR with one set bit flips exactly that bit of the byte.
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      parseDamaged(flipped);
      // A fatal failure ends the sweep at the first broken case instead of repeating it for every
      // later bit.
      if (HasFatalFailure()) return;
    }
  }
}

// Numbers that do not convert raise the tree's conversion error; traces read before the
// bad member are kept.
TEST(ImpedanceCalibrationJson, NumberThatDoesNotConvertThrows) {
  // A text, a fraction, a boolean, an object, null, a float overflow and nested arrays where
  // numbers are expected.
  const char* const documents[] = {
      R"({"HEADER": {"START": "fast"}})",
      R"({"HEADER": {"POINTS": 1.5}})",
      R"({"HEADER": {"VERSION": true}})",
      R"({"HEADER": {"COMPDELAY": [1, "x"]}})",
      R"({"HEADER": {"STOP": {"a": 1}}})",
      R"({"TRACES": [{"CONDITION": {"FLAGS": null}}]})",
      R"({"TRACES": [{"CONDITION": {"EXTVOLTAGEGAIN": 1e300}}]})",
      R"({"TRACES": [{"TRACE": {"FREQUENCY": [1, [2]]}}]})",
      R"({"TRACES": [{"TRACE": {"SHORT": [["a", 1]]}}]})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    CalibTraces record = sampleRecord(OL);
    EXPECT_THROW(record.parseCalibTraceJSON(bytes(document), "dev1"), boost::property_tree::ptree_bad_data);
    EXPECT_EQ(record.mode, OL);
    // Conversion errors come after the old traces were removed and before the header is replaced,
    // so mode stays OL.
    EXPECT_TRUE(record.traces.empty());
  }
  CalibTraces record;
  EXPECT_THROW(record.parseCalibTraceJSON(
                   bytes(std::string(R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1},
                   "TRACE": {"FREQUENCY": [1]}}, {"CONDITION": {"FLAGS": "x"}}]})")),
                   "dev1"),
               boost::property_tree::ptree_bad_data);
  // The first, valid trace was already appended when the second one's FLAGS failed to convert.
  EXPECT_EQ(record.traces.size(), 1u);
}

TEST(ImpedanceCalibrationJson, WriterRefusesValuesWithoutText) {
  struct Case {
    const char* name;
    std::function<void(CalibTraces&)> spoil;
    const char* message;
  };
  // Modes 2 and 17 and input numbers 1 and -1 have no text, so writing refuses them.
  const Case cases[] = {
      {"mode 2", [](CalibTraces& r) { r.mode = static_cast<ImpedanceCalibMode_enum>(2); },
       "Invalid ImpedanceCalibMode_enum value"},
      {"mode 17", [](CalibTraces& r) { r.mode = static_cast<ImpedanceCalibMode_enum>(17); },
       "Invalid ImpedanceCalibMode_enum value"},
      {"current input 1", [](CalibTraces& r) { r.currentInput = 1; }, "Invalid number for impedance input."},
      {"voltage input -1", [](CalibTraces& r) { r.voltageInput = -1; }, "Invalid number for impedance input."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibTraces record = sampleRecord(SOL);
    c.spoil(record);
    // The output starts non-empty to show that a refused write leaves the buffer untouched.
    std::vector<uint8_t> out = {1, 2, 3};
    test::expectThrowWith<QMException>([&] { record.writeCalibTraceJSON(out); }, c.message);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(ImpedanceCalibrationText, ConversionsAsTables) {
  const std::pair<uint32_t, const char*> modes[] = {{0, "NONE"}, {3, "SO"},  {4, "L"},   {5, "SL"},
                                                    {6, "OL"},   {7, "SOL"}, {8, "LLL"}, {16, "INTERNAL"}};
  for (const auto& m : modes) {
    EXPECT_EQ(impedanceCalibrationModeToString(static_cast<ImpedanceCalibMode_enum>(m.first)), m.second);
  }
  // These values fall between or beyond the named modes and must all throw.
  for (uint32_t value : {1u, 2u, 9u, 15u, 17u, 0xffffffffu}) {
    SCOPED_TRACE(value);
    test::expectThrowWith<QMException>(
        [&] { impedanceCalibrationModeToString(static_cast<ImpedanceCalibMode_enum>(value)); },
        "Invalid ImpedanceCalibMode_enum value");
  }
  // Number 0 gives a different text for each input, while 8 and 9 give the same text for both.
  const std::tuple<int64_t, const char*, const char*> inputs[] = {
      {0, "CURRENTINPUT1", "VOLTAGEINPUT1"}, {8, "AUXIN1", "AUXIN1"}, {9, "AUXIN2", "AUXIN2"}};
  for (const auto& i : inputs) {
    EXPECT_EQ(impedanceCurrentInputNumberToString(std::get<0>(i)), std::get<1>(i));
    EXPECT_EQ(impedanceVoltageInputNumberToString(std::get<0>(i)), std::get<2>(i));
  }
  for (int64_t value : {int64_t{-1}, int64_t{1}, int64_t{7}, int64_t{10}, std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(value);
    test::expectThrowWith<QMException>([&] { impedanceCurrentInputNumberToString(value); },
                                       "Invalid number for impedance input.");
    test::expectThrowWith<QMException>([&] { impedanceVoltageInputNumberToString(value); },
                                       "Invalid number for impedance input.");
  }
}

TEST(ImpedanceCalibrationText, TraceConstructionAndPresence) {
  // A default trace has empty lists, unit external gains and an unprepared interpolator.
  const CalibTrace empty;
  EXPECT_TRUE(empty.name.empty());
  EXPECT_TRUE(empty.frequency.empty() && empty.shortTrace.empty() && empty.load2PTTrace.empty());
  EXPECT_EQ(empty.extVoltageGain, 1.0f);
  EXPECT_EQ(empty.extCurrentGain, 1.0f);
  EXPECT_FALSE(empty.shortInterpolator.prepared());

  // A sized trace has NaN frequencies and NaN in every data list, so no list counts as present;
  // pairs start at zero and ranges empty.
  const CalibTrace sized("range 3", 4);
  EXPECT_EQ(sized.name, "range 3");
  EXPECT_EQ(sized.flags, 0u);
  EXPECT_EQ(sized.frequency.size(), 4u);
  EXPECT_TRUE(std::isnan(sized.frequency[3]));
  const CalibComplexList* lists[] = {&sized.shortTrace,      &sized.openTrace,     &sized.loadTrace,
                                     &sized.commonModeTrace, &sized.short2PTTrace, &sized.load2PTTrace};
  for (const CalibComplexList* list : lists) {
    ASSERT_EQ(list->size(), 4u);
    EXPECT_TRUE(std::isnan((*list)[0].real()) && std::isnan((*list)[3].imag()));
    EXPECT_FALSE(calibListPresent(*list));
  }
  EXPECT_EQ(sized.shortRL, CalibPair(0, 0));
  EXPECT_TRUE(sized.voltageRanges.empty());

  // Presence looks only at real parts: an empty list counts as present, an imaginary NaN does not
  // matter and a real NaN anywhere does.
  EXPECT_TRUE(calibListPresent({}));
  EXPECT_TRUE(calibListPresent({{1, kNaN}, {2, 3}}));
  EXPECT_FALSE(calibListPresent({{1, 2}, {kNaN, 3}}));
}

TEST(ImpedanceCalibrationText, DefaultFrequencyLimits) {
  CalibTraces record;
  // A new record starts with no limit rows at all.
  EXPECT_TRUE(record.freqLimit4T.empty());
  record.freqLimit4T = {{1, 1}};
  test::LogCapture log(logging::trace);
  // Existing rows are replaced by eight default rows in each table, and one debug message is
  // logged.
  record.setDefaultFreqLimits();
  EXPECT_EQ(record.freqLimit4T, (CalibComplexList{{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1e3}, {0, 0}, {0, 0}, {0, 0},
                                                  {0, 0}, {0, 0}}));
  EXPECT_EQ(record.freqLimit2T, (CalibComplexList{{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1e3}, {0, 0},
                                                  {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(log.count(logging::debug, "Wrote default frequency limits for setting min current range to calib data."),
            1u);
}

}  // namespace
}  // namespace calib_jsontest
}  // namespace quelmar
