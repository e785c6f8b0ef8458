/*
 * Evaluates calls of the built-in math functions on compile-time numbers. The constructor fills
 * two name-keyed tables of member-function pointers: one for functions of one number and one for
 * functions of a list. has answers from those tables alone, and evaluate dispatches through them.
 * Every refusal goes through refuse and surfaces as a MathCompilerException carrying the catalog
 * text for the message with the function's name: a wrong argument count, an unknown name, or an
 * argument outside a function's domain.
 */
#include "MathCompiler.h"

#include <cmath>

#include "ErrorMessages.h"

namespace quelmar {
namespace math_compiler_detail {

constexpr int kInvalidArgument = 111;
constexpr int kSingleArgument = 113;
constexpr int kTwoArguments = 114;
constexpr int kUnknownFunction = 180;

// Marked noreturn, so callers go on as if the check passed: evaluate uses the list iterator right
// after refusing an unknown name, with no second test.
[[noreturn]] void refuse(int message, const std::string& name) {
  throw MathCompilerException(ErrorMessages::format(message, name));
}

/// Message 111 naming the function when its argument lies outside its domain. The
/// domain tests are written so that a NaN passes them and reaches the function.
void refuseOutsideDomain(bool outside, const char* name) {
  if (outside) refuse(kInvalidArgument, name);
}

// The ends are inside the interval: 1.0 and -1.0 pass, while 1.0000001 is refused.
bool outsideUnitInterval(double x) { return x > 1.0 || x < -1.0; }

}  // namespace math_compiler_detail

// The two tables are filled here and never written again. Their keys alone decide what has reports
// and what evaluate accepts.
MathCompiler::MathCompiler()
    : m_unary{{"abs", &MathCompiler::absFunction},     {"acos", &MathCompiler::acosFunction},
              {"acosh", &MathCompiler::acoshFunction}, {"asin", &MathCompiler::asinFunction},
              {"asinh", &MathCompiler::asinhFunction}, {"atan", &MathCompiler::atanFunction},
              {"atanh", &MathCompiler::atanhFunction}, {"cos", &MathCompiler::cosFunction},
              {"cosh", &MathCompiler::coshFunction},   {"exp", &MathCompiler::expFunction},
              {"ln", &MathCompiler::lnFunction},       {"log", &MathCompiler::logFunction},
              {"log2", &MathCompiler::log2Function},   {"log10", &MathCompiler::log10Function},
              {"sign", &MathCompiler::signFunction},   {"sin", &MathCompiler::sinFunction},
              {"sinh", &MathCompiler::sinhFunction},   {"sqrt", &MathCompiler::sqrtFunction},
              {"tan", &MathCompiler::tanFunction},     {"tanh", &MathCompiler::tanhFunction},
              {"ceil", &MathCompiler::ceilFunction},   {"round", &MathCompiler::roundFunction},
              {"floor", &MathCompiler::floorFunction}},
      m_list{{"avg", &MathCompiler::avgFunction},
             {"max", &MathCompiler::maxFunction},
             {"min", &MathCompiler::minFunction},
             {"pow", &MathCompiler::powFunction},
             {"sum", &MathCompiler::sumFunction}} {}

bool MathCompiler::has(const std::string& name, std::size_t argumentCount, bool anyCount) const {
  // A name in the unary table is answered here and the list table is not consulted. Example:
  // has("sqrt", 2) is false, has("sum", 0) is false, and has("sum", 0, true) is true.
  if (m_unary.count(name) != 0) return anyCount || argumentCount == 1;
  if (m_list.count(name) != 0) return anyCount || argumentCount >= 1;
  return false;
}

double MathCompiler::evaluate(const std::string& name, const std::vector<double>& values) const {
  using namespace math_compiler_detail;
  const auto unary = m_unary.find(name);
  if (unary != m_unary.end()) {
    // Any count but one, including none, is refused before the function runs. A list function gets
    // the vector unchecked, so each does its own count check: avg, max and min refuse an empty
    // list with 111, pow refuses anything but two values with 114, and sum accepts an empty list.
    if (values.size() != 1) refuse(kSingleArgument, name);
    return (this->*(unary->second))(values.front());
  }
  const auto list = m_list.find(name);
  if (list == m_list.end()) refuse(kUnknownFunction, name);
  return (this->*(list->second))(values);
}

double MathCompiler::absFunction(double x) const { return std::fabs(x); }

double MathCompiler::acosFunction(double x) const {
  math_compiler_detail::refuseOutsideDomain(math_compiler_detail::outsideUnitInterval(x), "acos");
  return std::acos(x);
}

double MathCompiler::acoshFunction(double x) const {
  math_compiler_detail::refuseOutsideDomain(x < 1.0, "acosh");
  return std::acosh(x);
}

double MathCompiler::asinFunction(double x) const {
  math_compiler_detail::refuseOutsideDomain(math_compiler_detail::outsideUnitInterval(x), "asin");
  return std::asin(x);
}

double MathCompiler::asinhFunction(double x) const { return std::asinh(x); }

double MathCompiler::atanFunction(double x) const { return std::atan(x); }

double MathCompiler::atanhFunction(double x) const {
  // The ends are refused too: their infinities are no usable constant.
  math_compiler_detail::refuseOutsideDomain(x >= 1.0 || x <= -1.0, "atanh");
  return std::atanh(x);
}

double MathCompiler::cosFunction(double x) const { return std::cos(x); }

double MathCompiler::coshFunction(double x) const { return std::cosh(x); }

double MathCompiler::expFunction(double x) const { return std::exp(x); }

double MathCompiler::lnFunction(double x) const {
  math_compiler_detail::refuseOutsideDomain(x < 0.0, "ln");
  return std::log(x);
}

// log is log10 under another name; each refuses under its own.
double MathCompiler::logFunction(double x) const {
  math_compiler_detail::refuseOutsideDomain(x < 0.0, "log");
  return std::log10(x);
}

double MathCompiler::log10Function(double x) const {
  math_compiler_detail::refuseOutsideDomain(x < 0.0, "log10");
  return std::log10(x);
}

double MathCompiler::log2Function(double x) const {
  math_compiler_detail::refuseOutsideDomain(x < 0.0, "log2");
  // Through the natural logarithm, as programs have always been compiled: this can
  // differ from std::log2 in the last bit.
  return std::log(x) / 0.6931471805599453;
}

double MathCompiler::signFunction(double x) const { return std::copysign(1.0, x); }

double MathCompiler::sinFunction(double x) const { return std::sin(x); }

double MathCompiler::sinhFunction(double x) const { return std::sinh(x); }

double MathCompiler::sqrtFunction(double x) const { return std::sqrt(x); }

double MathCompiler::tanFunction(double x) const { return std::tan(x); }

double MathCompiler::tanhFunction(double x) const { return std::tanh(x); }

double MathCompiler::ceilFunction(double x) const { return std::ceil(x); }

double MathCompiler::roundFunction(double x) const { return std::round(x); }

double MathCompiler::floorFunction(double x) const { return std::floor(x); }

double MathCompiler::avgFunction(const std::vector<double>& values) const {
  // Refusing the empty list first keeps the divisor at least one. Example: {1, 2, 6} sums to 9.0
  // and gives 3.0.
  math_compiler_detail::refuseOutsideDomain(values.empty(), "avg");
  return sumFunction(values) / static_cast<double>(values.size());
}

// A NaN anywhere makes the result NaN, and of equal values the later one is taken
// (visible only for zeros of either sign): both as numpy's max does.
double MathCompiler::maxFunction(const std::vector<double>& values) const {
  math_compiler_detail::refuseOutsideDomain(values.empty(), "max");
  // The first pass compares the first element with itself, which leaves a one-element list its own
  // value. Example: {0.0, -0.0} gives -0.0, since -0.0 >= 0.0 holds.
  double result = values.front();
  for (double x : values) {
    if (std::isnan(x)) return x;
    if (x >= result) result = x;
  }
  return result;
}

double MathCompiler::minFunction(const std::vector<double>& values) const {
  math_compiler_detail::refuseOutsideDomain(values.empty(), "min");
  double result = values.front();
  for (double x : values) {
    if (std::isnan(x)) return x;
    // Example: {-0.0, 0.0} gives 0.0, the later of the two; {1, NaN, 0} returns the NaN as soon as
    // it is reached.
    if (x <= result) result = x;
  }
  return result;
}

double MathCompiler::powFunction(const std::vector<double>& values) const {
  if (values.size() != 2) math_compiler_detail::refuse(math_compiler_detail::kTwoArguments, "pow");
  // Example: {2, 10} gives 1024.0.
  return std::pow(values[0], values[1]);
}

double MathCompiler::sumFunction(const std::vector<double>& values) const {
  double sum = 0.0;
  // Plain left-to-right addition, so the order of values can change the result: {1e16, 1, -1e16}
  // gives 0.0 but {1e16, -1e16, 1} gives 1.0. An empty list gives 0.0.
  for (double x : values) sum += x;
  return sum;
}

}  // namespace quelmar
