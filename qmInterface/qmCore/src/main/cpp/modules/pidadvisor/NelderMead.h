#pragma once
// Derivative-free minimisation of a scalar cost over a short parameter vector: the
// Nelder-Mead downhill simplex with fixed coefficients (reflection 1, expansion 1,
// contraction and shrink 0.5), stopped when the simplex centroid no longer moves.
// Runs on the calling thread; the cost may have side effects and may throw, and its
// exception leaves the minimiser unchanged.
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmar {

constexpr const char* kNelderMeadIterationLimitWarning = "Iteration limit achieves, result may not be optimal.";

namespace nelder_mead_detail {

using Vertex = std::vector<double>;

/// The simplex of n + 1 vertices built around start: vertex i is start with one
/// twentieth of its coordinate i added, the last vertex is start itself. A zero
/// coordinate gets no step and so never moves.
inline std::vector<Vertex> buildSimplex(const Vertex& start) {
  std::vector<Vertex> simplex;
  simplex.reserve(start.size() + 1);
  for (std::size_t i = 0; i < start.size(); ++i) {
    simplex.push_back(start);
    simplex.back()[i] += start[i] / 20.0;
  }
  simplex.push_back(start);
  return simplex;
}

inline void checkSimplex(const std::vector<Vertex>& simplex, std::size_t n) {
  if (simplex.size() != n + 1) {
    QM_THROW(QMException("Nelder-Mead simplex has " + std::to_string(simplex.size()) + " vertices, expected " +
                         std::to_string(n + 1) + "."));
  }
  for (const Vertex& vertex : simplex) {
    if (vertex.size() != n) {
      QM_THROW(QMException("Nelder-Mead simplex vertex has " + std::to_string(vertex.size()) +
                           " coordinates, expected " + std::to_string(n) + "."));
    }
  }
}

/// a + factor * (b - a), element-wise.
inline Vertex towards(const Vertex& a, const Vertex& b, double factor) {
  Vertex result(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) result[k] = a[k] + factor * (b[k] - a[k]);
  return result;
}

struct Ranking {
  std::size_t best = 0;
  std::size_t worst = 0;
  std::size_t secondWorst = 0;
};

/// Strict comparisons from vertex 0: a not-a-number cost never wins a comparison.
inline Ranking rankVertices(const std::vector<double>& values) {
  Ranking r;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[r.best]) r.best = i;
    if (values[i] > values[r.worst]) r.worst = i;
  }
  r.secondWorst = r.best;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < values[r.worst] && values[i] > values[r.secondWorst]) r.secondWorst = i;
  }
  return r;
}

/// Maps the centroid movement onto [0, 1]: 0 at the first movement, 1 once it has
/// fallen to the stopping threshold; reported only while the movement does not grow.
class ProgressReporter {
 public:
  ProgressReporter(std::function<void(double)> callback, double logTarget)
      : m_callback(std::move(callback)), m_logTarget(logTarget) {}

  void report(double movement) {
    if (!m_callback) return;
    if (m_firstMovement == 0.0) {
      m_firstMovement = movement;
      m_lastMovement = movement;
    }
    if (!(movement <= m_lastMovement)) return;
    const double span = std::log(m_firstMovement) - m_logTarget;
    double value = 1.0 - (std::log(movement) - m_logTarget) / span;
    // A degenerate span (first movement already at the threshold) or a zero movement
    // gives no usable ratio; the run is as good as done then.
    if (std::isnan(value)) value = 1.0;
    value = std::max(m_lastValue, std::min(1.0, value));
    m_lastMovement = movement;
    m_lastValue = value;
    m_callback(value);
  }

 private:
  std::function<void(double)> m_callback;
  double m_logTarget;
  double m_firstMovement = 0.0;
  double m_lastMovement = 0.0;
  double m_lastValue = 0.0;
};

}  // namespace nelder_mead_detail

/// Minimises cost (called with a std::vector<double>, returning a double) from start.
/// An empty simplex is built from start (steps of start / 20); a given simplex must hold
/// n + 1 vertices of n coordinates (QMException otherwise). Stops when the centroid
/// moves less than tolerance per coordinate and returns the best vertex; after
/// maxIterations iterations logs kNelderMeadIterationLimitWarning and returns the vertex
/// that ranked best last. progress (may be empty) receives values in [0, 1] that never
/// decrease, the first being 0.
template <class Cost>
std::vector<double> nelderMeadMinimise(Cost& cost, std::vector<double> start, double tolerance,
                                       std::vector<std::vector<double>> simplex, uint64_t maxIterations,
                                       std::function<void(double)> progress) {
  using nelder_mead_detail::Vertex;
  const std::size_t n = start.size();
  Vertex previousSum(n, 0.0);
  if (simplex.empty()) {
    simplex = nelder_mead_detail::buildSimplex(start);
    for (std::size_t k = 0; k < n; ++k) previousSum[k] = start[k] * static_cast<double>(n + 1);
  } else {
    nelder_mead_detail::checkSimplex(simplex, n);
  }
  Vertex currentSum(n, 0.0);
  std::vector<double> values(n + 1, 0.0);
  nelder_mead_detail::ProgressReporter reporter(std::move(progress), std::log(static_cast<double>(n) * tolerance));
  std::size_t lastBest = 0;

  for (uint64_t iteration = 0; iteration < maxIterations; ++iteration) {
    for (std::size_t v = 0; v <= n; ++v) values[v] = cost(simplex[v]);
    const nelder_mead_detail::Ranking rank = nelder_mead_detail::rankVertices(values);
    lastBest = rank.best;

    Vertex centroid(n, 0.0);
    double movement = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      double sum = 0.0;
      for (std::size_t v = 0; v <= n; ++v) {
        if (v != rank.worst) sum += simplex[v][k];
      }
      currentSum[k] = sum + simplex[rank.worst][k];
      centroid[k] = sum / static_cast<double>(n);
      movement += std::fabs(previousSum[k] - currentSum[k]);
    }
    reporter.report(movement);
    if (tolerance > movement / static_cast<double>(n)) return simplex[rank.best];
    std::swap(previousSum, currentSum);

    Vertex& worst = simplex[rank.worst];
    const Vertex reflected = nelder_mead_detail::towards(centroid, worst, -1.0);
    const double reflectedValue = cost(reflected);
    // A reflection only as good as the second-worst vertex is not taken: on a cost that
    // is flat over the simplex (a constant, or infinite everywhere for an unstable loop)
    // it would flip the simplex between two places for ever, and the centroid would never
    // come to rest. Contracting and shrinking let the simplex collapse instead.
    if (values[rank.best] <= reflectedValue && reflectedValue < values[rank.secondWorst]) {
      worst = reflected;
    } else if (reflectedValue < values[rank.best]) {
      Vertex expanded = nelder_mead_detail::towards(centroid, reflected, 2.0);
      worst = cost(expanded) < reflectedValue ? std::move(expanded) : reflected;
    } else if (reflectedValue >= values[rank.secondWorst]) {
      Vertex contracted = nelder_mead_detail::towards(centroid, worst, 0.5);
      if (cost(contracted) < values[rank.worst]) {
        worst = std::move(contracted);
      } else {
        const Vertex best = simplex[rank.best];
        for (std::size_t v = 0; v <= n; ++v) {
          if (v != rank.best) simplex[v] = nelder_mead_detail::towards(best, simplex[v], 0.5);
        }
      }
    }
    // Otherwise the reflected cost is not a number: the simplex stays as it is.
  }
  QM_LOG(logging::warning) << kNelderMeadIterationLimitWarning;
  return simplex[lastBest];
}

}  // namespace quelmar
