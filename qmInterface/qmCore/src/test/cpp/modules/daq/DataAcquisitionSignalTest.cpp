// Signal expressions of data acquisition subscriptions: the node kinds' signal
// tables, the operation grammar, the refusal texts and the signal index lists.
#include "DataAcquisitionSignal.h"

#include "LogCapture.h"
#include "PathSignalPair.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
// Named, not anonymous: the test sources are compiled in batches that share one scope.
namespace signal_expression_test {

using test::LogCapture;

// Each path is a sample node of one kind. The path-class test below puts kDemod through kTrigger
// in distinct classes, while kPid's path classifies as Other.
constexpr const char* kDemod = "/dev1/demods/0/sample";
constexpr const char* kImp = "/dev1/imps/0/sample";
constexpr const char* kAuxin = "/dev1/auxins/0/sample";
constexpr const char* kCounter = "/dev1/cnts/0/sample";
constexpr const char* kTrigger = "/dev1/triggers/streams/0/sample";
// The PID stream path accepts any signal name, even an empty one, and still reads avg as an
// operation: "foo.avg" gives the name "foo".
constexpr const char* kPid = "/dev1/pids/0/stream/value";

// Logged as an error when 'fft' ends the expression or is followed by something other than a
// complex selector, as in "x.fft" and "x.fft.avg".
const std::string kFftText =
    "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or 'phase'. "
    "Signal ignored.";
// The refusals show where 'filter' fails: after 'phase', without 'fft', on the plain signal x and
// on impedance z. The accepted rows allow it after 'real' and 'imag' of xiy.
const std::string kFilterText =
    "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
    "FFT(X+iY). Signal ignored.";
// Any operation after 'filter', such as avg or pwr, gets this text and not the filter text.
const std::string kFilterOutputText = "No further operations can be applied to the filter output. Signal ignored.";

// The framework splits the subscription text before parseSignal sees it.
SubscribeSignalResult parse(const std::string& path, const std::string& signalText) {
  // The result's info is a shared pointer to the parsed record, and it is null when the text is
  // refused.
  return parseSignal(PathSignalPair(path, signalText));
}

// One expected record per accepted expression; each field is compared with the record parseSignal
// builds.
struct Accepted {
  const char* path;
  const char* signal;  // signal name and operations joined by dots
  // Row of the signal as the table has them: x 0, y 1, r 2, theta and df both 3, trigger 9, and
  // the trig* signals from 104 up.
  uint64_t signalIndex;
  // Only the complex signals xiy and z carry a second row, 1 for the imaginary part; every other
  // row leaves it 0.
  uint64_t imagSignalIndex;
  SignalKind kind;
  // A trailing 'filter' replaces the real or imag selector, so "xiy.fft.real.filter" records
  // SEL_FILTER, not SEL_REAL.
  ComplexSelector selector;
  // The order of operations matters: "x.pwr.avg" sets pwr and avg, while "x.avg.pwr" is refused in
  // the table below.
  bool fft, avg, pwr, std;
  // The text before the first dot. On the boxcar sample path an expression starting with 'fft'
  // leaves it empty, while on the demodulator path the same text is refused.
  const char* name;
};

// Paths are matched without regard to case, so the upper-case demodulator path still yields y at
// row 1.
const Accepted kAccepted[] = {
    {kDemod, "x", 0, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "x"},
    {kDemod, "xiy.fft.abs.avg", 0, 1, SIGKIND_COMPLEX, SEL_ABS, true, true, false, false, "xiy"},
    {kDemod, "theta.fft.abs", 3, 0, SIGKIND_PHASE, SEL_ABS, true, false, false, false, "theta"},
    {kDemod, "df.fft.abs", 3, 0, SIGKIND_FREQDEV, SEL_ABS, true, false, false, false, "df"},
    {kDemod, "xiy.fft.real.filter", 0, 1, SIGKIND_COMPLEX, SEL_FILTER, true, false, false, false, "xiy"},
    {kDemod, "xiy.fft.imag.filter", 0, 1, SIGKIND_COMPLEX, SEL_FILTER, true, false, false, false, "xiy"},
    {kDemod, "xiy.fft.phase.pwr.std", 0, 1, SIGKIND_COMPLEX, SEL_PHASE, true, false, true, true, "xiy"},
    {kDemod, "r.fft.real", 2, 0, SIGKIND_PLAIN, SEL_REAL, true, false, false, false, "r"},
    {kDemod, "x.fft.imag.std", 0, 0, SIGKIND_PLAIN, SEL_IMAG, true, false, false, true, "x"},
    {kDemod, "x.pwr.avg", 0, 0, SIGKIND_PLAIN, SEL_NONE, false, true, true, false, "x"},
    {kDemod, "trigout3", 104, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigout3"},
    {kDemod, "trigout4", 105, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigout4"},
    {kDemod, "trigawgseq", 118, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigawgseq"},
    {kDemod, "trigger", 9, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigger"},
    {"/DEV1/DEMODS/0/SAMPLE", "y", 1, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "y"},
    {kImp, "z.fft.abs", 0, 1, SIGKIND_COMPLEX, SEL_ABS, true, false, false, false, "z"},
    {kImp, "phasez", 3, 0, SIGKIND_PHASE, SEL_NONE, false, false, false, false, "phasez"},
    {kImp, "drive", 10, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "drive"},
    {kImp, "bias.avg", 11, 0, SIGKIND_PLAIN, SEL_NONE, false, true, false, false, "bias"},
    {kImp, "trigdemod8phase", 109, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigdemod8phase"},
    {kAuxin, "auxin1", 1, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "auxin1"},
    {kCounter, "value", 0, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "value"},
    {kCounter, "triginhd8", 107, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "triginhd8"},
    {kTrigger, "trigin5", 104, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigin5"},
    {kTrigger, "trigmiss8", 127, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigmiss8"},
    {kTrigger, "trigawgtrig4", 113, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, "trigawgtrig4"},
    {kPid, "foo.avg", 0, 0, SIGKIND_PLAIN, SEL_NONE, false, true, false, false, "foo"},
    {kPid, "", 0, 0, SIGKIND_PLAIN, SEL_NONE, false, false, false, false, ""},
    {"/dev1/boxcars/0/sample", "fft.abs", 0, 0, SIGKIND_PLAIN, SEL_ABS, true, false, false, false, ""},
};

TEST(DataAcquisitionSignal, AcceptedSignalsGiveTheirRecord) {
  for (const auto& c : kAccepted) {
    // Tags each failure with the row's path and text, since all rows run inside one test.
    SCOPED_TRACE(std::string(c.path) + " " + c.signal);
    const SubscribeSignalResult result = parse(c.path, c.signal);
    // ASSERT returns from the whole test on failure, so rows after a refused one go unchecked, and
    // a null info never reaches get.
    ASSERT_TRUE(result.accepted);
    // get throws QMException on a null or foreign record, as a later test shows.
    const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(result.info);
    EXPECT_EQ(info.signalName, c.name);
    EXPECT_EQ(info.signalIndex, c.signalIndex);
    EXPECT_EQ(info.imagSignalIndex, c.imagSignalIndex);
    EXPECT_EQ(info.signalKind, c.kind);
    EXPECT_EQ(info.complexSelector, c.selector);
    EXPECT_EQ(info.fft, c.fft);
    EXPECT_EQ(info.avg, c.avg);
    EXPECT_EQ(info.pwr, c.pwr);
    EXPECT_EQ(info.std, c.std);
  }
}

// Expected refusal: severity names the log level whose messages are collected, and message is the
// single text expected at that level.
struct Refused {
  const char* path;
  const char* signal;
  const char* severity;
  // A std::string, so rows can use both the shared text constants and plain literals.
  std::string message;
};

// Any text after avg is reported with a warning as an unsupported extension, naming all of it, for
// example 'fft.abs' for "r.avg.fft.abs". An empty signal is an unknown signal on demodulator and
// counter paths, but a node-level refusal on impedance and auxin paths.
const Refused kRefused[] = {
    {kDemod, "xiy.fft.phase.filter", "error", kFilterText},
    {kDemod, "xiy.filter", "error", kFilterText},
    {kDemod, "x.fft.abs.filter", "error", kFilterText},
    {kImp, "z.fft.abs.filter", "error", kFilterText},
    {kDemod, "xiy.fft.abs.filter.avg", "error", kFilterOutputText},
    {kDemod, "xiy.fft.abs.filter.pwr", "error", kFilterOutputText},
    {kDemod, "x.fft", "error", kFftText},
    {kDemod, "x.fft.avg", "error", kFftText},
    {kDemod, "x.avg.pwr", "warning", "Unsupported signal extensions 'pwr'. Signal ignored."},
    {kDemod, "x.avg.std", "warning", "Unsupported signal extensions 'std'. Signal ignored."},
    {kDemod, "r.avg.fft.abs", "warning", "Unsupported signal extensions 'fft.abs'. Signal ignored."},
    {kDemod, "x.sd", "warning", "Unsupported signal extensions 'sd'. Signal ignored."},
    {kDemod, "x.fft.abs.filter", "error", kFilterText},
    {kDemod, "", "error", "Unknown or not supported demod signal ''. Ignored."},
    {kDemod, "fft.abs", "error", "Unknown or not supported demod signal ''. Ignored."},
    {kDemod, "z", "error", "Unknown or not supported demod signal 'z'. Ignored."},
    {kDemod, "filter", "error", "Unknown or not supported demod signal 'filter'. Ignored."},
    {kImp, "", "error", "Node level subscription is not supported for impedance. Ignored."},
    {kImp, "x", "error", "Unknown or not supported impedance signal 'x'. Ignored."},
    {kAuxin, "", "error", "Node level subscription is not supported for auxins. Ignored."},
    {kAuxin, "ch0", "error", "Unknown or not supported auxin signal 'ch0'. Ignored."},
    {kCounter, "trigin5", "error", "Unknown or not supported counter signal 'trigin5'. Ignored."},
    {kCounter, "", "error", "Unknown or not supported counter signal ''. Ignored."},
    {kTrigger, "trigout1", "error", "Unknown or not supported trigger signal 'trigout1'. Ignored."},
};

TEST(DataAcquisitionSignal, RefusedSignalsLogWhyAndMakeNoRecord) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(std::string(c.path) + " " + c.signal);
    // A fresh capture per row, so each row sees only the messages its own parse logged.
    LogCapture log;
    const SubscribeSignalResult result = parse(c.path, c.signal);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.info, nullptr);
    // Comparing whole lists also proves there is no second message at that severity.
    EXPECT_EQ(log.messages(c.severity), std::vector<std::string>{c.message});
  }
}

// addSignalIndices appends the real row, then the imaginary row, skipping any already present. For
// example, xiy after {1} appends only 0, giving {1, 0}, and df after theta adds nothing because
// both use row 3.
TEST(DataAcquisitionSignal, SignalIndicesAddRealThenImaginaryPartOnce) {
  // Held by value, so each record outlives the temporary result that parse returns; the cases
  // below keep references to these.
  const auto xiy = DataAcquisitionModuleSigInfo::get(parse(kDemod, "xiy.fft.abs.avg").info);
  const auto theta = DataAcquisitionModuleSigInfo::get(parse(kDemod, "theta.fft.abs").info);
  const auto df = DataAcquisitionModuleSigInfo::get(parse(kDemod, "df.fft.abs").info);
  struct Case {
    const char* name;
    const DataAcquisitionModuleSigInfo& info;
    std::vector<uint64_t> before, after;
  };
  const Case cases[] = {{"xiy into empty", xiy, {}, {0, 1}},   {"xiy after y", xiy, {1}, {1, 0}},
                        {"xiy again", xiy, {0, 1}, {0, 1}},     {"theta", theta, {}, {3}},
                        {"df after x", df, {0}, {0, 3}},        {"df after theta", df, {3}, {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own copy of the starting list.
    std::vector<uint64_t> indices = c.before;
    c.info.addSignalIndices(indices);
    EXPECT_EQ(indices, c.after);
  }
}

// The list is built in the same order as the "xiy after y" case: y gives 1, xiy adds 0, trigawgseq
// adds 118 and the second xiy adds nothing, so the decoded rows are {1, 0, 118}.
TEST(DataAcquisitionSignal, NodeEntryListDecodesToTheSameIndices) {
  // The framework keeps a node's list as pointer items; the rows follow its order.
  std::vector<void*> items;
  auto y = parse(kDemod, "y").info;
  auto xiy = parse(kDemod, "xiy.fft.abs").info;
  auto trig = parse(kDemod, "trigawgseq").info;
  y->addTo(items);
  xiy->addTo(items);
  trig->addTo(items);
  xiy->addTo(items);
  EXPECT_EQ(signalIndicesOf(items), (std::vector<uint64_t>{1, 0, 118}));
}

// makeModuleSigInfo builds the record the test access uses for SUBSCRIBE_MODULE signals. It sets
// only the name, yet the record still contributes row 0.
TEST(DataAcquisitionSignal, ModuleRecordsCarryOnlyTheName) {
  const auto record = makeModuleSigInfo("x");
  EXPECT_EQ(record->signalName, "x");
  EXPECT_EQ(record->signalIndex, 0u);
  EXPECT_EQ(record->signalKind, SIGKIND_PLAIN);
  EXPECT_EQ(record->complexSelector, SEL_NONE);
  EXPECT_FALSE(record->fft || record->avg || record->pwr || record->std);
  std::vector<uint64_t> indices;
  record->addSignalIndices(indices);
  EXPECT_EQ(indices, std::vector<uint64_t>{0});
}

// A ModuleSigInfo that is not a DataAcquisitionModuleSigInfo, so get has to refuse it; its addTo
// does nothing.
class ForeignSigInfo : public ModuleSigInfo {
 public:
  void addTo(std::vector<void*>& /*sigInfos*/) override {}
};

// Null and foreign records both give the same message.
TEST(DataAcquisitionSignal, GetRefusesMissingOrForeignRecords) {
  test::expectThrowWith<QMException>([] { DataAcquisitionModuleSigInfo::get(nullptr); },
                                     "Signal info missing - check subscription.");
  test::expectThrowWith<QMException>(
      [] { DataAcquisitionModuleSigInfo::get(std::make_shared<ForeignSigInfo>()); },
      "Signal info missing - check subscription.");
}

// Only the four lower-case names map, to 1 through 4; 'filter', upper case and empty text all give
// 0.
TEST(DataAcquisitionSignal, ComplexSelectorsByText) {
  const std::pair<const char*, int32_t> cases[] = {{"real", 1}, {"imag", 2}, {"abs", 3},   {"phase", 4},
                                                   {"filter", 0}, {"ABS", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(complexSelectorFromString(c.first), c.second);
  }
}

// A class needs the whole path, from its leading slash to its last component. A missing slash or
// an extra component gives Other, while letter case is ignored. isPidStreamPath accepts
// stream/shift but not stream/other.
TEST(DataAcquisitionSignal, PathClassesMatchWholePathsInAnyCase) {
  const std::pair<const char*, SampleNodeClass> cases[] = {
      {"/dev1/demods/0/sample", SampleNodeClass::Demod},
      {"/DEV12/DEMODS/3/SAMPLE", SampleNodeClass::Demod},
      {"/dev1/demods/0/sample/x", SampleNodeClass::Other},
      {"dev1/demods/0/sample", SampleNodeClass::Other},
      {"/dev1/imps/1/sample", SampleNodeClass::Impedance},
      {"/dev1/auxins/0/sample", SampleNodeClass::AuxIn},
      {"/dev1/cnts/2/sample", SampleNodeClass::Counter},
      {"/dev1/triggers/streams/0/sample", SampleNodeClass::TriggerStream},
      {"/dev1/pids/0/stream/value", SampleNodeClass::Other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(classifySampleNode(c.first), c.second);
  }
  EXPECT_TRUE(isPidStreamPath("/DEV1/PIDS/0/STREAM/SHIFT"));
  EXPECT_FALSE(isPidStreamPath("/dev1/pids/0/stream/other"));
  EXPECT_TRUE(isBoxcarSamplePath("/dev2/boxcars/1/sample"));
  EXPECT_FALSE(isBoxcarSamplePath("/dev2/boxcars/1/sample/x"));
}

// The index comes back as the text between demods/ and /sample, unconverted, so a number too long
// for any integer passes through. Other leaves and other node kinds give empty text.
TEST(DataAcquisitionSignal, DemodulatorIndexTextFromSamplePaths) {
  const std::pair<const char*, const char*> cases[] = {{"/dev1/demods/3/sample", "3"},
                                                       {"/dev1/demods/12/sample", "12"},
                                                       {"/dev1/demods/99999999999999999999999/sample",
                                                        "99999999999999999999999"},
                                                       {"/dev1/demods/3/order", ""},
                                                       {"/dev1/imps/3/sample", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(demodIndexTextFromPath(c.first), c.second);
  }
}

}  // namespace signal_expression_test
}  // namespace impl
}  // namespace quelmar
