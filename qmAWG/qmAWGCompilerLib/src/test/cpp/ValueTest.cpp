#include "Value.h"

#include "TestSupport.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelmar {
namespace valueTest {

// Built from std::numeric_limits so the NaN and infinity cases need no arithmetic at run time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A conversion's result as text, or the name of what it threw; the overflow names are
// only given when the exception also carries its published text.
template <class Call>
std::string outcome(Call call) {
  // Every branch returns a fixed label or a prefixed text, so a test compares one string whatever
  // happened. An exception of any other type passes through and fails the test.
  try {
    return call();
  } catch (const boost::numeric::positive_overflow& e) {
    return std::string(e.what()) == "bad numeric conversion: positive overflow" ? "positive overflow" : e.what();
  } catch (const boost::numeric::negative_overflow& e) {
    return std::string(e.what()) == "bad numeric conversion: negative overflow" ? "negative overflow" : e.what();
  } catch (const std::invalid_argument&) {
    return "invalid argument";
  } catch (const std::out_of_range&) {
    return "out of range";
  } catch (const ValueException& e) {
    return std::string("ValueException: ") + e.what();
  }
}

std::string exact(double number) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", number);
  return text;
}

// One conversion case: the Value to convert and the text outcome should give, either the printed
// result or an exception label.
struct Case {
  Value value;
  const char* expected;
};

}  // namespace valueTest

TEST(Value, ConstructorsSetTheirTags) {
  EXPECT_EQ(Value().tag(), Value::NONE);
  EXPECT_EQ(Value(int32_t{-1}).tag(), Value::INT);
  EXPECT_EQ(Value(uint32_t{1}).tag(), Value::UINT);
  EXPECT_EQ(Value(true).tag(), Value::BOOL);
  EXPECT_EQ(Value(1.0).tag(), Value::DOUBLE);
  EXPECT_EQ(Value(std::string("t")).tag(), Value::STRING);
  // A string literal must not decay to a pointer and end up as a BOOL.
  EXPECT_EQ(Value("t").tag(), Value::STRING);
}

TEST(Value, DefaultValueRefusesEveryOperation) {
  // The outcomes in the table are computed when the array is built, each by calling the operation
  // inside outcome.
  const Value none;
  const struct {
    const char* name;
    std::string outcome;
    const char* message;
  } cases[] = {
      {"toInt", valueTest::outcome([&] { return std::to_string(none.toInt()); }),
       "unknown value type detected in toInt conversion"},
      {"toUint", valueTest::outcome([&] { return std::to_string(none.toUint()); }),
       "unknown value type detected in toUint conversion"},
      {"toBool", valueTest::outcome([&] { return std::to_string(none.toBool()); }),
       "unknown value type detected in toBool conversion"},
      {"toDouble", valueTest::outcome([&] { return std::to_string(none.toDouble()); }),
       "unknown value type detected in toDouble conversion"},
      {"toString", valueTest::outcome([&] { return none.toString(); }),
       "unknown value type detected in toString conversion"},
      {"==", valueTest::outcome([&] { return std::to_string(none == Value()); }),
       "unknown value type detected in comparison"},
  };
  // Each message names the operation, so the text alone shows which conversion refused the NONE
  // value.
  for (const auto& c : cases) EXPECT_EQ(c.outcome, std::string("ValueException: ") + c.message) << c.name;

  // Compared with any other Value the tags differ, which answers without an error.
  EXPECT_FALSE(none == Value(int32_t{0}));
  EXPECT_FALSE(Value(std::string()) == none);
}

TEST(Value, ValueExceptionRecordsWhereItWasThrownAndHasADefaultText) {
  try {
    Value().toInt();
    ADD_FAILURE() << "no exception";
  } catch (const ValueException& e) {
    // The ValueException from the NONE conversion carries Boost error info for the throwing
    // function and file, so it was thrown with its location attached.
    EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
  }
  // An empty message is replaced by the class's default text.
  EXPECT_STREQ(ValueException("").what(), "Value Exception");
}

TEST(Value, ToInt) {
  // For UINT, values up to 2147483647 pass and 2147483648 already overflows. Doubles are truncated
  // toward zero. Those in [2^31, 2^32) come back as the value minus 2^32: 3000000000.5 truncates
  // to 3000000000, and 3000000000 − 4294967296 = −1294967296. Positive overflow appears only from
  // 2^32 on. Strings are read from their leading number after leading spaces, and also wrap into
  // 32 bits: "4294967297" gives 1. Text with no number is invalid.
  const valueTest::Case cases[] = {
      {Value(int32_t{-5}), "-5"},
      {Value(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {Value(uint32_t{2147483647}), "2147483647"},
      {Value(uint32_t{2147483648u}), "positive overflow"},  // no unsigned reading for UINT
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(2147483647.9), "2147483647"},
      {Value(-2147483648.9), "-2147483648"},
      {Value(-0.7), "0"},
      {Value(-0.0), "0"},
      {Value(2147483648.0), "-2147483648"},
      {Value(3000000000.5), "-1294967296"},
      {Value(4294967295.0), "-1"},
      {Value(4294967295.9), "-1"},
      {Value(4294967296.0), "positive overflow"},
      {Value(-2147483649.0), "negative overflow"},
      {Value(valueTest::kNaN), "-2147483648"},
      {Value(valueTest::kInf), "positive overflow"},
      {Value(-valueTest::kInf), "negative overflow"},
      {Value("12abc"), "12"},
      {Value(" -7"), "-7"},
      {Value("+5"), "5"},
      {Value("4294967297"), "1"},
      {Value("-2147483649"), "2147483647"},
      {Value("abc"), "invalid argument"},
      {Value(""), "invalid argument"},
      {Value("99999999999999999999"), "out of range"},
  };
  // &c - cases is the index of the case in the array; it is printed with the tag so a failing row
  // can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(valueTest::outcome([&] { return std::to_string(c.value.toInt()); }), c.expected)
        << "tag " << c.value.tag() << " case " << (&c - cases);
  }
}

TEST(Value, ToUint) {
  // Unlike the string cases, negative numbers are refused: INT -1 and DOUBLE -1.0 overflow, while
  // -0.9 truncates to 0, and NaN gives 0. Strings wrap instead: "-1" gives 4294967295 and
  // "4294967296" gives 0. Only a number too large for the text reading itself (2^64 here) is out
  // of range.
  const valueTest::Case cases[] = {
      {Value(int32_t{5}), "5"},
      {Value(int32_t{-1}), "negative overflow"},
      {Value(uint32_t{4294967295u}), "4294967295"},
      {Value(true), "1"},
      {Value(-0.9), "0"},
      {Value(4294967295.9), "4294967295"},
      {Value(-1.0), "negative overflow"},
      {Value(4294967296.0), "positive overflow"},
      {Value(valueTest::kNaN), "0"},
      {Value(valueTest::kInf), "positive overflow"},
      {Value(-valueTest::kInf), "negative overflow"},
      {Value("-1"), "4294967295"},
      {Value("4294967296"), "0"},
      {Value("  42 apples"), "42"},
      {Value("x"), "invalid argument"},
      {Value("18446744073709551616"), "out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueTest::outcome([&] { return std::to_string(c.value.toUint()); }), c.expected)
        << "tag " << c.value.tag() << " case " << (&c - cases);
  }
}

TEST(Value, ToBool) {
  // Numbers are true when nonzero, so NaN is true and -0.0 false. A string is true only when it is
  // exactly "true": another case, a leading space or another spelling such as "1" all give false,
  // and nothing throws.
  const valueTest::Case cases[] = {
      {Value(int32_t{0}), "0"},  {Value(int32_t{-3}), "1"}, {Value(uint32_t{0}), "0"}, {Value(uint32_t{9}), "1"},
      {Value(false), "0"},       {Value(-0.0), "0"},        {Value(valueTest::kNaN), "1"},        {Value(0.5), "1"},
      {Value("true"), "1"},      {Value("True"), "0"},      {Value("TRUE"), "0"},      {Value("1"), "0"},
      {Value(""), "0"},          {Value(" true"), "0"},     {Value("yes"), "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueTest::outcome([&] { return std::to_string(c.value.toBool()); }), c.expected)
        << "tag " << c.value.tag() << " case " << (&c - cases);
  }
}

TEST(Value, ToDouble) {
  // The integer tags convert exactly up to the 32-bit limits. Strings read a leading number with
  // its exponent and ignore what follows, and a value beyond the double range such as 1e400 is out
  // of range.
  const valueTest::Case cases[] = {
      {Value(uint32_t{4294967295u}), "4294967295"},
      {Value(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(0.1), "0.10000000000000001"},
      {Value("1.5e3xyz"), "1500"},
      {Value(" -0.25"), "-0.25"},
      {Value("abc"), "invalid argument"},
      {Value("1e400"), "out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueTest::outcome([&] { return valueTest::exact(c.value.toDouble()); }), c.expected)
        << "tag " << c.value.tag() << " case " << (&c - cases);
  }
}

TEST(Value, ToString) {
  // Doubles are printed in fixed notation with six decimals, so 1e-7 becomes 0.000000 and 1e20
  // prints every integer digit. The largest double has 309 integer digits; with the point and six
  // decimals that makes 316 characters. Infinity and NaN print as inf and nan, booleans as 1 and
  // 0.
  const valueTest::Case cases[] = {
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(uint32_t{4294967295u}), "4294967295"},
      {Value(int32_t{-12}), "-12"},
      {Value(1e20), "100000000000000000000.000000"},
      {Value(2.5), "2.500000"},
      {Value(-0.25), "-0.250000"},
      {Value(1e-7), "0.000000"},
      {Value(valueTest::kInf), "inf"},
      {Value(valueTest::kNaN), "nan"},
      {Value("a b"), "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueTest::outcome([&] { return c.value.toString(); }), c.expected)
        << "tag " << c.value.tag() << " case " << (&c - cases);
  }
  // The longest double still prints in full.
  EXPECT_EQ(Value(std::numeric_limits<double>::max()).toString().size(), 309u + 7u);
}

TEST(Value, Equality) {
  // Equality needs equal tags first, so INT 0 and BOOL false, or INT 1 and UINT 1 or DOUBLE 1.0,
  // are unequal. Doubles compare as numbers, so NaN differs from itself and 0.0 equals -0.0.
  // Strings compare over their full length, including the bytes after an embedded NUL.
  const struct {
    Value a;
    Value b;
    bool equal;
  } cases[] = {
      {Value("same"), Value(std::string("same")), true},
      {Value("same"), Value("Same"), false},
      {Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), false},
      {Value(valueTest::kNaN), Value(valueTest::kNaN), false},
      {Value(0.0), Value(-0.0), true},
      {Value(int32_t{0}), Value(false), false},
      {Value(int32_t{1}), Value(uint32_t{1}), false},
      {Value(int32_t{1}), Value(1.0), false},
      {Value(uint32_t{7}), Value(uint32_t{7}), true},
      {Value(true), Value(true), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << "case " << (&c - cases);
}

TEST(Value, CopiesAreIndependent) {
  // Assigning a DOUBLE to the copy must leave the original STRING untouched, and assigning the
  // original back restores equality.
  Value original("text");
  Value copy = original;
  copy = Value(2.0);
  EXPECT_EQ(original.toString(), "text");
  EXPECT_EQ(copy.tag(), Value::DOUBLE);
  copy = original;
  EXPECT_TRUE(copy == original);
}

}  // namespace quelmar
