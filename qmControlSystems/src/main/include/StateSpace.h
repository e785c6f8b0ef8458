#pragma once
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

#include "TransferFn.h"

namespace quelmar::control {

/// The controllable canonical form of a transfer function, and its step response.
class StateSpace {
 public:
  using matrix_type = boost::numeric::ublas::matrix<double>;

  explicit StateSpace(const TransferFn& tf);

  /// The unit-step response (input 1 from tStart) at numPoints equally spaced times
  /// from tStart to tStop, as (time, output) pairs. Fewer than two points give an
  /// empty result and a warning. A raised interrupt flag ends the simulation with
  /// QMInterruptException.
  std::vector<std::pair<double, double>> integrate(std::size_t numPoints, const std::atomic<bool>* interruptFlag,
                                                   double tStart, double tStop, double initialValue) const;

  matrix_type A;
  matrix_type B;
  matrix_type C;
  matrix_type D;
  double delay = 0.0;
  double sampleTime = 0.0;
};

}  // namespace quelmar::control
