// Answers requests on stdin with the library's results on stdout, one line each, so a
// Python test can hold them against numpy and scipy. A request is a command and its
// numbers, in sections separated by "|":
//   roots c0 ... cn                                  -> ok degree | re im re im ...
//   zpk num... | den...                              -> ok gain | zeros re im ... | poles re im ...
//   pade T n                                         -> ok num... | den...
//   padeorder delay                                  -> ok order
//   freqresp delay hz [sampleTime] | num | den | w... -> ok re im re im ...
//   bandwidth delay hz [sampleTime] | num | den      -> ok bandwidth
//   margins delay [sampleTime] | num | den           -> ok stable | gm... | gm freqs... | pm... | pm freqs...
//   minmargins delay [sampleTime] | num | den        -> the same with one entry each
//   step numPoints tStart tStop initial | num | den  -> ok t... | y...
// Doubles go out with 17 significant digits ("nan", "inf" as printf writes them). A bad
// request is answered "error <reason>"; the probe goes on with the next line.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrequencyResponse.h"
#include "PolyRoots.h"
#include "StateSpace.h"
#include "TransferFn.h"

namespace controlProbe {

using Numbers = std::vector<double>;
using quelmar::control::TransferFn;

constexpr double kMaxPoints = 1e7;  // a typo must not ask for terabytes

struct Request {
  std::string command;
  std::vector<Numbers> sections;  // the first holds the numbers after the command
};

double parseNumber(const std::string& token) {
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  if (token.empty() || end != token.c_str() + token.size()) throw std::invalid_argument("not a number: " + token);
  return value;
}

Request parse(const std::string& line) {
  Request request;
  std::istringstream sections(line);
  std::string section;
  bool first = true;
  while (std::getline(sections, section, '|')) {
    std::istringstream tokens(section);
    std::string token;
    Numbers numbers;
    while (tokens >> token) {
      if (first && request.command.empty()) {
        request.command = token;
      } else {
        numbers.push_back(parseNumber(token));
      }
    }
    first = false;
    request.sections.push_back(numbers);
  }
  if (!line.empty() && line.back() == '|') request.sections.emplace_back();
  if (request.command.empty()) throw std::invalid_argument("empty request");
  return request;
}

void expectSections(const Request& request, std::size_t count) {
  if (request.sections.size() != count) {
    throw std::invalid_argument(request.command + " takes " + std::to_string(count) + " sections, got " +
                                std::to_string(request.sections.size()));
  }
}

const Numbers& header(const Request& request, std::size_t least, std::size_t most) {
  const Numbers& numbers = request.sections[0];
  if (numbers.size() < least || numbers.size() > most) {
    throw std::invalid_argument(request.command + " takes " + std::to_string(least) + " to " + std::to_string(most) +
                                " leading numbers, got " + std::to_string(numbers.size()));
  }
  return numbers;
}

std::size_t count(double value, double limit, const char* what) {
  if (!(value >= 0 && value <= limit) || value != std::floor(value)) {
    std::ostringstream message;
    message << what << " must be a whole number in [0, " << limit << "]";
    throw std::invalid_argument(message.str());
  }
  return static_cast<std::size_t>(value);
}

TransferFn transferFn(const Numbers& num, const Numbers& den, double delay, double sampleTime) {
  quelmar::control::TransferFnProps props;
  props.delay = delay;
  props.sampleTime = sampleTime;
  return TransferFn(num, den, props);
}

class Answer {
 public:
  Answer() { m_text = "ok"; }
  Answer& number(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, " %.17g", value);
    m_text += buffer;
    return *this;
  }
  Answer& numbers(const Numbers& values) {
    for (double v : values) number(v);
    return *this;
  }
  Answer& complexes(const std::vector<std::complex<double>>& values) {
    for (const auto& v : values) number(v.real()).number(v.imag());
    return *this;
  }
  Answer& next() {
    m_text += " |";
    return *this;
  }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

Answer roots(const Request& request) {
  expectSections(request, 1);
  const Numbers& coefficients = request.sections[0];
  if (coefficients.empty()) throw std::invalid_argument("roots needs at least one coefficient");
  int degree = static_cast<int>(coefficients.size()) - 1;
  Numbers re(coefficients.size(), 0.0);
  Numbers im(coefficients.size(), 0.0);
  quelmar::control::findPolyRoots(coefficients.data(), degree, re.data(), im.data());
  Answer answer;
  answer.number(degree).next();
  for (int i = 0; i < degree; ++i) answer.number(re[i]).number(im[i]);
  return answer;
}

Answer zpk(const Request& request) {
  expectSections(request, 2);
  const auto data = quelmar::control::zpk(transferFn(request.sections[0], request.sections[1], 0.0, 0.0));
  Answer answer;
  answer.number(data.gain).next().complexes(data.zeros).next().complexes(data.poles);
  return answer;
}

Answer pade(const Request& request) {
  expectSections(request, 1);
  const Numbers& args = header(request, 2, 2);
  const auto [num, den] = quelmar::control::padeCoefficients(args[0], static_cast<unsigned>(count(args[1], 1000, "n")));
  Answer answer;
  answer.numbers(num).next().numbers(den);
  return answer;
}

Answer padeOrder(const Request& request) {
  expectSections(request, 1);
  Answer answer;
  answer.number(quelmar::control::padeOrder(header(request, 1, 1)[0]));
  return answer;
}

Answer freqResp(const Request& request) {
  expectSections(request, 4);
  const Numbers& args = header(request, 2, 3);
  const TransferFn tf = transferFn(request.sections[1], request.sections[2], args[0], args.size() > 2 ? args[2] : 0.0);
  Answer answer;
  answer.complexes(quelmar::control::freqResp(tf, request.sections[3], args[1] != 0.0));
  return answer;
}

Answer bandwidth(const Request& request) {
  expectSections(request, 3);
  const Numbers& args = header(request, 2, 3);
  const TransferFn tf = transferFn(request.sections[1], request.sections[2], args[0], args.size() > 2 ? args[2] : 0.0);
  Answer answer;
  answer.number(quelmar::control::bandwidth(tf, args[1] != 0.0));
  return answer;
}

Answer margins(const Request& request, bool minimum) {
  expectSections(request, 3);
  const Numbers& args = header(request, 1, 2);
  const TransferFn tf = transferFn(request.sections[1], request.sections[2], args[0], args.size() > 1 ? args[1] : 0.0);
  const auto m = minimum ? quelmar::control::minimumMargins(tf) : quelmar::control::stabilityMargins(tf);
  Answer answer;
  answer.number(m.stable ? 1 : 0).next().numbers(m.gainMargins).next().numbers(m.gainMarginFreqs);
  answer.next().numbers(m.phaseMargins).next().numbers(m.phaseMarginFreqs);
  return answer;
}

Answer step(const Request& request) {
  expectSections(request, 3);
  const Numbers& args = header(request, 4, 4);
  const std::size_t numPoints = count(args[0], kMaxPoints, "numPoints");
  const quelmar::control::StateSpace ss(transferFn(request.sections[1], request.sections[2], 0.0, 0.0));
  const auto samples = ss.integrate(numPoints, nullptr, args[1], args[2], args[3]);
  Answer answer;
  for (const auto& sample : samples) answer.number(sample.first);
  answer.next();
  for (const auto& sample : samples) answer.number(sample.second);
  return answer;
}

Answer answer(const Request& request) {
  const std::string& c = request.command;
  if (c == "roots") return roots(request);
  if (c == "zpk") return zpk(request);
  if (c == "pade") return pade(request);
  if (c == "padeorder") return padeOrder(request);
  if (c == "freqresp") return freqResp(request);
  if (c == "bandwidth") return bandwidth(request);
  if (c == "margins") return margins(request, false);
  if (c == "minmargins") return margins(request, true);
  if (c == "step") return step(request);
  throw std::invalid_argument("unknown command " + c);
}

std::string oneLine(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return text;
}

}  // namespace controlProbe

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string reply;
    try {
      reply = controlProbe::answer(controlProbe::parse(line)).text();
    } catch (const std::exception& e) {
      reply = "error " + controlProbe::oneLine(e.what());
    } catch (...) {
      reply = "error unknown failure";
    }
    // One flushed line per request: the test waits for it before sending the next.
    std::cout << reply << std::endl;
  }
  return 0;
}
