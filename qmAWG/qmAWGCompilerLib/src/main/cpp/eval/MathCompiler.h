#pragma once
// The mathematical functions a sequencer program may call on constants; the compiler
// evaluates them while compiling, so no instruction is ever produced for them.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MessageException.h"

namespace quelmar {

/// Refusal of a math call; the text is the catalog message (111, 113, 114 or 180).
class MathCompilerException : public MessageException {
 public:
  explicit MathCompilerException(std::string message)
      : MessageException(std::move(message), "MathCompiler Exception") {}
};

/// The 23 functions of one number and the 5 functions of a list of numbers. The
/// tables are filled by the constructor and never change, so a MathCompiler may be
/// copied and shared freely.
class MathCompiler {
 public:
  using UnaryFunction = double (MathCompiler::*)(double) const;
  using ListFunction = double (MathCompiler::*)(const std::vector<double>&) const;

  MathCompiler();

  /// Whether name is a math function callable with argumentCount arguments: exactly one
  /// for a function of one number, at least one for a list function. With anyCount,
  /// whether name is a math function at all.
  bool has(const std::string& name, std::size_t argumentCount, bool anyCount = false) const;

  /// The function's result for values. Throws MathCompilerException: 180 for an
  /// unknown name, 113 for a function of one number given another count, 114 for pow
  /// without exactly two values, 111 for an argument outside the function's domain.
  double evaluate(const std::string& name, const std::vector<double>& values) const;

 private:
  double absFunction(double x) const;
  double acosFunction(double x) const;
  double acoshFunction(double x) const;
  double asinFunction(double x) const;
  double asinhFunction(double x) const;
  double atanFunction(double x) const;
  double atanhFunction(double x) const;
  double cosFunction(double x) const;
  double coshFunction(double x) const;
  double expFunction(double x) const;
  double lnFunction(double x) const;
  double logFunction(double x) const;
  double log10Function(double x) const;
  double log2Function(double x) const;
  double signFunction(double x) const;
  double sinFunction(double x) const;
  double sinhFunction(double x) const;
  double sqrtFunction(double x) const;
  double tanFunction(double x) const;
  double tanhFunction(double x) const;
  double ceilFunction(double x) const;
  double roundFunction(double x) const;
  double floorFunction(double x) const;

  double avgFunction(const std::vector<double>& values) const;
  double maxFunction(const std::vector<double>& values) const;
  double minFunction(const std::vector<double>& values) const;
  double powFunction(const std::vector<double>& values) const;
  double sumFunction(const std::vector<double>& values) const;

  std::map<std::string, UnaryFunction> m_unary;
  std::map<std::string, ListFunction> m_list;
};

}  // namespace quelmar
