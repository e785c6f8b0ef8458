/*
 * Transfer-function algebra over coefficient vectors stored highest power first. Every constructor
 * runs alignPolys, so num and den leave construction with equal length. mult, feedback and power
 * combine functions through polynomial convolution and carry sample time, delay and names along in
 * TransferFnProps. pade turns a delay into explicit coefficients, either a rational Pade factor
 * (continuous) or powers of z (discrete). roots, rootsAndGain and zpk factor the coefficients
 * through findPolyRoots.
 */
#include "TransferFn.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "PolyRoots.h"
#include "QMException.h"

namespace quelmar::control {
namespace transfer_fn_impl {

// Machine epsilon, 2^-52; feedback uses it as an absolute threshold per coefficient.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Repeated products grow quadratically in work with the exponent; these bounds keep a
// mistaken exponent from running for hours or exhausting memory, far above the filter
// orders the loop model raises blocks to.
constexpr uint64_t kMaxPower = 1000;
constexpr uint64_t kMaxPowerDegree = 1000;
// Beyond a few tens of orders the coefficients of any practical delay leave the double
// range; the bound keeps a wild order from allocating gigabytes.
constexpr unsigned kMaxPadeOrder = 1000;
// z^-d becomes d explicit coefficients.
constexpr double kMaxDiscreteDelay = 100000.0;

// Compact form ("1e+300", "nan") for messages; std::to_string would spell out 300 digits.
std::string formatDouble(double v) {
  // Default stream precision prints at most six significant digits.
  std::ostringstream out;
  out << v;
  return out.str();
}

template <class T>
std::vector<T> convolve(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty() && b.empty()) {
    // The length len(a) + len(b) - 1 would wrap around.
    throw std::length_error("Cannot multiply two empty polynomials.");
  }
  // c[k] is the sum of a[j] b[k-j]. With one operand empty and the other of length L, the result
  // is L - 1 zeros.
  std::vector<T> c(a.size() + b.size() - 1, T(0.0));
  for (std::size_t k = 0; k < c.size(); ++k) {
    // The bounds keep both indices in range. For example, len(a) = 2, len(b) = 3, k = 3 gives
    // first = 1 and last = 2, so only a[1] b[2] is summed.
    const std::size_t first = k + 1 > b.size() ? k + 1 - b.size() : 0;
    const std::size_t last = std::min(k + 1, a.size());  // one past the last j
    T sum(0.0);
    for (std::size_t j = first; j < last; ++j) {
      sum += a[j] * b[k - j];
    }
    c[k] = sum;
  }
  return c;
}

// Appends zeros after the last entry until both have the same length; nothing is inserted at the
// front.
template <class T>
void padAtEnd(std::vector<T>& a, std::vector<T>& b) {
  if (a.size() < b.size()) {
    a.resize(b.size(), T(0.0));
  } else if (b.size() < a.size()) {
    b.resize(a.size(), T(0.0));
  }
}

// An all-zero polynomial becomes empty.
void removeLeadingZeros(std::vector<double>& poly) {
  const auto firstNonZero = std::find_if(poly.begin(), poly.end(), [](double v) { return v != 0.0; });
  poly.erase(poly.begin(), firstNonZero);
}

// Which operand passes its output and input name on to a product: a Pade factor only
// stands for a delay, so the names of the real block win.
struct NameSources {
  bool outputFromB;
  bool inputFromB;
};

// For a * b with neither or both operands Pade, the output name comes from b and the input name
// from a. Otherwise both names come from whichever operand is not a Pade factor.
NameSources productNameSources(bool aIsPade, bool bIsPade) {
  if (aIsPade && !bIsPade) {
    return {true, true};
  }
  if (!aIsPade && bIsPade) {
    return {false, false};
  }
  return {true, false};
}

}  // namespace transfer_fn_impl

TransferFn::TransferFn() = default;

// Both polynomials are aligned, so num.size() == den.size() after construction.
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

// Aligns again rather than trusting the source, since num and den are public and may have been
// edited.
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

// The factor always carries zero delay and the names "pade". Only the sample time is taken from
// props.
TransferFnPade::TransferFnPade(std::vector<double> numerator, std::vector<double> denominator,
                               const TransferFnProps& props)
    : TransferFn(std::move(numerator), std::move(denominator), {props.sampleTime, 0.0, "pade", "pade", "pade"}) {}

bool TransferFnPade::isPade() const { return true; }

// Prepends zeros to the shorter vector, then drops leading positions where both are zero. For
// example, num {0, 0, 1} and den {0, 1, 2} become {0, 1} and {1, 2}. Two all-zero polynomials both
// become empty.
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


// Power 0 gives 1/1 with no delay. Higher powers repeat mult, so the delay adds up n times and the
// sample time is kept.
TransferFn& TransferFn::power(uint64_t n) {
  if (n == 0) {
    num = {1.0};
    den = {1.0};
    delay = 0.0;
    name.clear();
    return *this;
  }
  if (n == 1) {
    name.clear();
    return *this;
  }
  if (n > transfer_fn_impl::kMaxPower) {
    QM_THROW(QMException("Power " + std::to_string(n) + " exceeds the limit " +
                         std::to_string(transfer_fn_impl::kMaxPower) + "."));
  }
  const std::size_t length = std::max(num.size(), den.size());
  const uint64_t degree = length == 0 ? 0 : length - 1;
  // Checks the degree of the result. A degree-2 function raised to 600 gives 1200, above the
  // limit, and throws.
  if (degree * n > transfer_fn_impl::kMaxPowerDegree) {
    QM_THROW(QMException("Power " + std::to_string(n) + " of a function of degree " + std::to_string(degree) +
                         " exceeds the degree limit " + std::to_string(transfer_fn_impl::kMaxPowerDegree) + "."));
  }
  const TransferFn a(*this);
  TransferFn r(a);
  for (uint64_t k = 1; k < n; ++k) {
    r = mult(r, a);
  }
  *this = r;
  return *this;
}

std::vector<double> conv(const std::vector<double>& a, const std::vector<double>& b) {
  return transfer_fn_impl::convolve(a, b);
}

std::vector<std::complex<double>> conv(const std::vector<std::complex<double>>& a,
                                       const std::vector<std::complex<double>>& b) {
  return transfer_fn_impl::convolve(a, b);
}

void eqPolySize(std::vector<double>& a, std::vector<double>& b) { transfer_fn_impl::padAtEnd(a, b); }

void eqPolySize(std::vector<std::complex<double>>& a, std::vector<std::complex<double>>& b) {
  transfer_fn_impl::padAtEnd(a, b);
}

std::vector<std::complex<double>> linComb(double alpha, double beta, std::vector<std::complex<double>> x,
                                          std::vector<std::complex<double>> y) {
  eqPolySize(x, y);
  std::vector<std::complex<double>> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    r[i] = alpha * x[i] + beta * y[i];
  }
  return r;
}

// Convolves numerators and denominators separately; nothing is cancelled. The delays add.
TransferFn mult(const TransferFn& a, const TransferFn& b) {
  // Exact comparison on purpose: a NaN sample time matches nothing, not even itself.
  if (!(a.sampleTime == b.sampleTime)) {
    QM_THROW(QMException("Sampling times must agree."));
  }
  std::vector<double> num = conv(a.num, b.num);
  std::vector<double> den = conv(a.den, b.den);
  const auto sources = transfer_fn_impl::productNameSources(a.isPade(), b.isPade());
  TransferFnProps props;
  props.sampleTime = a.sampleTime;
  props.delay = a.delay + b.delay;
  props.outputName = sources.outputFromB ? b.outputName : a.outputName;
  props.inputName = sources.inputFromB ? b.inputName : a.inputName;
  return TransferFn(std::move(num), std::move(den), props);
}

// Builds g.num h.den / (g.den h.den - sign g.num h.num), so sign -1 is negative feedback. Sample
// time and names come from g only.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign) {
  std::vector<double> num = conv(g.num, h.den);
  std::vector<double> d1 = conv(g.den, h.den);
  std::vector<double> d2 = conv(g.num, h.num);
  eqPolySize(d1, d2);
  std::vector<double> den(d1.size());
  for (std::size_t i = 0; i < den.size(); ++i) {
    den[i] = d1[i] - d2[i] * sign;
  }
  // A NaN entry is not below the epsilon, so it does not count as singular.
  const bool singular =
      std::all_of(den.begin(), den.end(), [](double v) { return std::abs(v) < transfer_fn_impl::kEpsilon; });
  // An empty denominator also counts as singular, because all_of is true on an empty range.
  if (singular) {
    QM_THROW(QMException(
        "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops."));
  }
  TransferFnProps props;
  props.sampleTime = g.sampleTime;
  props.delay = g.delay + h.delay;
  props.outputName = g.outputName;
  props.inputName = g.inputName;
  return TransferFn(std::move(num), std::move(den), props);
}

TransferFn feedback(const TransferFn& g, const TransferFn& h) { return feedback(g, h, -1.0); }

// Returns the order-n Pade approximant of exp(-delay s), normalised so den[0] = 1. For example,
// delay 2 and order 1 give num {-1, 1}, den {1, 1}, which is (1 - s)/(1 + s). Order 0 gives 1/1.
std::pair<std::vector<double>, std::vector<double>> padeCoefficients(double delay, unsigned order) {
  if (delay == 0.0) {
    return {{1.0}, {1.0}};
  }
  if (order > transfer_fn_impl::kMaxPadeOrder) {
    QM_THROW(QMException("Pade order " + std::to_string(order) + " exceeds the limit " +
                         std::to_string(transfer_fn_impl::kMaxPadeOrder) + "."));
  }
  const std::size_t n = order;
  std::vector<double> num(n + 1, 0.0);
  std::vector<double> den(n + 1, 0.0);
  num[n] = 1.0;
  den[n] = 1.0;
  // Each coefficient is the one above it times c_i. The numerator alternates sign because it
  // approximates exp(-delay s / 2) and the denominator approximates exp(+delay s / 2).
  for (std::size_t i = 1; i <= n; ++i) {
    const double c = static_cast<double>(n - i + 1) * delay / static_cast<double>(2 * n - i + 1) /
                     static_cast<double>(i);
    den[n - i] = den[n - i + 1] * c;
    num[n - i] = -num[n - i + 1] * c;
  }
  const double lead = den[0];
  for (std::size_t i = 0; i <= n; ++i) {
    num[i] /= lead;
    den[i] /= lead;
  }
  return {std::move(num), std::move(den)};
}

// A delay that is zero, negative or NaN gives order 0. For example, delay 0.5 gives ceil(3.5) = 4,
// and delay 8 gives 11, capped to 10.
unsigned padeOrder(double delay) {
  if (!(delay > 0.0)) {
    return 0;
  }
  return static_cast<unsigned>(std::min(10.0, std::ceil(delay + 3.0)));
}

TransferFn pade(const TransferFn& tf, unsigned order) {
  if (tf.sampleTime != 0.0) {
    if (tf.delay <= 0.0) {
      return tf;
    }
    // A NaN delay passes the check above and throws here.
    if (!(tf.delay < transfer_fn_impl::kMaxDiscreteDelay)) {
      QM_THROW(QMException("Delay of a discrete system must be below " +
                           transfer_fn_impl::formatDouble(transfer_fn_impl::kMaxDiscreteDelay) + " samples, got " +
                           transfer_fn_impl::formatDouble(tf.delay) + "."));
    }
    // The fractional part of the delay is dropped.
    const auto d = static_cast<std::size_t>(tf.delay);
    std::vector<double> num(d, 0.0);
    num.insert(num.end(), tf.num.begin(), tf.num.end());
    std::vector<double> den = tf.den;
    // The appended zeros multiply den by z^d, and alignment then pads num at the front. For
    // example, 1/(z - 0.5) with delay 2 becomes {0, 0, 0, 1} over {1, -0.5, 0, 0}.
    den.resize(den.size() + d, 0.0);
    TransferFnProps props = tf.props();
    props.delay = 0.0;
    return TransferFn(std::move(num), std::move(den), props);
  }
  auto coefficients = padeCoefficients(tf.delay, order);
  const TransferFnPade factor(std::move(coefficients.first), std::move(coefficients.second), tf.props());
  // The factor has no delay of its own, so r keeps tf.delay until the next line clears it. Names
  // and sample time are then restored from tf.
  TransferFn r = mult(tf, factor);
  r.sampleTime = tf.sampleTime;
  r.delay = 0.0;
  r.outputName = tf.outputName;
  r.inputName = tf.inputName;
  r.name = tf.name;
  return r;
}

TransferFn pade(const TransferFn& tf) { return pade(tf, padeOrder(tf.delay)); }

// Reversing the coefficients gives x^deg p(1/x). Convolving with a leading 1 followed by zeros
// multiplies by the power x^deg of the other polynomial, so both sides gain the same factor. The
// ratio becomes tf evaluated at 1/x.
TransferFn invertVariable(const TransferFn& tf) {
  const std::vector<double> rn(tf.num.rbegin(), tf.num.rend());
  const std::vector<double> rd(tf.den.rbegin(), tf.den.rend());
  std::vector<double> en(tf.num.size(), 0.0);
  std::vector<double> ed(tf.den.size(), 0.0);
  if (!en.empty()) {
    en[0] = 1.0;
  }
  if (!ed.empty()) {
    ed[0] = 1.0;
  }
  return TransferFn(conv(rn, ed), conv(rd, en), tf.props());
}

std::vector<std::complex<double>> roots(const std::vector<double>& poly) {
  std::vector<double> coefficients = poly;
  transfer_fn_impl::removeLeadingZeros(coefficients);
  // Constants and empty input have no roots.
  if (coefficients.size() < 2) {
    return {};
  }
  // The root finder refuses degrees above its maximum itself (and logs it); the clamp
  // only keeps the count representable.
  int degree = static_cast<int>(std::min<std::size_t>(coefficients.size() - 1, INT_MAX));
  std::vector<double> realParts(static_cast<std::size_t>(degree), 0.0);
  std::vector<double> imagParts(static_cast<std::size_t>(degree), 0.0);
  const int requested = degree;
  findPolyRoots(coefficients.data(), degree, realParts.data(), imagParts.data());
  // findPolyRoots overwrites degree: -1 or 0 on failure becomes 0 roots, and a partial count keeps
  // only the roots found.
  const int found = std::clamp(degree, 0, requested);
  std::vector<std::complex<double>> result;
  result.reserve(static_cast<std::size_t>(found));
  for (int i = 0; i < found; ++i) {
    result.emplace_back(realParts[static_cast<std::size_t>(i)], imagParts[static_cast<std::size_t>(i)]);
  }
  return result;
}

double rootsAndGain(const std::vector<double>& poly, std::vector<std::complex<double>>& out) {
  if (poly.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  out = roots(poly);
  // When every root is found this indexes the leading non-zero coefficient, skipping any leading
  // zeros. An empty input returns NaN instead.
  return poly[poly.size() - 1 - out.size()];
}

ZpkData zpk(const TransferFn& tf) {
  ZpkData result;
  const double numGain = rootsAndGain(tf.num, result.zeros);
  // A zero numerator gain leaves the poles empty.
  if (numGain == 0.0) {
    result.gain = 0.0;
    return result;
  }
  const double denGain = rootsAndGain(tf.den, result.poles);
  result.gain = numGain / denGain;
  return result;
}

std::vector<double> linspace(unsigned n, double a, double b) {
  std::vector<double> v(n);
  if (n == 1) {
    // The step (b - a)/0 would make the only point NaN.
    v[0] = a;
    return v;
  }
  // For n = 0 this division is meaningless, but the loop does not run and the result stays empty.
  const double step = (b - a) / static_cast<double>(n - 1);
  for (unsigned i = 0; i < n; ++i) {
    // Each point is computed from its index rather than by accumulating steps, so rounding error
    // does not build up. For example, n = 3 from 0 to 1 gives 0, 0.5, 1.
    v[i] = static_cast<double>(i) * step + a;
  }
  return v;
}

// The endpoints are exponents of ten. For example, n = 3 from 0 to 2 gives 1, 10, 100.
std::vector<double> logspace(unsigned n, double a, double b) {
  std::vector<double> v = linspace(n, a, b);
  for (double& x : v) {
    x = std::pow(10.0, x);
  }
  return v;
}

}  // namespace quelmar::control
