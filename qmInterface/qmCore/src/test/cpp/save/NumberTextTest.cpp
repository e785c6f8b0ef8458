// Numbers written without a stream give the characters the stream (and boost::format,
// for the ZView patterns) gives, for every kind of value the writers meet.
#include "NumberText.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace quelmar {
namespace test {
namespace {

// The values cover signed zeros, the switches between fixed and exponent notation near 1e-4 and
// 1e5, the ends of the double range with a subnormal, both infinities and NaNs of either sign; for
// example at precision 6, 1234567.0 prints as 1.23457e+06 while 1e5 + 0.1234567 prints as 100000,
// and at precision 1, 9.9999949e-5 rounds up to 0.0001.
const double kDoubles[] = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.25,
                           1e-3,
                           -999.999,
                           123456.5,
                           1234567.0,
                           100000.0,
                           1e5 + 0.1234567,
                           3.14159265358979,
                           1e-4,
                           9.9999949e-5,
                           0.000123456789,
                           1e16,
                           1.7976931348623157e308,
                           -2.2250738585072014e-308,
                           4.9406564584124654e-324,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};

/// What a default stream of the classic locale prints at a precision.
template <class V>
std::string streamed(V value, int precision) {
  // A fresh stream keeps the default float field, so the precision counts significant digits as %g
  // does.
  std::ostringstream out;
  // The classic locale keeps the decimal point and digit grouping the same whatever the global
  // locale is.
  out.imbue(std::locale::classic());
  out.precision(precision);
  out << value;
  return out.str();
}

template <class V>
std::string plain(V value, int precision) {
  // The leading character shows that appendStreamNumber appends after existing text rather than
  // replacing it; it is cut off before comparing.
  std::string text = "x";
  appendStreamNumber(text, value, precision);
  return text.substr(1);
}

TEST(NumberText, FloatingPointAsTheStreamPrintsIt) {
  // Precision 0 is treated by the stream like 1, and 40 asks for more digits than a double holds,
  // so the exact binary value's decimal digits must come out too.
  for (const int precision : {0, 1, 6, 14, 16, 17, 40}) {
    for (const double value : kDoubles) {
      // Seventeen significant digits are enough to tell any two doubles apart in a failure
      // message.
      SCOPED_TRACE(streamed(value, 17) + " at precision " + std::to_string(precision));
      EXPECT_EQ(plain(value, precision), streamed(value, precision));
      // A float prints as the double it widens to.
      const auto single = static_cast<float>(value);
      EXPECT_EQ(plain(single, precision), streamed(single, precision));
    }
  }
}

TEST(NumberText, IntegersAsTheStreamPrintsThem) {
  EXPECT_EQ(plain(std::numeric_limits<uint64_t>::max(), 6), streamed(std::numeric_limits<uint64_t>::max(), 6));
  // The most negative int64 has no positive int64 counterpart.
  EXPECT_EQ(plain(std::numeric_limits<int64_t>::min(), 6), streamed(std::numeric_limits<int64_t>::min(), 6));
  // Narrow integer types must print as numbers, not characters.
  EXPECT_EQ(plain(int16_t{-32768}, 6), "-32768");
  EXPECT_EQ(plain(uint32_t{4294967295u}, 6), "4294967295");
  EXPECT_EQ(plain(int32_t{0}, 6), "0");
}

TEST(NumberText, ScientificAsBoostFormatPrintsIt) {
  for (const double value : kDoubles) {
    SCOPED_TRACE(streamed(value, 17));
    // The writer returns how many characters it put into the buffer, which is used as the string's
    // length.
    char buffer[kNumberTextMaxChars];
    // Plain %e gives six digits after the point, matching precision 6.
    EXPECT_EQ(std::string(buffer, writeScientificNumber(buffer, value, 6)), (boost::format("%e") % value).str());
    EXPECT_EQ(std::string(buffer, writeScientificNumber(buffer, value, 12)),
              (boost::format("%0.12e") % value).str());
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
