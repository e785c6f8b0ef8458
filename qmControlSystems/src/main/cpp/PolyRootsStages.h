#pragma once
// Shared working set and stages of the polynomial root finder (PolyRoots.cpp): the
// fixed-shift stage with its variable-shift iterations lives in PolyRootsStages.cpp.
// Internal to the library.
#include "PolyRoots.h"

namespace quelmar::control {
namespace polyroots {

constexpr int kSize = MAXDEGREE + 1;
constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// The working set of one call. The routines share it; N is the degree of the working
// polynomial p (N + 1 = NN coefficients), K has N coefficients.
struct Work {
  double p[kSize];
  double qp[kSize];
  double K[kSize];
  double qk[kSize];
  double svk[kSize];     // K saved for restarting the iterations of one convergence block
  double savedK[kSize];  // K after the shift-free stage, for restarting a failed shift
  double pt[kSize];      // moduli of p, for the lower bound of the root moduli
  int N = 0;
  int NN = 0;
  // Division terms of p (a, b) and of K (c, d) by z^2 + u z + v and the scalars formed
  // from them; nextKPolynomial normalises a3 and a7 in place.
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
  double a1 = 0, a3 = 0, a7 = 0;
  // The one or two roots of the latest successful iteration.
  double szr = 0, szi = 0, lzr = 0, lzi = 0;
};

inline void copy(const double* from, double* to, int n) {
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

// Roots of a z^2 + b1 z + c; the one of smaller modulus first. A complex pair comes
// with the positive imaginary part first.
void solveQuadratic(double a, double b1, double c, double& sr, double& si, double& lr, double& li);

// Fixed-shift steps with the quadratic z^2 + u z + v (sr its shift point's real part)
// until the real-root or quadratic-factor estimates settle, then the variable-shift
// iterations. Returns the number of roots found (0, 1 or 2), stored in w (szr, szi
// and, for 2, lzr, lzi); the deflated polynomial is then w.qp.
int fixedShiftStage(Work& w, int limit, double sr, double u, double v);

}  // namespace polyroots
}  // namespace quelmar::control
