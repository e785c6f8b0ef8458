// Roots of a real polynomial by the three-stage complex-shift method of Jenkins and
// Traub for real coefficients: a few shift-free steps to bring out the smallest roots,
// fixed shifts on a circle of the roots' lower modulus bound until a real root or a
// quadratic factor starts to converge, then variable-shift iteration on it, and
// deflation. Everything lives in fixed arrays on the stack: callers in tight fitting
// loops must not pay for the heap, and the routine must not fail for lack of it.
#include "PolyRoots.h"
#include "PolyRootsStages.h"

#include "QMLog.h"

#include <cmath>

namespace quelmar::control {
namespace polyroots {

constexpr double kDblMin = 2.2250738585072014e-308;  // smallest normal double
constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kLo = kDblMin / kEps;               // 2^-970: target of the scaling
// The shift point turns by 94 degrees between attempts, so that successive shifts
// never line up with a symmetric pair of roots.
constexpr double kCosR = -0.06975647374412534;
constexpr double kSinR = 0.9975640502598242;

// Multiplies p by a power of two (exact) so that its smallest non-zero coefficient
// lands near the bottom of the normal range without the largest one overflowing.
void scaleCoefficients(Work& w) {
  double moduliMax = 0.0;
  double moduliMin = kDblMax;
  for (int i = 0; i <= w.N; ++i) {
    const double x = std::fabs(w.p[i]);
    if (x > moduliMax) moduliMax = x;
    if (x != 0.0 && x < moduliMin) moduliMin = x;
  }
  double sc = kLo / moduliMin;
  if ((sc <= 1.0 && moduliMax >= 10.0) || (sc > 1.0 && kDblMax / sc >= moduliMax)) {
    if (sc == 0.0) sc = kDblMin;
    const int l = static_cast<int>(std::log(sc) / std::log(2.0) + 0.5);
    const double factor = std::ldexp(1.0, l);
    if (factor != 1.0)
      for (int i = 0; i <= w.N; ++i) w.p[i] *= factor;
  }
}

// A lower bound of the root moduli: the positive root of the Cauchy polynomial
// |p_0| z^N + ... + |p_N-1| z - |p_N|, approached by Newton's method from the right.
double rootModulusBound(Work& w) {
  const int N = w.N;
  for (int i = 0; i <= N; ++i) w.pt[i] = std::fabs(w.p[i]);
  w.pt[N] = -w.pt[N];
  double x = std::exp((std::log(-w.pt[N]) - std::log(w.pt[0])) / N);
  if (w.pt[N - 1] != 0.0) x = std::fmin(x, -w.pt[N] / w.pt[N - 1]);
  for (;;) {
    const double xm = 0.1 * x;
    double ff = w.pt[0];
    for (int i = 1; i <= N; ++i) ff = ff * xm + w.pt[i];
    if (!(ff > 0.0)) break;
    x = xm;
  }
  for (;;) {
    double ff = w.pt[0];
    double df = ff;
    for (int i = 1; i < N; ++i) {
      ff = x * ff + w.pt[i];
      df = x * df + ff;
    }
    ff = x * ff + w.pt[N];
    const double dx = ff / df;
    x -= dx;
    // Written so that a NaN step also ends the loop instead of spinning forever.
    if (!(std::fabs(dx / x) > 0.005)) break;
  }
  return x;
}

// A few steps of the K iteration without shift, to emphasise the smallest roots.
void noShiftStage(Work& w) {
  const int N = w.N;
  w.K[0] = w.p[0];
  for (int i = 1; i < N; ++i) w.K[i] = (N - i) * w.p[i] / N;
  const double aa = w.p[N];
  const double bb = w.p[N - 1];
  bool zerok = w.K[N - 1] == 0.0;
  for (int step = 0; step < 5; ++step) {
    const double cc = w.K[N - 1];
    if (zerok) {
      for (int j = N - 1; j > 0; --j) w.K[j] = w.K[j - 1];
      w.K[0] = 0.0;
      zerok = w.K[N - 1] == 0.0;
    } else {
      const double t = -aa / cc;
      for (int j = N - 1; j > 0; --j) w.K[j] = t * w.K[j - 1] + w.p[j];
      w.K[0] = w.p[0];
      zerok = std::fabs(w.K[N - 1]) <= std::fabs(bb) * kEps * 10.0;
    }
  }
}

bool allFinite(const double* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The method itself, for valid input: degree 0 ... MAXDEGREE, finite coefficients with
// a non-zero leading one.
void findRoots(const double* coefficients, int& degree, double* realParts, double* imagParts) {
  Work w{};
  int N = degree;
  int stored = 0;
  while (coefficients[N] == 0.0) {
    realParts[stored] = 0.0;
    imagParts[stored] = 0.0;
    ++stored;
    --N;
  }
  copy(coefficients, w.p, N + 1);
  int NN = N + 1;
  if (N == 0) return;

  // The shift point keeps turning from one root to the next.
  double xx = 0.7071067811865476;
  double yy = -0.7071067811865476;
  while (N > 2) {
    if (w.p[N] == 0.0) {
      // Deflation can leave a zero constant term: its root is the origin, and the
      // modulus bound below would be zero.
      realParts[degree - N] = 0.0;
      imagParts[degree - N] = 0.0;
      --N;
      --NN;
      continue;
    }
    w.N = N;
    w.NN = NN;
    scaleCoefficients(w);
    const double bnd = rootModulusBound(w);
    noShiftStage(w);
    copy(w.K, w.savedK, N);
    bool found = false;
    // The first round's shift quadratic has v = bnd: its roots lie on the circle of
    // radius sqrt(bnd), not bnd. That round decides the results (and their order)
    // wherever it succeeds, so it stays. But when the smallest roots are far below 1 in
    // modulus, that circle lies far outside them, every root looks alike from the shift
    // points and all 20 shifts fail; the second round shifts on the circle of radius bnd
    // itself (v = bnd^2) and finds them.
    for (int round = 0; round < 2 && !found; ++round) {
      const double v = round == 0 ? bnd : bnd * bnd;
      for (int jj = 1; jj <= 20 && !found; ++jj) {
        const double xxx = kCosR * xx - kSinR * yy;
        yy = kSinR * xx + kCosR * yy;
        xx = xxx;
        const double sr = bnd * xx;
        const double u = -2.0 * sr;
        const int nz = fixedShiftStage(w, 20 * jj, sr, u, v);
        if (nz == 0) {
          copy(w.savedK, w.K, N);
          continue;
        }
        const int j = degree - N;
        realParts[j] = w.szr;
        imagParts[j] = w.szi;
        if (nz == 2) {
          realParts[j + 1] = w.lzr;
          imagParts[j + 1] = w.lzi;
        }
        NN -= nz;
        N = NN - 1;
        copy(w.qp, w.p, NN);
        if (NN <= 1) return;
        found = true;
      }
    }
    if (!found) {
      QM_LOG(logging::warning) << "Polynom root finding terminated. No convergence after 20 shifts.";
      degree -= N;
      return;
    }
  }
  if (N == 2) {
    double sr = 0.0, si = 0.0, lr = 0.0, li = 0.0;
    solveQuadratic(w.p[0], w.p[1], w.p[2], sr, si, lr, li);
    realParts[degree - 2] = sr;
    imagParts[degree - 2] = si;
    realParts[degree - 1] = lr;
    imagParts[degree - 1] = li;
  } else if (N == 1) {
    realParts[degree - 1] = -w.p[1] / w.p[0];
    imagParts[degree - 1] = 0.0;
  }
}

}  // namespace polyroots

void findPolyRoots(const double* coefficients, int& degree, double* realParts, double* imagParts) {
  if (degree > MAXDEGREE) {
    QM_LOG(logging::error) << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    degree = -1;
    return;
  }
  // Guards for callers other than roots(): a negative degree or a missing array would
  // read or write outside the caller's memory.
  if (degree < 0) {
    QM_LOG(logging::error) << "Polynom root finding terminated. The entered Degree " << degree << " is negative.";
    degree = -1;
    return;
  }
  if (coefficients == nullptr || (degree > 0 && (realParts == nullptr || imagParts == nullptr))) {
    QM_LOG(logging::error) << "Polynom root finding terminated. A coefficient or root array is missing.";
    degree = -1;
    return;
  }
  if (coefficients[0] == 0.0) {
    QM_LOG(logging::warning) << "Polynom root finding terminated. The leading coefficient is zero. No further action "
                                "taken.";
    degree = 0;
    return;
  }
  // NaN or infinity would only spread through every iteration; no root can be found.
  if (!polyroots::allFinite(coefficients, degree + 1)) {
    QM_LOG(logging::error) << "Polynom root finding terminated. A coefficient is not finite.";
    degree = 0;
    return;
  }
  polyroots::findRoots(coefficients, degree, realParts, imagParts);
}

}  // namespace quelmar::control
