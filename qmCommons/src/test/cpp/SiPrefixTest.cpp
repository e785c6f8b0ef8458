/*
 * Tests selectSiPrefix, which picks an SI prefix and the factor that scales a value into it. It
 * also tests formatNumberColumn, which prints a value right-aligned in a column, optionally scaled
 * by that prefix. Units raised to a power, written with a superscript reference or ^, get exponent
 * text such as e-3 instead of a letter. Plain column output must equal Python's printf-style
 * formatting. Very large and very small magnitudes switch to an exponent form whose mantissa loses
 * digits as the exponent grows, so the text stays 14 characters wide.
 */
#include "SiPrefix.h"

#include "TestSupport.h"

#include <cmath>
#include <limits>

namespace quelmar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PrefixCase {
  double value;
  const char* prefix;
  const char* powered;
  double factor;
};

// A large value takes the prefix whose power it reaches: 1000 gives k, 999 none, 1e18 still P and
// 5e25 Y. A small value must exceed the power: 0.0011 gives m, but 0.001 drops to the next smaller
// prefix. Below y it stays y. Zero, NaN, infinities and the subnormal 1e-310 get no prefix and
// factor 1.
const PrefixCase kPrefixCases[] = {
    {1000, "k", "e3", 1e-3},          {999, "", "", 1},          {0.5, "m", "e-3", 1e3},
    {0.0011, "m", "e-3", 1e3},        {0.00099, "&#956;", "e-6", 1e6}, {0.001, "&#956;", "e-6", 1e6},
    {2.5e-7, "n", "e-9", 1e9},        {1e18, "P", "e15", 1e-15}, {1e15, "P", "e15", 1e-15},
    {-3e4, "k", "e3", 1e-3},          {5e25, "Y", "e24", 1e-24}, {1e21, "Z", "e21", 1e-21},
    {1e12, "T", "e12", 1e-12},        {2e9, "G", "e9", 1e-9},    {7e6, "M", "e6", 1e-6},
    {1, "", "", 1},                   {3e-12, "p", "e-12", 1e12}, {3e-15, "f", "e-15", 1e15},
    {3e-18, "a", "e-18", 1e18},       {3e-21, "z", "e-21", 1e21}, {3e-24, "y", "e-24", 1e24},
    {1e-300, "y", "e-24", 1e24},      {0, "", "", 1},            {kNaN, "", "", 1},
    {kInf, "", "", 1},                {-kInf, "", "", 1},        {1e-310, "", "", 1},
};

TEST(SiPrefix, SelectForOrdinaryAndPoweredUnits) {
  for (const auto& c : kPrefixCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(selectSiPrefix("V", c.value), std::make_pair(std::string(c.prefix), c.factor));
    // The superscript references and ^ mark powered units.
    for (const char* unit : {"m&#178;", "m&#179;", "V^2/Hz"}) {
      SCOPED_TRACE(unit);
      EXPECT_EQ(selectSiPrefix(unit, c.value), std::make_pair(std::string(c.powered), c.factor));
    }
  }
  // Named or other numeric references do not make a unit powered.
  EXPECT_EQ(selectSiPrefix("&#177;V", 1000).first, "k");
}

struct ColumnCase {
  double value;
  int precision;
  const char* expected;  // Python: '% 14.*f' % (p, v), or the exponent forms edited
};

// Magnitudes from 1e11 up, or below 1e-8, switch to exponent form. 99999999999 still prints in
// full. -0.0 keeps its sign, NaN prints as NaN and infinities print as inf.
const ColumnCase kColumnCases[] = {
    {1.5, 9, "   1.500000000"},         {1.5e11, 9, " 1.50000000e11"},      {-1.5e11, 9, "-1.50000000e11"},
    {1e100, 9, " 1.0000000e100"},       {kInf, 9, "           inf"},      {-kInf, 9, "          -inf"},
    {5e-9, 9, " 5.00000000e-9"},        {-5e-9, 9, "-5.00000000e-9"},     {1e-50, 9, " 1.0000000e-50"},
    {1e-100, 9, " 1.000000e-100"},      {0.0, 9, "   0.000000000"},      {-0.0, 9, "  -0.000000000"},
    {1e-8, 9, "   0.000000010"},        {99999999999.0, 3, " 99999999999.000"}, {1e11, 3, " 1.00000000e11"},
    {9.99e-9, 4, " 9.99000000e-9"},     {1e-99, 9, " 1.0000000e-99"},    {123.456, 0, "           123"},
    {-2.5, 2, "         -2.50"},        {kNaN, 9, "           NaN"},
};

TEST(SiPrefix, ColumnWithoutPrefixMatchesPythonFormatting) {
  for (const auto& c : kColumnCases) {
    SCOPED_TRACE(c.value);
    const auto result = formatNumberColumn(false, "", c.precision, c.value);
    EXPECT_EQ(result.first, c.expected);
    EXPECT_EQ(result.second, "");
    // The overload taking the value first must return the same pair.
    EXPECT_EQ(formatNumberColumn(c.value, false, "", c.precision), result);
  }
}

TEST(SiPrefix, ColumnWithPrefixAndHzPrecision) {
  // With Hz, precision 3 becomes 12 digits after the point, and 1234.5 scales by 1e-3 to 1.2345
  // with prefix k.
  EXPECT_EQ(formatNumberColumn(true, "Hz", 3, 1234.5), std::make_pair(std::string(" 1.234500000000"), std::string("k")));
  EXPECT_EQ(formatNumberColumn(true, "V", 3, 0.0025), std::make_pair(std::string("         2.500"), std::string("m")));
  // V^2 is powered, so the prefix text is e-9 and 2.5e-7 scales to 250.
  EXPECT_EQ(formatNumberColumn(true, "V^2", 2, 2.5e-7), std::make_pair(std::string("        250.00"), std::string("e-9")));
  EXPECT_EQ(formatNumberColumn(true, "V", 3, kNaN), std::make_pair(std::string("           NaN"), std::string("")));
  // Hz raises the precision without a prefix too.
  EXPECT_EQ(formatNumberColumn(false, "Hz", 1, 2.0).first, " 2.000000000000");
}

TEST(SiPrefix, LongTextIsCutTo27Characters) {
  // Precision 40 would print far more digits than the 27 kept.
  const std::string text = formatNumberColumn(false, "", 40, 1.0).first;
  EXPECT_EQ(text, " 1.000000000000000000000000");
  EXPECT_EQ(text.size(), 27u);
}

}  // namespace
}  // namespace quelmar
