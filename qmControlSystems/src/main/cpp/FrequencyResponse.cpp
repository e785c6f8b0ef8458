#include "FrequencyResponse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar::control {
namespace frequency_response_impl {

using Complex = std::complex<double>;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;
// 10^(-3/20): the -3 dB amplitude ratio.
constexpr double kMinus3dB = 0.7079457843841379;
// 2^-26, the square root of the double epsilon: how far a computed root may sit off
// the real axis or the unit circle and still count as a crossing.
constexpr double kRootTolerance = 1.4901161193847656e-08;

bool allBelowEpsilon(const std::vector<double>& poly) {
  // A NaN entry is not below, so it keeps the polynomial alive.
  return std::all_of(poly.begin(), poly.end(), [](double v) { return std::abs(v) < kEpsilon; });
}

void removeLeadingZeros(std::vector<double>& poly) {
  poly.erase(poly.begin(), std::find_if(poly.begin(), poly.end(), [](double v) { return v != 0.0; }));
}

Complex horner(const std::vector<double>& poly, Complex x) {
  Complex v(poly.front(), 0.0);
  for (std::size_t k = 1; k < poly.size(); ++k) {
    v = v * x + poly[k];
  }
  return v;
}

Complex complexLog(Complex x) { return {std::log(std::abs(x)), std::atan2(x.imag(), x.real())}; }

// The point on the imaginary axis (continuous) or the unit circle (discrete) where a
// system with this sample time is evaluated at angular frequency w.
Complex frequencyPoint(double w, double sampleTime) {
  if (sampleTime == 0.0) {
    return {0.0, w};
  }
  return {std::cos(w * sampleTime), std::sin(w * sampleTime)};
}

std::size_t trailingZeros(const std::vector<double>& poly) {
  const auto last = std::find_if(poly.rbegin(), poly.rend(), [](double v) { return v != 0.0; });
  return static_cast<std::size_t>(last - poly.rbegin());
}

// i^e as the complex power exp(e log i): entries that are 0 or +-1 in theory keep the
// rounding residue of cos and sin, as the crossing polynomials are defined with it.
Complex imaginaryUnitPower(std::size_t e) {
  return std::exp(static_cast<double>(e) * std::log(Complex(0.0, 1.0)));
}

std::vector<Complex> polynomialInW(const std::vector<double>& poly) {
  std::vector<Complex> c(poly.size());
  for (std::size_t k = 0; k < poly.size(); ++k) {
    c[k] = poly[k] * imaginaryUnitPower(poly.size() - 1 - k);
  }
  return c;
}

std::vector<Complex> conjugated(std::vector<Complex> poly) {
  for (auto& c : poly) {
    c = std::conj(c);
  }
  return poly;
}

// The angular frequencies of the roots of poly that lie on the unit circle. Each is
// projected onto the circle (its frequency is real): the circle test has accepted its
// radius, and dividing a radius error by a short sample time would otherwise push it
// past the real-axis test of the collectors and lose the crossing.
std::vector<Complex> unitCircleFrequencies(const std::vector<double>& poly, double sampleTime) {
  std::vector<Complex> w;
  for (const Complex& r : roots(poly)) {
    if (std::abs(std::abs(r) - 1.0) < kRootTolerance) {
      // A real root at -1 is the Nyquist frequency +pi/T whatever the sign of its zero
      // imaginary part; -0.0 would turn it into -pi/T and the crossing would be dropped.
      const double imag = r.imag() == 0.0 ? 0.0 : r.imag();
      w.emplace_back(std::atan2(imag, r.real()) / sampleTime, 0.0);
    }
  }
  return w;
}

std::vector<double> difference(std::vector<double> a, std::vector<double> b) {
  eqPolySize(a, b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] -= b[i];
  }
  return a;
}

void continuousMargins(const TransferFn& p, MarginData& m) {
  const std::vector<Complex> nc = polynomialInW(p.num);
  const std::vector<Complex> dc = polynomialInW(p.den);

  // Phase crossover: Im(N(iw) conj(D(iw))) = 0.
  const std::vector<Complex> x = conv(nc, conjugated(dc));
  std::vector<double> p1(x.size());
  std::transform(x.begin(), x.end(), p1.begin(), [](const Complex& c) { return c.imag(); });
  collectGainMargins(roots(p1), p, m.gainMargins, m.gainMarginFreqs);

  // Gain crossover: |N(iw)|^2 - |D(iw)|^2 = 0.
  const std::vector<Complex> w = linComb(1.0, -1.0, conv(nc, conjugated(nc)), conv(dc, conjugated(dc)));
  std::vector<double> p2(w.size());
  std::transform(w.begin(), w.end(), p2.begin(), [](const Complex& c) { return c.real(); });
  collectPhaseMargins(roots(p2), p, m.phaseMargins, m.phaseMarginFreqs);
}

void discreteMargins(const TransferFn& p, MarginData& m) {
  // On the unit circle H(1/z) is the conjugate of H(z).
  const TransferFn v = invertVariable(p);
  const std::vector<Complex> phaseCrossings =
      unitCircleFrequencies(difference(conv(p.num, v.den), conv(v.num, p.den)), p.sampleTime);
  if (!phaseCrossings.empty()) {
    collectGainMargins(phaseCrossings, p, m.gainMargins, m.gainMarginFreqs);
  }
  const std::vector<Complex> gainCrossings =
      unitCircleFrequencies(difference(conv(p.num, v.num), conv(p.den, v.den)), p.sampleTime);
  if (!gainCrossings.empty()) {
    collectPhaseMargins(gainCrossings, p, m.phaseMargins, m.phaseMarginFreqs);
  }
}

struct Crossing {
  double w;
  Complex h;
};

// Shared candidate filter: a crossing is a root on the positive real frequency axis.
std::vector<Crossing> evaluateCrossings(const std::vector<Complex>& candidates, const TransferFn& p) {
  std::vector<Crossing> crossings;
  for (const Complex& c : candidates) {
    if (std::abs(c.imag()) < kRootTolerance && c.real() > 0.0) {
      crossings.push_back({c.real(), evalTf(p, frequencyPoint(c.real(), p.sampleTime))});
    }
  }
  return crossings;
}

}  // namespace frequency_response_impl

std::complex<double> evalPolyRatio(std::vector<double> num, std::vector<double> den, std::complex<double> x) {
  namespace impl = frequency_response_impl;
  if (impl::allBelowEpsilon(num)) {
    return 0.0;
  }
  if (impl::allBelowEpsilon(den)) {
    return impl::kInf;
  }
  const double lengthDifference = static_cast<double>(den.size()) - static_cast<double>(num.size());
  impl::removeLeadingZeros(num);
  impl::removeLeadingZeros(den);
  const impl::Complex factor =
      lengthDifference == 0.0 ? impl::Complex(1.0) : std::exp(lengthDifference * impl::complexLog(x));
  const impl::Complex n = impl::horner(num, x);
  const impl::Complex d = impl::horner(den, x);
  if (d == 0.0) {
    return impl::kInf;
  }
  return factor * n / d;
}

std::complex<double> evalTf(const TransferFn& tf, std::complex<double> x) {
  namespace impl = frequency_response_impl;
  impl::Complex factor;
  if (tf.sampleTime == 0.0) {
    factor = std::exp(impl::Complex(-tf.delay * x.real(), -tf.delay * x.imag()));
  } else {
    if (x == 0.0) {
      return impl::kInf;
    }
    factor = std::exp(-tf.delay * impl::complexLog(x));
  }
  return factor * evalPolyRatio(tf.num, tf.den, x);
}

std::vector<std::complex<double>> freqResp(const TransferFn& tf, const std::vector<double>& freqs, bool hz) {
  namespace impl = frequency_response_impl;
  std::vector<impl::Complex> h;
  h.reserve(freqs.size());
  for (double f : freqs) {
    h.push_back(evalTf(tf, impl::frequencyPoint(f * (hz ? impl::kTwoPi : 1.0), tf.sampleTime)));
  }
  return h;
}

BodeData bode(const TransferFn& tf, const std::vector<double>& freqs, bool hz) {
  BodeData data;
  data.magnitude.reserve(freqs.size());
  data.phase.reserve(freqs.size());
  for (const auto& h : freqResp(tf, freqs, hz)) {
    data.magnitude.push_back(std::hypot(h.real(), h.imag()));
    data.phase.push_back(std::atan2(h.imag(), h.real()));
  }
  return data;
}

double dcGain(const TransferFn& tf) {
  namespace impl = frequency_response_impl;
  std::vector<double> num = tf.num;
  std::vector<double> den = tf.den;
  // Poles and zeros at the origin (x^k in both) cancel.
  const std::size_t k = std::min(impl::trailingZeros(num), impl::trailingZeros(den));
  num.resize(num.size() - k);
  den.resize(den.size() - k);
  const double x = tf.sampleTime == 0.0 ? 0.0 : 1.0;
  return evalPolyRatio(std::move(num), std::move(den), x).real();
}

double bandwidth(const TransferFn& tf, bool hz) {
  namespace impl = frequency_response_impl;
  const double g = dcGain(tf);
  // An infinite (either sign) or undefined DC gain has no -3 dB level to fall to.
  if (!std::isfinite(g)) {
    return impl::kNaN;
  }
  if (std::abs(g) < impl::kEpsilon) {
    return impl::kInf;
  }
  const double level = std::abs(g) * impl::kMinus3dB;
  std::vector<double> num = tf.num;
  for (double& c : num) {
    c /= level;
  }
  const TransferFn scaled(std::move(num), tf.den, tf.props());
  const MarginData m = stabilityMargins(scaled);
  if (m.phaseMarginFreqs.empty()) {
    return impl::kInf;
  }
  const double w = *std::min_element(m.phaseMarginFreqs.begin(), m.phaseMarginFreqs.end());
  return hz ? w / impl::kTwoPi : w;
}

MarginData stabilityMargins(const TransferFn& tf) {
  namespace impl = frequency_response_impl;
  const TransferFn p = pade(tf, padeOrder(tf.delay));
  MarginData m;
  if (tf.sampleTime == 0.0) {
    impl::continuousMargins(p, m);
  } else {
    impl::discreteMargins(p, m);
  }
  m.stable = std::none_of(m.phaseMargins.begin(), m.phaseMargins.end(), [](double pm) { return pm < 0.0; });
  return m;
}

void collectGainMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                        std::vector<double>& gm, std::vector<double>& freqs) {
  namespace impl = frequency_response_impl;
  // Margins of at least 1 (class A: -1 <= Re H < 0) come before those below 1 (class B).
  std::vector<double> marginsA, freqsA, marginsB, freqsB;
  for (const auto& c : impl::evaluateCrossings(candidates, p)) {
    const double re = c.h.real();
    const double margin = 1.0 / std::hypot(c.h.real(), c.h.imag());
    if (re >= -1.0 && re < 0.0) {
      marginsA.push_back(margin);
      freqsA.push_back(c.w);
    } else if (re < -1.0) {
      marginsB.push_back(margin);
      freqsB.push_back(c.w);
    }
  }
  if (marginsA.empty() && marginsB.empty()) {
    return;
  }
  marginsA.insert(marginsA.end(), marginsB.begin(), marginsB.end());
  freqsA.insert(freqsA.end(), freqsB.begin(), freqsB.end());
  gm = std::move(marginsA);
  freqs = std::move(freqsA);
}

void collectPhaseMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& p,
                         std::vector<double>& pm, std::vector<double>& freqs) {
  namespace impl = frequency_response_impl;
  for (const auto& c : impl::evaluateCrossings(candidates, p)) {
    double margin = std::atan2(c.h.imag(), c.h.real()) / impl::kPi * 180.0 + 180.0;
    if (std::abs(margin) > 180.0) {
      margin -= 360.0;
    }
    pm.push_back(margin);
    freqs.push_back(c.w);
  }
}

MarginData minimumMargins(const TransferFn& tf) {
  namespace impl = frequency_response_impl;
  const MarginData m = stabilityMargins(tf);
  MarginData result;
  result.stable = m.stable;

  // The gain margin closest to 1 on a logarithmic scale, above or below.
  double bestGain = impl::kInf;
  double bestGainFreq = impl::kNaN;
  double bestDistance = impl::kInf;
  bool found = false;
  for (std::size_t i = 0; i < m.gainMargins.size(); ++i) {
    const double gm = m.gainMargins[i];
    if (!(gm > 0.0)) {
      continue;
    }
    const double distance = std::abs(std::log(gm) / impl::kLn2);
    if (!found || distance < bestDistance) {
      found = true;
      bestDistance = distance;
      bestGain = gm;
      bestGainFreq = m.gainMarginFreqs[i];
    }
  }
  result.gainMargins = {bestGain};
  result.gainMarginFreqs = {bestGainFreq};

  double bestPhase = impl::kInf;
  double bestPhaseFreq = impl::kNaN;
  for (std::size_t i = 0; i < m.phaseMargins.size(); ++i) {
    if (i == 0 || std::abs(m.phaseMargins[i]) < std::abs(bestPhase)) {
      bestPhase = m.phaseMargins[i];
      bestPhaseFreq = m.phaseMarginFreqs[i];
    }
  }
  result.phaseMargins = {bestPhase};
  result.phaseMarginFreqs = {bestPhaseFreq};
  return result;
}

}  // namespace quelmar::control
