/*
 * Tests PathSignalPair, which splits a signal text at its first dot into a node path and a
 * selection. The first part of the selection becomes the signal unless it is an operation name
 * such as avg, fft or replace. The parts after it are operations. Empty parts are dropped.
 * fullName rebuilds path and selection with single dots, so a trailing or doubled dot disappears.
 * The two-argument constructor takes the path as given and parses only the selection.
 */
#include "PathSignalPair.h"

#include "TestSupport.h"

#include <deque>
#include <string>

namespace quelmar {
namespace {

struct SignalCase {
  const char* text;
  const char* path;
  const char* signal;
  const char* selection;
  std::deque<std::string> operations;
  const char* fullName;
};

// Each row gives the input text and the expected path, signal, selection, operations and full
// name. Capital AVG stays the signal, while lower-case avg is read as an operation.
const SignalCase kSignalCases[] = {
    {"/dev1/demods/0/sample.r.avg", "/dev1/demods/0/sample", "r", "r.avg", {"avg"}, "/dev1/demods/0/sample.r.avg"},
    {"/dev1/demods/0/sample.avg.fft", "/dev1/demods/0/sample", "", "avg.fft", {"avg", "fft"},
     "/dev1/demods/0/sample.avg.fft"},
    {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "", "", {}, "/dev1/demods/0/sample"},
    {"/dev1/demods/0/sample.x.avg", "/dev1/demods/0/sample", "x", "x.avg", {"avg"}, "/dev1/demods/0/sample.x.avg"},
    {"/dev1/demods/0/sample..avg", "/dev1/demods/0/sample", "", "avg", {"avg"}, "/dev1/demods/0/sample.avg"},
    {"/dev1/x.AVG", "/dev1/x", "AVG", "AVG", {}, "/dev1/x.AVG"},
    {"/dev1/x.r.foo.bar", "/dev1/x", "r", "r.foo.bar", {"foo", "bar"}, "/dev1/x.r.foo.bar"},
    {"/d.replace.sd.comp.std.pwr", "/d", "", "replace.sd.comp.std.pwr", {"replace", "sd", "comp", "std", "pwr"},
     "/d.replace.sd.comp.std.pwr"},
    {"", "", "", "", {}, ""},
    {"/p.", "/p", "", "", {}, "/p"},
};

TEST(PathSignalPair, ParsesSignalTexts) {
  for (const auto& c : kSignalCases) {
    SCOPED_TRACE(c.text);
    const PathSignalPair pair(c.text);
    EXPECT_EQ(pair.path, c.path);
    EXPECT_EQ(pair.signal, c.signal);
    EXPECT_EQ(pair.selection, c.selection);
    EXPECT_EQ(pair.operations, c.operations);
    EXPECT_EQ(pair.fullName(), c.fullName);
  }
}

TEST(PathSignalPair, PathGivenApart) {
  // Only the selection is parsed here; x is the signal and pwr the single operation.
  const PathSignalPair pair("/dev1/demods/0/sample", "x.pwr");
  EXPECT_EQ(pair.path, "/dev1/demods/0/sample");
  EXPECT_EQ(pair.signal, "x");
  EXPECT_EQ(pair.selection, "x.pwr");
  EXPECT_EQ(pair.operations, std::deque<std::string>{"pwr"});
  EXPECT_EQ(pair.fullName(), "/dev1/demods/0/sample.x.pwr");
  // A selection holding only an operation leaves the signal empty. An empty selection gives the
  // bare path.
  const PathSignalPair operationOnly("/p", "fft");
  EXPECT_EQ(operationOnly.signal, "");
  EXPECT_EQ(operationOnly.fullName(), "/p.fft");
  EXPECT_EQ(PathSignalPair("/p", "").fullName(), "/p");
}

}  // namespace
}  // namespace quelmar
