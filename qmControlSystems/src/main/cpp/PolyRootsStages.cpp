// The fixed-shift stage of the root finder and the variable-shift iterations it starts:
// one for a real root, one for a quadratic factor, both on the K polynomials.
#include "PolyRootsStages.h"

#include <cmath>

namespace quelmar::control {
namespace polyroots {

constexpr double kSqrtEps = 1.4901161193847656e-8;

// How calcScalars found the remainder of K by the current quadratic; type 3 means the
// remainder vanishes, so K is already divisible and the scalars are not formed.
constexpr int kType1 = 1;
constexpr int kType2 = 2;
constexpr int kType3 = 3;

void solveQuadratic(double a, double b1, double c, double& sr, double& si, double& lr, double& li) {
  sr = si = lr = li = 0.0;
  if (a == 0.0) {
    if (b1 != 0.0) sr = -c / b1;
    return;
  }
  if (c == 0.0) {
    lr = -b1 / a;
    return;
  }
  // The discriminant is formed from ratios, so it neither overflows nor underflows
  // where b^2 or a c would.
  const double b = b1 / 2.0;
  double d = 0.0;
  double e = 0.0;
  if (std::fabs(c) > std::fabs(b)) {
    e = b * (b / std::fabs(c)) - (c >= 0.0 ? a : -a);
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  } else {
    e = 1.0 - (a / b) * (c / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  }
  if (e >= 0.0) {
    // The larger root from the sum without cancellation, the smaller from the product.
    if (b >= 0.0) d = -d;
    lr = (d - b) / a;
    if (lr != 0.0) sr = (c / lr) / a;
  } else {
    sr = lr = -b / a;
    si = std::fabs(d / a);
    li = -std::fabs(d / a);
  }
}

// Divides the n coefficients of poly by z^2 + u z + v into q; a and b end as the last
// two entries of q (the remainder's terms).
void quadraticSyntheticDivision(int n, double u, double v, const double* poly, double* q, double& a, double& b) {
  b = poly[0];
  q[0] = b;
  a = poly[1] - b * u;
  q[1] = a;
  for (int i = 2; i < n; ++i) {
    const double next = poly[i] - (a * u + b * v);
    q[i] = next;
    b = a;
    a = next;
  }
}

int calcScalars(Work& w, double u, double v) {
  quadraticSyntheticDivision(w.N, u, v, w.K, w.qk, w.c, w.d);
  if (std::fabs(w.c) <= 100.0 * kEps * std::fabs(w.K[w.N - 1]) &&
      std::fabs(w.d) <= 100.0 * kEps * std::fabs(w.K[w.N - 2]))
    return kType3;
  w.h = v * w.b;
  if (std::fabs(w.d) >= std::fabs(w.c)) {
    // Divide by the larger remainder term to keep the scalars bounded.
    w.e = w.a / w.d;
    w.f = w.c / w.d;
    w.g = u * w.b;
    w.a3 = w.e * (w.g + w.a) + w.h * (w.b / w.d);
    w.a1 = w.f * w.b - w.a;
    w.a7 = (w.f + u) * w.a + w.h;
    return kType2;
  }
  w.e = w.a / w.c;
  w.f = w.d / w.c;
  w.g = w.e * u;
  w.a3 = w.e * w.a + (w.g + w.h / w.c) * w.b;
  w.a1 = w.b - w.a * (w.d / w.c);
  w.a7 = w.g * w.d + w.h * w.f + w.a;
  return kType1;
}

void nextKPolynomial(Work& w, int type) {
  const int N = w.N;
  if (type == kType3) {
    w.K[0] = 0.0;
    w.K[1] = 0.0;
    for (int i = 2; i < N; ++i) w.K[i] = w.qk[i - 2];
    return;
  }
  const double scale = type == kType1 ? w.b : w.a;
  if (std::fabs(w.a1) > 10.0 * kEps * std::fabs(scale)) {
    w.a7 /= w.a1;
    w.a3 /= w.a1;
    w.K[0] = w.qp[0];
    w.K[1] = w.qp[1] - w.a7 * w.qp[0];
    for (int i = 2; i < N; ++i) w.K[i] = w.a3 * w.qk[i - 2] - w.a7 * w.qp[i - 1] + w.qp[i];
  } else {
    // a1 is negligible: the leading term would be huge, so the new K is taken without it.
    w.K[0] = 0.0;
    w.K[1] = -w.a7 * w.qp[0];
    for (int i = 2; i < N; ++i) w.K[i] = w.a3 * w.qk[i - 2] - w.a7 * w.qp[i - 1];
  }
}

void newQuadraticEstimate(const Work& w, int type, double u, double v, double& ui, double& vi) {
  ui = vi = 0.0;
  if (type == kType3) return;
  double a4 = 0.0;
  double a5 = 0.0;
  if (type == kType2) {
    a4 = (w.a + w.g) * w.f + w.h;
    a5 = (w.f + u) * w.c + v * w.d;
  } else {
    a4 = w.a + u * w.b + w.h * w.f;
    a5 = w.c + (u + v * w.f) * w.d;
  }
  const int N = w.N;
  const double b1 = -w.K[N - 1] / w.p[N];
  const double b2 = -(w.K[N - 2] + b1 * w.p[N - 1]) / w.p[N];
  const double c1 = v * b2 * w.a1;
  const double c2 = b1 * w.a7;
  const double c3 = b1 * b1 * w.a3;
  const double c4 = c1 - c2 - c3;
  const double temp = a5 + b1 * a4 - c4;
  if (temp == 0.0) return;
  ui = u - (u * (c3 + c2) + v * (b1 * w.a1 + b2 * w.a7)) / temp;
  vi = v * (1.0 + c4 / temp);
}

// Variable-shift iteration for a quadratic factor from the start z^2 + uu z + vv.
// Returns 2 with the roots in w when it converged, else 0.
int quadraticIteration(Work& w, double uu, double vv) {
  double u = uu;
  double v = vv;
  int j = 0;
  bool tried = false;
  double relstp = 1.0;
  double omp = 0.0;
  for (;;) {
    solveQuadratic(1.0, u, v, w.szr, w.szi, w.lzr, w.lzi);
    // Roots of clearly different moduli: the factor is not what this iteration converges to.
    if (std::fabs(std::fabs(w.szr) - std::fabs(w.lzr)) > 0.01 * std::fabs(w.lzr)) return 0;
    quadraticSyntheticDivision(w.NN, u, v, w.p, w.qp, w.a, w.b);
    const double mp = std::fabs(w.a - w.szr * w.b) + std::fabs(w.szi * w.b);
    // Bound on the rounding error of evaluating p at the root, for the stopping test.
    const double zm = std::sqrt(std::fabs(v));
    double ee = 2.0 * std::fabs(w.qp[0]);
    for (int i = 1; i < w.N; ++i) ee = ee * zm + std::fabs(w.qp[i]);
    const double t = -w.szr * w.b;
    ee = ee * zm + std::fabs(w.a + t);
    ee = (9.0 * ee + 2.0 * std::fabs(t) - 7.0 * (std::fabs(w.a + t) + zm * std::fabs(w.b))) * kEps;
    if (mp <= 20.0 * ee) return 2;
    if (++j > 20) return 0;
    if (j >= 2 && relstp <= 0.01 && mp >= omp && !tried) {
      // Stalled although the steps are small: a cluster of roots. Nudge the quadratic
      // and refresh K once before going on.
      relstp = relstp < kEps ? kSqrtEps : std::sqrt(relstp);
      u -= u * relstp;
      v += v * relstp;
      quadraticSyntheticDivision(w.NN, u, v, w.p, w.qp, w.a, w.b);
      for (int i = 0; i < 5; ++i) {
        const int type = calcScalars(w, u, v);
        nextKPolynomial(w, type);
      }
      tried = true;
      j = 0;
    }
    omp = mp;
    int type = calcScalars(w, u, v);
    nextKPolynomial(w, type);
    type = calcScalars(w, u, v);
    double ui = 0.0;
    double vi = 0.0;
    newQuadraticEstimate(w, type, u, v, ui, vi);
    if (vi == 0.0) return 0;
    relstp = std::fabs((vi - v) / vi);
    u = ui;
    v = vi;
  }
}

// Variable-shift iteration for a real root from s. Returns 1 with the root in w when it
// converged, else 0; sets iflag and leaves the new start value in s when the steps
// suggest a pair of nearly equal real roots, for the quadratic iteration to take over.
int realIteration(Work& w, double& s, bool& iflag) {
  iflag = false;
  const int N = w.N;
  int j = 0;
  double omp = 0.0;
  double t = 0.0;
  for (;;) {
    double pv = w.p[0];
    w.qp[0] = pv;
    for (int i = 1; i < w.NN; ++i) {
      pv = pv * s + w.p[i];
      w.qp[i] = pv;
    }
    const double mp = std::fabs(pv);
    const double ms = std::fabs(s);
    double ee = 0.5 * std::fabs(w.qp[0]);
    for (int i = 1; i < w.NN; ++i) ee = ee * ms + std::fabs(w.qp[i]);
    if (mp <= 20.0 * kEps * (2.0 * ee - mp)) {
      w.szr = s;
      w.szi = 0.0;
      return 1;
    }
    if (++j > 10) return 0;
    if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
      iflag = true;
      return 0;
    }
    omp = mp;
    double kv = w.K[0];
    w.qk[0] = kv;
    for (int i = 1; i < N; ++i) {
      kv = kv * s + w.K[i];
      w.qk[i] = kv;
    }
    if (std::fabs(kv) > std::fabs(w.K[N - 1]) * 10.0 * kEps) {
      const double tk = -pv / kv;
      w.K[0] = w.qp[0];
      for (int i = 1; i < N; ++i) w.K[i] = tk * w.qk[i - 1] + w.qp[i];
    } else {
      w.K[0] = 0.0;
      for (int i = 1; i < N; ++i) w.K[i] = w.qk[i - 1];
    }
    kv = w.K[0];
    for (int i = 1; i < N; ++i) kv = kv * s + w.K[i];
    t = std::fabs(kv) > std::fabs(w.K[N - 1]) * 10.0 * kEps ? -pv / kv : 0.0;
    s += t;
  }
}

int fixedShiftStage(Work& w, int limit, double sr, double u, double v) {
  const int N = w.N;
  double betav = 0.25;
  double betas = 0.25;
  double oss = sr;
  double ovv = v;
  double otv = 0.0;
  double ots = 0.0;
  // Shared by all convergence blocks of this call on purpose: once a block has run its
  // iterations, a later block that would try the linear step first skips it.
  bool iflag = true;
  quadraticSyntheticDivision(w.NN, u, v, w.p, w.qp, w.a, w.b);
  int type = calcScalars(w, u, v);
  for (int j = 0; j < limit; ++j) {
    nextKPolynomial(w, type);
    type = calcScalars(w, u, v);
    double ui = 0.0;
    double vi = 0.0;
    newQuadraticEstimate(w, type, u, v, ui, vi);
    const double vv = vi;
    const double ss = w.K[N - 1] != 0.0 ? -w.p[N] / w.K[N - 1] : 0.0;
    double tv = 1.0;
    double ts = 1.0;
    if (j != 0 && type != kType3) {
      // Convergence is judged on two successive relative changes of the estimates.
      tv = vv != 0.0 ? std::fabs((vv - ovv) / vv) : 1.0;
      ts = ss != 0.0 ? std::fabs((ss - oss) / ss) : 1.0;
      const double tvv = tv < otv ? tv * otv : 1.0;
      const double tss = ts < ots ? ts * ots : 1.0;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        copy(w.K, w.svk, N);
        double s = ss;
        bool stry = false;
        bool vtry = false;
        bool first = true;
        for (;;) {
          // The linear iteration goes first when only the real root settles, or settles faster.
          bool quadratic = !(first && spass && (!vpass || tss < tvv));
          first = false;
          for (;;) {
            if (quadratic) {
              if (quadraticIteration(w, ui, vi) > 0) return 2;
              iflag = true;
              vtry = true;
              betav *= 0.25;
              if (stry || !spass)
                iflag = false;
              else
                copy(w.svk, w.K, N);
            }
            quadratic = true;
            if (!iflag) break;
            if (realIteration(w, s, iflag) > 0) return 1;
            stry = true;
            betas *= 0.25;
            if (!iflag) break;
            // Two close real roots: try them as a quadratic factor.
            ui = -(s + s);
            vi = s * s;
          }
          copy(w.svk, w.K, N);
          if (!vpass || vtry) break;
        }
        // The iterations changed qp and the scalars; recompute them for this shift.
        quadraticSyntheticDivision(w.NN, u, v, w.p, w.qp, w.a, w.b);
        type = calcScalars(w, u, v);
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
  return 0;
}

}  // namespace polyroots
}  // namespace quelmar::control
