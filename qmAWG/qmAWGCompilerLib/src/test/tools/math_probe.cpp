// Answers requests on stdin with the library's compile-time math on stdout, one line
// each, so a Python test can hold the results against numpy.
//   evaluate <name> <double bits>...   the function of the values given (none is allowed)
//   has <name> <count> <anyCount 0/1>
// Doubles are the 16 hex digits of their bits, so NaNs, -0 and every last bit survive.
// Answers: "ok <double bits>" or "ok 0/1"; "error math <message>" for a refusal;
// "error bad_request <reason>".
#include "ProbeText.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "MathCompiler.h"

namespace mathProbe {

using namespace quelmar::probe_text;

std::string answer(const quelmar::MathCompiler& math, const std::string& line) {
  std::istringstream tokens(line);
  std::string operation, name;
  if (!(tokens >> operation >> name)) throw BadRequest("a request needs an operation and a name");
  if (operation == "evaluate") {
    std::vector<double> values;
    std::string bits;
    while (tokens >> bits) values.push_back(doubleFromBits(bits));
    return "ok " + bitsOf(math.evaluate(name, values));
  }
  if (operation == "has") {
    std::size_t count = 0;
    int anyCount = 0;
    if (!(tokens >> count >> anyCount) || (anyCount != 0 && anyCount != 1)) {
      throw BadRequest("has needs a count and 0/1");
    }
    requireEnd(tokens);
    return math.has(name, count, anyCount == 1) ? "ok 1" : "ok 0";
  }
  throw BadRequest("unknown operation " + operation);
}

std::string answerOrError(const quelmar::MathCompiler& math, const std::string& line) {
  try {
    return answer(math, line);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const quelmar::MathCompilerException& e) {
    return std::string("error math ") + e.what();
  }
}

}  // namespace mathProbe

int main() {
  const quelmar::MathCompiler math;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << mathProbe::answerOrError(math, line) << std::endl;
  }
  return 0;
}
