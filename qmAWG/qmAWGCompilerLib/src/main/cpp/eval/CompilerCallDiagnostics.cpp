/*
 * Builds the texts and keys that describe a failed call. A failed numeric conversion gets its text
 * extended with the offending argument or the called function. An exceeded depth limit is told
 * apart as self-recursion or as deep nesting at a line. A failed user call gets a string key from
 * the function's address and its arguments' exact contents. The three functions share no state.
 */
#include "CompilerCallDiagnostics.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "Value.h"

namespace quelmar {
namespace compiler_call_diagnostics {

std::string conversionFailureText(const char* conversion, const std::string& function,
                                  const std::vector<EvalResultValue>& arguments) {
  const std::string text(conversion);
  // The overflow direction is read from the conversion's own text; a text naming neither direction
  // picks no argument and ends in the general form below.
  const bool positive = text.find("positive") != std::string::npos;
  const bool negative = text.find("negative") != std::string::npos;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Value& value = arguments[i].value;
    if (value.tag() == Value::NONE || value.tag() == Value::STRING) continue;
    const double number = value.toDouble();
    const bool beyond = (positive && number > std::numeric_limits<int32_t>::max()) || (negative && number < 0.0);
    if (!beyond) continue;
    std::ostringstream shown;
    // Seventeen significant digits show the double in full, so a value such as 2147483647.5 is not
    // printed rounded to the limit.
    shown.precision(17);
    shown << number;
    return text + " in argument " + std::to_string(i + 1) + " (" + shown.str() + ") of " + function;
  }
  return text + " in a call of " + function;
}

std::string depthLimitText(uint64_t limit, const std::vector<std::string>& callNames, int32_t line) {
  const std::string text = "Internal compiler error: Recursion depth limit (" + std::to_string(limit) +
                           ") exceeded during program evaluation";
  if (!callNames.empty()) {
    const std::string& innermost = callNames.back();
    // The innermost name is counted over the whole chain: for main, f, f, f that gives 3; a name
    // met once falls through to the line message.
    const auto calls = std::count(callNames.begin(), callNames.end(), innermost);
    if (calls >= 2) {
      return text + ": function '" + innermost + "' calls itself " + std::to_string(calls) +
             " levels deep; a recursion must end at compile time within " + std::to_string(limit) +
             " nested evaluations";
    }
  }
  return text + ": statements or expressions at line " + std::to_string(line) + " nest deeper than " +
         std::to_string(limit) + " levels (each operator of a long expression and each call nests one more); split them";
}

std::string failedCallKey(const Resources::Function& function, const std::vector<EvalResultValue>& arguments) {
  // The function object's address stands for the function, so a key can only be matched while that
  // object lives.
  std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(&function));
  for (const EvalResultValue& argument : arguments) {
    key += '|';
    key += std::to_string(argument.varType) + ',' + std::to_string(argument.valueType) + ',' +
           std::to_string(argument.reg) + ',' + std::to_string(argument.value.tag()) + ',';
    if (argument.value.tag() == Value::STRING) {
      key += argument.value.toString();
    } else if (argument.value.tag() != Value::NONE) {
      const double number = argument.value.toDouble();
      uint64_t bits = 0;
      // Copying the bit pattern keeps 0.0 and -0.0 apart in the key.
      std::memcpy(&bits, &number, sizeof bits);
      key += std::to_string(bits);
    }
  }
  return key;
}

}  // namespace compiler_call_diagnostics
}  // namespace quelmar
