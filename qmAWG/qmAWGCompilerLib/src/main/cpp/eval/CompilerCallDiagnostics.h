#pragma once
// What the evaluation says, in the user's terms, when a call goes wrong: a conversion that
// failed in a built-in function's argument, an evaluation nested too deeply, and the
// identity of a user function call that reported an error.
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EvalResults.h"
#include "Resources.h"

namespace quelmar {
namespace compiler_call_diagnostics {

/// A numeric conversion that failed in a built-in function's call: Boost's text, then
/// the call and the argument it concerns. Still a bad_numeric_cast, so it ends the
/// evaluation as the bare conversion error did.
class CallConversionError : public boost::numeric::bad_numeric_cast {
 public:
  explicit CallConversionError(std::string text) : m_text(std::move(text)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

/// The conversion's text followed by the function and, when one of the compile-time
/// arguments lies beyond the range the direction of the overflow names, that argument:
/// "bad numeric conversion: positive overflow in argument 1 (4294967290) of setDIO".
std::string conversionFailureText(const char* conversion, const std::string& function,
                                  const std::vector<EvalResultValue>& arguments);

/// The depth limit's message with what nests so deep: the innermost user function when
/// it calls itself (callNames: the calls being evaluated, outermost first), otherwise
/// the statements and expressions at the line.
std::string depthLimitText(uint64_t limit, const std::vector<std::string>& callNames, int32_t line);

/// A call's identity among the calls that failed: the function and the argument values
/// (their bits, so that two numbers that print alike still differ).
std::string failedCallKey(const Resources::Function& function, const std::vector<EvalResultValue>& arguments);

}  // namespace compiler_call_diagnostics
}  // namespace quelmar
