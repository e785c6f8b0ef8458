#pragma once
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar::control {

/// Everything of a transfer function but its polynomials.
struct TransferFnProps {
  double sampleTime = 0.0;  ///< 0: continuous (s); otherwise discrete (z) with this period
  double delay = 0.0;       ///< seconds (continuous) or samples (discrete)
  std::string outputName;
  std::string inputName;
  std::string name;
};

/// H(x) = num(x) / den(x) times the delay factor; polynomials highest power first.
/// Every constructor makes num and den equally long and drops the leading positions
/// where both are zero (alignPolys); nothing is scaled.
class TransferFn {
 public:
  TransferFn();
  TransferFn(std::vector<double> numerator, std::vector<double> denominator, const TransferFnProps& props);
  TransferFn(const TransferFn& other);
  TransferFn& operator=(const TransferFn& other);
  virtual ~TransferFn() = default;

  /// True for the Pade approximant of a delay; mult passes names on by it.
  virtual bool isPade() const;

  /// Raises num and den to the n-th power in place (n = 0 gives 1/1 without delay).
  TransferFn& power(uint64_t n);

  /// The five values besides the polynomials.
  TransferFnProps props() const;

  std::vector<double> num;
  std::vector<double> den;
  double sampleTime = 0.0;
  double delay = 0.0;
  std::string outputName;
  std::string inputName;
  std::string name;
};

/// The Pade approximant of a delay: no delay of its own, all three names "pade".
class TransferFnPade : public TransferFn {
 public:
  TransferFnPade(std::vector<double> numerator, std::vector<double> denominator, const TransferFnProps& props);
  bool isPade() const override;
};

struct ZpkData {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 0.0;
};

void alignPolys(std::vector<double>& num, std::vector<double>& den);
std::vector<double> conv(const std::vector<double>& a, const std::vector<double>& b);
std::vector<std::complex<double>> conv(const std::vector<std::complex<double>>& a,
                                       const std::vector<std::complex<double>>& b);
void eqPolySize(std::vector<double>& a, std::vector<double>& b);
void eqPolySize(std::vector<std::complex<double>>& a, std::vector<std::complex<double>>& b);
std::vector<std::complex<double>> linComb(double alpha, double beta, std::vector<std::complex<double>> x,
                                          std::vector<std::complex<double>> y);

/// Series connection; raises QMException "Sampling times must agree." on differing
/// sample times.
TransferFn mult(const TransferFn& a, const TransferFn& b);
/// The closed loop G / (1 - sign G H); sign -1 is negative feedback.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign);
TransferFn feedback(const TransferFn& g, const TransferFn& h);

/// Numerator and denominator of the order-n Pade approximant of exp(-s T).
std::pair<std::vector<double>, std::vector<double>> padeCoefficients(double delay, unsigned order);
/// min(10, ceil(delay + 3)) for a positive delay, else 0.
unsigned padeOrder(double delay);
/// The delay folded into the polynomials: a Pade factor (continuous) or z^-d (discrete).
TransferFn pade(const TransferFn& tf, unsigned order);
TransferFn pade(const TransferFn& tf);
/// H(1/x).
TransferFn invertVariable(const TransferFn& tf);

std::vector<std::complex<double>> roots(const std::vector<double>& poly);
/// Roots into out; returns the coefficient that scales the monic product (NaN for an
/// empty polynomial).
double rootsAndGain(const std::vector<double>& poly, std::vector<std::complex<double>>& out);
ZpkData zpk(const TransferFn& tf);

std::vector<double> linspace(unsigned n, double a, double b);
std::vector<double> logspace(unsigned n, double a, double b);

}  // namespace quelmar::control
