// Answers requests on stdin with the library's Value conversions on stdout, one line
// each, so a Python test can hold them against numpy, the C library and '%f'.
// A request names the operation, then one or two values as a kind and a payload:
//   toInt | toUint | toBool | toDouble | toString  <kind> <payload>
//   equal <kind> <payload> <kind> <payload>
// Kinds and payloads: none - (the default Value); int and uint in decimal; bool 0 or 1;
// double as the 16 hex digits of its bits, so NaNs, -0 and every last bit survive;
// string as the hex digits of its bytes ("-" for the empty text), so blanks do too.
// Answers: "ok <result>" with results written the same way (integers in decimal, bool
// 0 or 1, double as bits, string as hex), or "error <name>" where name is
// positive_overflow, negative_overflow, invalid_argument, out_of_range or
// value_exception, or "error bad_request <reason>" for a request the probe cannot read.
// A bad request does not end the probe.
#include "ProbeText.h"
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Value.h"

namespace valueProbe {

using namespace quelmar::probe_text;

using quelmar::Value;

long long wholeNumber(const std::string& text, long long low, long long high) {
  std::size_t used = 0;
  long long number = 0;
  try {
    number = std::stoll(text, &used);
  } catch (const std::exception&) {
    throw BadRequest("not a number: " + text);
  }
  if (used != text.size() || number < low || number > high) throw BadRequest("bad number: " + text);
  return number;
}

Value readValue(std::istringstream& tokens) {
  std::string kind;
  std::string payload;
  if (!(tokens >> kind >> payload)) throw BadRequest("a value needs a kind and a payload");
  if (kind == "none") return Value();
  if (kind == "int") return Value(static_cast<int32_t>(wholeNumber(payload, INT32_MIN, INT32_MAX)));
  if (kind == "uint") return Value(static_cast<uint32_t>(wholeNumber(payload, 0, UINT32_MAX)));
  if (kind == "bool") return Value(wholeNumber(payload, 0, 1) != 0);
  if (kind == "double") return Value(doubleFromBits(payload));
  if (kind == "string") return Value(fromHex(payload));
  throw BadRequest("unknown kind " + kind);
}

std::string answer(const std::string& line) {
  std::istringstream tokens(line);
  std::string operation;
  if (!(tokens >> operation)) throw BadRequest("empty request");
  const Value value = readValue(tokens);
  std::string result;
  if (operation == "toInt") {
    result = std::to_string(value.toInt());
  } else if (operation == "toUint") {
    result = std::to_string(value.toUint());
  } else if (operation == "toBool") {
    result = value.toBool() ? "1" : "0";
  } else if (operation == "toDouble") {
    result = bitsOf(value.toDouble());
  } else if (operation == "toString") {
    result = toHex(value.toString());
  } else if (operation == "equal") {
    const Value other = readValue(tokens);
    result = value == other ? "1" : "0";
  } else {
    throw BadRequest("unknown operation " + operation);
  }
  requireEnd(tokens);
  return "ok " + result;
}

std::string answerOrError(const std::string& line) {
  try {
    return answer(line);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const boost::numeric::positive_overflow&) {
    return "error positive_overflow";
  } catch (const boost::numeric::negative_overflow&) {
    return "error negative_overflow";
  } catch (const std::invalid_argument&) {
    return "error invalid_argument";
  } catch (const std::out_of_range&) {
    return "error out_of_range";
  } catch (const quelmar::ValueException&) {
    return "error value_exception";
  }
}

}  // namespace valueProbe

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << valueProbe::answerOrError(line) << std::endl;
  }
  return 0;
}
