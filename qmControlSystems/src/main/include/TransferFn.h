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

  /// Raises num and den to the n-th power in place (n = 0 gives 1/1 without delay), the
  /// delay to n times itself. Throws QMException, leaving the object unchanged, for n above
  /// 1000, for a result of degree above 1000 and for what mult throws.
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
/// The polynomial product; throws std::length_error when both are empty.
std::vector<double> conv(const std::vector<double>& a, const std::vector<double>& b);
std::vector<std::complex<double>> conv(const std::vector<std::complex<double>>& a,
                                       const std::vector<std::complex<double>>& b);
/// Pads the shorter with zeros at the end (aligning the two at index 0).
void eqPolySize(std::vector<double>& a, std::vector<double>& b);
void eqPolySize(std::vector<std::complex<double>>& a, std::vector<std::complex<double>>& b);
std::vector<std::complex<double>> linComb(double alpha, double beta, std::vector<std::complex<double>> x,
                                          std::vector<std::complex<double>> y);

/// Series connection; raises QMException "Sampling times must agree." on differing
/// sample times.
TransferFn mult(const TransferFn& a, const TransferFn& b);
/// The closed loop G / (1 - sign G H); sign -1 is negative feedback. Throws QMException
/// "Feedback interconnection has infinite gain at all frequencies due to singular algebraic
/// loops." when every denominator coefficient is below the double epsilon.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign);
TransferFn feedback(const TransferFn& g, const TransferFn& h);

/// Numerator and denominator of the order-n Pade approximant of exp(-s T), highest power
/// first, denominator monic; 1/1 for T = 0. Throws QMException for an order above 1000.
std::pair<std::vector<double>, std::vector<double>> padeCoefficients(double delay, unsigned order);
/// min(10, ceil(delay + 3)) for a positive delay, else 0.
unsigned padeOrder(double delay);
/// The delay folded into the polynomials: a Pade factor of the given order (continuous) or
/// z^-d with d the whole samples of the delay (discrete; a delay <= 0 is left as it is).
/// Throws QMException for a discrete delay that is NaN or not below 100000 samples.
TransferFn pade(const TransferFn& tf, unsigned order);
TransferFn pade(const TransferFn& tf);
/// H(1/x).
TransferFn invertVariable(const TransferFn& tf);

/// Roots in the root finder's order; fewer (logged there) when it fails, none above its
/// maximum degree.
std::vector<std::complex<double>> roots(const std::vector<double>& poly);
/// Roots into out; returns the coefficient that scales the monic product (NaN for an
/// empty polynomial).
double rootsAndGain(const std::vector<double>& poly, std::vector<std::complex<double>>& out);
ZpkData zpk(const TransferFn& tf);

/// n points from a to b (one point: a).
std::vector<double> linspace(unsigned n, double a, double b);
/// n points from 10^a to 10^b, evenly spaced in the exponent (one point: 10^a).
std::vector<double> logspace(unsigned n, double a, double b);

}  // namespace quelmar::control
