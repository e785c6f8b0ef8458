#include "TransferFn.h"

#include <cmath>

namespace quelmar::control {

TransferFn::TransferFn() = default;

TransferFn::TransferFn(std::vector<double> numerator, std::vector<double> denominator, const TransferFnProps& props)
    : num(std::move(numerator)),
      den(std::move(denominator)),
      sampleTime(props.sampleTime),
      delay(props.delay),
      outputName(props.outputName),
      inputName(props.inputName),
      name(props.name) {
  alignPolys(num, den);
}

TransferFn::TransferFn(const TransferFn& other)
    : num(other.num),
      den(other.den),
      sampleTime(other.sampleTime),
      delay(other.delay),
      outputName(other.outputName),
      inputName(other.inputName),
      name(other.name) {
  alignPolys(num, den);
}

TransferFn& TransferFn::operator=(const TransferFn& other) = default;

bool TransferFn::isPade() const { return false; }

TransferFnProps TransferFn::props() const { return {sampleTime, delay, outputName, inputName, name}; }

TransferFnPade::TransferFnPade(std::vector<double> numerator, std::vector<double> denominator,
                               const TransferFnProps& props)
    : TransferFn(std::move(numerator), std::move(denominator), {props.sampleTime, 0.0, "pade", "pade", "pade"}) {}

bool TransferFnPade::isPade() const { return true; }

void alignPolys(std::vector<double>& num, std::vector<double>& den) {
  if (num.size() < den.size()) {
    num.insert(num.begin(), den.size() - num.size(), 0.0);
  } else if (den.size() < num.size()) {
    den.insert(den.begin(), num.size() - den.size(), 0.0);
  }
  std::size_t k = 0;
  while (k < num.size() && num[k] == 0.0 && den[k] == 0.0) {
    ++k;
  }
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(k));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(k));
}

// Placeholders until the algebra lands.
TransferFn& TransferFn::power(uint64_t) { return *this; }
std::vector<double> conv(const std::vector<double>&, const std::vector<double>&) { return {}; }
std::vector<std::complex<double>> conv(const std::vector<std::complex<double>>&,
                                       const std::vector<std::complex<double>>&) {
  return {};
}
void eqPolySize(std::vector<double>&, std::vector<double>&) {}
void eqPolySize(std::vector<std::complex<double>>&, std::vector<std::complex<double>>&) {}
std::vector<std::complex<double>> linComb(double, double, std::vector<std::complex<double>>,
                                          std::vector<std::complex<double>>) {
  return {};
}
TransferFn mult(const TransferFn& a, const TransferFn&) { return a; }
TransferFn feedback(const TransferFn& g, const TransferFn&, double) { return g; }
TransferFn feedback(const TransferFn& g, const TransferFn& h) { return feedback(g, h, -1.0); }
std::pair<std::vector<double>, std::vector<double>> padeCoefficients(double, unsigned) { return {{1.0}, {1.0}}; }
unsigned padeOrder(double) { return 0; }
TransferFn pade(const TransferFn& tf, unsigned) { return tf; }
TransferFn pade(const TransferFn& tf) { return pade(tf, padeOrder(tf.delay)); }
TransferFn invertVariable(const TransferFn& tf) { return tf; }
std::vector<std::complex<double>> roots(const std::vector<double>&) { return {}; }
double rootsAndGain(const std::vector<double>&, std::vector<std::complex<double>>&) { return NAN; }
ZpkData zpk(const TransferFn&) { return {}; }
std::vector<double> linspace(unsigned, double, double) { return {}; }
std::vector<double> logspace(unsigned, double, double) { return {}; }

}  // namespace quelmar::control
