/*
 * Tests the math function table the compiler evaluates calls against. has answers whether a name
 * accepts a given argument count; evaluate returns a result or throws MathCompilerException with a
 * fixed message. Results are compared both exactly and by signbit, so a zero or infinity of the
 * wrong sign fails. A last test copies a compiler and destroys the original before evaluating
 * through the copy.
 */
#include "MathCompiler.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace mathCompilerTest {

const double kInf = std::numeric_limits<double>::infinity();

// anyCount skips the count check. sin takes exactly one argument and max one or more, so both fail
// with 0 unless anyCount is set. Names are matched case-sensitively, and an unknown name is false
// either way.
TEST(MathCompiler, Has) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::size_t count;
    bool anyCount;
    bool expected;
  };
  const Case cases[] = {
      {"sin", 1, false, true},   {"sin", 2, false, false}, {"sin", 0, false, false}, {"sin", 0, true, true},
      {"max", 0, false, false},  {"max", 0, true, true},   {"max", 1, false, true},  {"max", 9, false, true},
      {"pow", 1, false, true},   {"log", 1, false, true},  {"log10", 1, false, true}, {"round", 1, false, true},
      {"cube", 1, false, false}, {"cube", 1, true, false}, {"Sin", 1, true, false},  {"", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
    EXPECT_EQ(math.has(c.name, c.count, c.anyCount), c.expected);
  }
}

TEST(MathCompiler, StatedResults) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::vector<double> values;
    double expected;
  };
  // round takes halves away from zero (-2.5 to -3). sign gives -1 for negative zero and 1 for
  // positive zero. ln of 0 returns negative infinity rather than refusing. sum of nothing is 0,
  // while avg of nothing is refused below.
  const Case cases[] = {
      {"acos", {1.0}, 0.0},          {"ln", {0.0}, -kInf},          {"log", {100.0}, 2.0},
      {"log10", {100.0}, 2.0},       {"log2", {8.0}, 3.0},          {"sign", {-0.0}, -1.0},
      {"sign", {0.0}, 1.0},          {"round", {-2.5}, -3.0},       {"round", {2.5}, 3.0},
      {"pow", {2.0, 10.0}, 1024.0},  {"avg", {1.0, 2.0, 4.0}, 7.0 / 3.0}, {"sum", {}, 0.0},
      {"max", {3.0, -1.0, 7.0}, 7.0}, {"min", {3.0, -1.0, 7.0}, -1.0}, {"abs", {-0.25}, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double result = math.evaluate(c.name, c.values);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(std::signbit(result), std::signbit(c.expected));
  }
  EXPECT_TRUE(std::isnan(math.evaluate("sqrt", {-1.0})));
  // A NaN passes the domain tests.
  EXPECT_TRUE(std::isnan(math.evaluate("acos", {std::nan("")})));
  EXPECT_TRUE(std::isnan(math.evaluate("max", {1.0, std::nan(""), 2.0})));
}

// Domain checks throw instead of returning NaN: atanh refuses both 1 and -1, and ln refuses even
// -1e-300. A wrong argument count names the function and what it accepts. ADD_FAILURE fires if
// evaluate returns normally.
TEST(MathCompiler, Refusals) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* message;
  };
  const Case cases[] = {
      {"acos", {1.5}, "acos: invalid argument"},
      {"asin", {-1.0000001}, "asin: invalid argument"},
      {"acosh", {0.5}, "acosh: invalid argument"},
      {"atanh", {1.0}, "atanh: invalid argument"},
      {"atanh", {-1.0}, "atanh: invalid argument"},
      {"ln", {-1e-300}, "ln: invalid argument"},
      {"log", {-1.0}, "log: invalid argument"},
      {"log10", {-1.0}, "log10: invalid argument"},
      {"log2", {-kInf}, "log2: invalid argument"},
      {"avg", {}, "avg: invalid argument"},
      {"pow", {2.0}, "function 'pow' accepts exactly two arguments"},
      {"sin", {1.0, 2.0}, "function 'sin' accepts a single argument"},
      {"cube", {1.0}, "calling unknown function 'cube'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      math.evaluate(c.name, c.values);
      ADD_FAILURE() << "no refusal";
    } catch (const MathCompilerException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An empty message falls back to the default text.
  EXPECT_STREQ(MathCompilerException("").what(), "MathCompiler Exception");
}

// The tables hold member functions, not functions bound to one object: a copy works
// after its original is gone.
TEST(MathCompiler, CopyOutlivesOriginal) {
  auto original = std::make_unique<MathCompiler>();
  const MathCompiler copy = *original;
  original.reset();
  EXPECT_EQ(copy.evaluate("floor", {-1.5}), -2.0);
  EXPECT_EQ(copy.evaluate("sum", {1.0, 2.0}), 3.0);
}

}  // namespace mathCompilerTest
}  // namespace quelmar
