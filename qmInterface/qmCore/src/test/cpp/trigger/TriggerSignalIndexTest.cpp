// Trigger sources: the sample field a signal name selects and the trigger line masks.
#include "TriggerSignalIndex.h"
#include "PathSignalPair.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quelmar {
namespace {

// Wraps the path and signal into a PathSignalPair for signalIndexFromNode; the tests below check
// only the returned index or the exception it throws.
std::size_t indexOf(const std::string& path, const std::string& signal) {
  return signalIndexFromNode(PathSignalPair(path, signal));
}

// Same wrapping for hwTriggerIndexFromNode, whose results in the tests below are single-bit masks.
std::size_t maskOf(const std::string& path, const std::string& signal) {
  return hwTriggerIndexFromNode(PathSignalPair(path, signal));
}

// Path and signal both match without regard to case, as in "/DEV8/Demods/0/Sample" with
// "Frequency" and "AUXIN1". Several names share a field: theta, angle and phasez give 3, and
// frequency and freq give 4. An imps sample takes "x" as 0, like realz.
TEST(TriggerSignalIndex, SampleFields) {
  struct Case {
    const char* path;
    const char* signal;
    std::size_t index;
  };
  // Trigger-line names such as "trigin2" or "trig" on demods and counters give 254 rather than a
  // field position. So does every signal of a triggers/streams sample, the empty one included.
  const Case cases[] = {
      {"/dev8/demods/0/sample", "x", 0},          {"/dev8/demods/0/sample", "y", 1},
      {"/dev8/demods/0/sample", "r", 2},          {"/dev8/demods/0/sample", "theta", 3},
      {"/dev8/demods/0/sample", "angle", 3},      {"/dev8/demods/0/sample", "phasez", 3},
      {"/DEV8/Demods/0/Sample", "Frequency", 4},  {"/dev8/demods/0/sample", "freq", 4},
      {"/dev8/demods/0/sample", "phase", 5},      {"/dev8/demods/0/sample", "auxin0", 6},
      {"/dev8/demods/0/sample", "auxin1", 7},     {"/dev8/demods/0/sample", "dio", 8},
      {"/dev8/demods/0/sample", "trigin2", 254},  {"/dev8/demods/12/sample", "trig", 254},
      {"/dev123/imps/1/sample", "realz", 0},      {"/dev123/imps/1/sample", "imagz", 1},
      {"/dev123/imps/1/sample", "absz", 2},       {"/dev123/imps/1/sample", "phasez", 3},
      {"/dev123/imps/1/sample", "frequency", 4},  {"/dev123/imps/1/sample", "param0", 6},
      {"/dev123/imps/1/sample", "param1", 7},     {"/dev123/imps/1/sample", "x", 0},
      {"/dev1/auxins/0/sample", "auxin0", 6},     {"/dev1/auxins/0/sample", "AUXIN1", 7},
      {"/dev1/cnts/3/sample", "value", 9},        {"/dev1/cnts/3/sample", "trigin1", 254},
      {"/dev1/triggers/streams/0/sample", "", 254}, {"/dev1/triggers/streams/0/sample", "anything", 254},
  };
  // SCOPED_TRACE tags any failing expectation with path.signal, so the table row can be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "." + c.signal);
    EXPECT_EQ(indexOf(c.path, c.signal), c.index);
  }
}

// These sources are refused: a signal of another source kind (x on auxins or cnts), an unknown
// signal, an empty signal on a demod, a dios node, an extra path segment, a non-numeric index and
// a path without the leading slash.
TEST(TriggerSignalIndex, SourcesWithoutARowAreRefused) {
  struct Case {
    const char* path;
    const char* signal;
    const char* fullName;
  };
  const Case cases[] = {
      {"/dev8/auxins/0/sample", "x", "/dev8/auxins/0/sample.x"},
      {"/dev8/demods/0/sample", "", "/dev8/demods/0/sample"},
      {"/dev8/demods/0/sample", "xx", "/dev8/demods/0/sample.xx"},
      {"/dev8/demods/0/sample", "value", "/dev8/demods/0/sample.value"},
      {"/dev8/cnts/0/sample", "x", "/dev8/cnts/0/sample.x"},
      {"/dev8/dios/0/input", "dio", "/dev8/dios/0/input.dio"},
      {"/dev8/demods/0/sample/extra", "x", "/dev8/demods/0/sample/extra.x"},
      {"/dev8/demods/a/sample", "x", "/dev8/demods/a/sample.x"},
      {"dev8/demods/0/sample", "x", "dev8/demods/0/sample.x"},
  };
  for (const auto& c : cases) {
    // The expected message joins path and signal with a dot. An empty signal leaves only the path
    // before the closing period, as in the second case.
    SCOPED_TRACE(c.fullName);
    test::expectThrowWith<QMAPIException>([&] { indexOf(c.path, c.signal); },
                                          std::string("Illegal source path/signal for trigger: ") + c.fullName + ".");
  }
}

// Masks depend on the source kind. On demods and counters, trigin3, trigin4, trigin1 and trigin2
// give 1, 2, 4 and 8, so trigin1 is 4 there. On a stream trigin1 is 1, and trigin1 to trigin8 run
// up from 1 to 128.
TEST(TriggerSignalIndex, TriggerLineMasks) {
  struct Case {
    const char* path;
    const char* signal;
    std::size_t mask;
  };
  const char* demod = "/dev2/demods/3/sample";
  const char* counter = "/dev2/cnts/0/sample";
  const char* stream = "/dev2/triggers/streams/1/sample";
  // Some names share a bit: trigdio0 with trigin3, trigdio1 with trigin4, trigdemod4phase with
  // trigdemod1phase (256) and trigdemod8phase with trigdemod2phase (512). triginhd1 to triginhd8
  // on a counter reuse 1 to 128, and on a stream trigawgtrig n and trigmiss n reuse the bits of
  // trigin n.
  const Case cases[] = {
      {demod, "trigin3", 1},           {demod, "trigdio0", 1},           {demod, "trigin4", 2},
      {demod, "trigdio1", 2},          {demod, "trigin1", 4},            {demod, "TrigIn2", 8},
      {demod, "trigout3", 16},         {demod, "trigout4", 32},          {demod, "trigout1", 64},
      {demod, "trigout2", 128},        {demod, "trigdemod4phase", 256},  {demod, "trigdemod1phase", 256},
      {demod, "trigdemod8phase", 512}, {demod, "trigdemod2phase", 512},  {demod, "trigawgtrig1", 1024},
      {demod, "trigawgtrig2", 2048},   {demod, "trigawgtrig3", 4096},    {demod, "trigawgtrig4", 8192},
      {demod, "trigawgmarker1", 16384}, {demod, "trigawgmarker2", 32768}, {demod, "trigawgmarker3", 65536},
      {demod, "trigawgmarker4", 131072},
      {counter, "trigin3", 1},         {counter, "trigin4", 2},          {counter, "trigin1", 4},
      {counter, "trigin2", 8},         {counter, "trigawgtrig1", 1024},  {counter, "trigawgtrig4", 8192},
      {counter, "triginhd1", 1},       {counter, "triginhd2", 2},        {counter, "triginhd3", 4},
      {counter, "triginhd4", 8},       {counter, "triginhd5", 16},       {counter, "triginhd6", 32},
      {counter, "triginhd7", 64},      {counter, "triginhd8", 128},
      {stream, "trigin1", 1},          {stream, "trigin2", 2},           {stream, "trigin3", 4},
      {stream, "trigin4", 8},          {stream, "trigin5", 16},          {stream, "trigin6", 32},
      {stream, "trigin7", 64},         {stream, "trigin8", 128},         {stream, "trigawgtrig1", 1},
      {stream, "trigawgtrig2", 2},     {stream, "trigawgtrig3", 4},      {stream, "trigawgtrig4", 8},
      {stream, "trigmiss1", 1},        {stream, "trigmiss2", 2},         {stream, "trigmiss3", 4},
      {stream, "trigmiss4", 8},        {stream, "trigmiss5", 16},        {stream, "trigmiss6", 32},
      {stream, "trigmiss7", 64},       {stream, "trigmiss8", 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "." + c.signal);
    EXPECT_EQ(maskOf(c.path, c.signal), c.mask);
  }
}

// "trig" on a demod is refused here, although indexOf gives it 254. Imps and auxins samples get no
// mask at all. trigin5 and trigmiss1 are refused on a demod, trigout1 and triginhd9 on a counter,
// and an empty signal or trigawgmarker1 on a stream.
TEST(TriggerSignalIndex, TriggerLinesWithoutARowAreRefused) {
  struct Case {
    const char* path;
    const char* signal;
    const char* fullName;
  };
  const Case cases[] = {
      {"/dev2/imps/0/sample", "trigin1", "/dev2/imps/0/sample.trigin1"},
      {"/dev2/auxins/0/sample", "trigin1", "/dev2/auxins/0/sample.trigin1"},
      {"/dev2/demods/0/sample", "trigin5", "/dev2/demods/0/sample.trigin5"},
      {"/dev2/demods/0/sample", "trig", "/dev2/demods/0/sample.trig"},
      {"/dev2/demods/0/sample", "trigmiss1", "/dev2/demods/0/sample.trigmiss1"},
      {"/dev2/cnts/0/sample", "trigout1", "/dev2/cnts/0/sample.trigout1"},
      {"/dev2/cnts/0/sample", "triginhd9", "/dev2/cnts/0/sample.triginhd9"},
      {"/dev2/triggers/streams/0/sample", "", "/dev2/triggers/streams/0/sample"},
      {"/dev2/triggers/streams/0/sample", "trigawgmarker1", "/dev2/triggers/streams/0/sample.trigawgmarker1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullName);
    // This message differs from the sample-field one only by the words "HW trigger".
    test::expectThrowWith<QMAPIException>(
        [&] { maskOf(c.path, c.signal); }, std::string("Illegal source path/signal for HW trigger: ") + c.fullName + ".");
  }
}

}  // namespace
}  // namespace quelmar
