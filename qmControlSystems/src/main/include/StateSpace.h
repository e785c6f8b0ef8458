#pragma once
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

#include "TransferFn.h"

namespace quelmar::control {

/// The controllable canonical form of a transfer function, and its step response.
/// A plain value: build one per simulation; integrate does not change it, so one
/// object may be simulated from several threads at once.
class StateSpace {
 public:
  using matrix_type = boost::numeric::ublas::matrix<double>;

  /// A is n x n, B n x 1, C 1 x n and D 1 x 1, n being the degree of the denominator;
  /// delay and sampleTime are taken over, the names are not. Throws QMException for a
  /// denominator that is empty or all zeros and for an improper function (numerator of
  /// higher degree than the denominator, or a leading denominator coefficient that is
  /// not finite): none of them has a state-space form.
  explicit StateSpace(const TransferFn& tf);

  /// The unit-step response y = C x + D (input 1 from tStart) at numPoints equally
  /// spaced times from tStart to tStop, as (time, output) pairs; every state starts at
  /// initialValue. One fixed fourth-order Rosenbrock step per sample interval, so
  /// the samples must resolve the fastest pole. Fewer than two points give an empty
  /// result and a warning. interruptFlag may be null; when it is raised the simulation
  /// ends with QMInterruptException and returns nothing. Throws QMException for a
  /// start or stop time that is not finite.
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
