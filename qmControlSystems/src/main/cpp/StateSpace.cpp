#include "StateSpace.h"

#include <cmath>
#include <sstream>
#include <string>

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "QMException.h"
#include "QMLog.h"

namespace quelmar::control {
namespace stateSpaceSim {

using vector_type = boost::numeric::ublas::vector<double>;
using matrix_type = StateSpace::matrix_type;

// dx/dt = A x + B u with the unit step u = 1. The stepper copies the system for every
// step, so both functors only refer to the model's matrices.
struct StepSystem {
  const matrix_type& a;
  const vector_type& b;
  const std::atomic<bool>* interruptFlag;

  void operator()(const vector_type& x, vector_type& dxdt, double) const {
    // Read once per evaluation: a parameter set on another thread cancels the fit
    // within one step however long the simulation is.
    if (interruptFlag != nullptr && interruptFlag->load(std::memory_order_relaxed)) {
      QM_THROW(QMInterruptException());
    }
    noalias(dxdt) = prod(a, x) + b;
  }
};

struct StepJacobian {
  const matrix_type& a;

  void operator()(const vector_type&, matrix_type& jacobian, double, vector_type& dfdt) const {
    jacobian = a;
    dfdt.clear();  // autonomous once the step has been applied
  }
};

// Degree of a polynomial stored highest power first, -1 for the zero polynomial.
long degreeOf(const std::vector<double>& poly) {
  for (std::size_t i = 0; i < poly.size(); ++i) {
    if (poly[i] != 0.0) return static_cast<long>(poly.size() - 1 - i);
  }
  return -1;
}

[[noreturn]] void throwNoStateSpace(const std::string& reason) {
  QM_THROW(QMException("Transfer function has no state-space form: " + reason));
}

}  // namespace stateSpaceSim

StateSpace::StateSpace(const TransferFn& tf) : delay(tf.delay), sampleTime(tf.sampleTime) {
  // The fields are public, so the polynomials may not be aligned: align a copy, which
  // keeps the function but gives both the same length.
  std::vector<double> num = tf.num;
  std::vector<double> den = tf.den;
  alignPolys(num, den);
  if (stateSpaceSim::degreeOf(den) < 0) stateSpaceSim::throwNoStateSpace("its denominator is zero.");
  if (den[0] == 0.0) {
    // Only a numerator of higher degree keeps a leading denominator zero after alignment.
    std::ostringstream reason;
    reason << "it is improper (numerator degree " << stateSpaceSim::degreeOf(num) << " above denominator degree "
           << stateSpaceSim::degreeOf(den) << ").";
    stateSpaceSim::throwNoStateSpace(reason.str());
  }
  if (!std::isfinite(den[0])) {
    std::ostringstream reason;
    reason << "its leading denominator coefficient is " << den[0] << ".";
    stateSpaceSim::throwNoStateSpace(reason.str());
  }

  const std::size_t n = den.size() - 1;
  const double a0 = den[0];
  const double b0 = num[0] / a0;
  A = matrix_type(n, n, 0.0);
  B = matrix_type(n, 1, 0.0);
  C = matrix_type(1, n, 0.0);
  D = matrix_type(1, 1, b0);
  for (std::size_t j = 0; j < n; ++j) {
    const double aj = den[j + 1] / a0;
    A(0, j) = -aj;
    C(0, j) = num[j + 1] / a0 - b0 * aj;
  }
  for (std::size_t r = 1; r < n; ++r) A(r, r - 1) = 1.0;
  if (n > 0) B(0, 0) = 1.0;
}

std::vector<std::pair<double, double>> StateSpace::integrate(std::size_t numPoints,
                                                             const std::atomic<bool>* interruptFlag, double tStart,
                                                             double tStop, double initialValue) const {
  if (numPoints < 2) {
    QM_LOG(logging::warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  const double dt = (tStop - tStart) / static_cast<double>(numPoints - 1);
  if (!std::isfinite(tStart) || !std::isfinite(tStop) || !std::isfinite(dt)) {
    std::ostringstream message;
    message << "Step response needs finite start and stop times, got " << tStart << " and " << tStop << ".";
    QM_THROW(QMException(message.str()));
  }

  const std::size_t n = A.size1();
  stateSpaceSim::vector_type b(n);
  for (std::size_t i = 0; i < n; ++i) b(i) = B(i, 0);
  stateSpaceSim::vector_type x(n, initialValue);
  const stateSpaceSim::StepSystem system{A, b, interruptFlag};
  const stateSpaceSim::StepJacobian jacobian{A};
  boost::numeric::odeint::rosenbrock4<double> stepper;

  // The output follows the input directly through D, with no lag of its own: a static
  // gain K answers K at once and a biproper system starts at D.
  std::vector<std::pair<double, double>> samples;
  samples.reserve(numPoints);
  const auto record = [&](double t) {
    double y = D(0, 0);
    for (std::size_t j = 0; j < n; ++j) y += C(0, j) * x(j);
    samples.emplace_back(t, y);
  };
  record(tStart);
  for (std::size_t k = 1; k < numPoints; ++k) {
    const double t = tStart + static_cast<double>(k - 1) * dt;
    if (n == 0 || dt == 0.0) {
      // Nothing moves (no states, or all samples at one instant), and a zero step would
      // divide by zero inside the stepper; the flag is still honoured.
      if (interruptFlag != nullptr && interruptFlag->load(std::memory_order_relaxed)) {
        QM_THROW(QMInterruptException());
      }
    } else {
      stepper.do_step(std::make_pair(system, jacobian), x, t, dt);
    }
    record(tStart + static_cast<double>(k) * dt);
  }
  return samples;
}

}  // namespace quelmar::control
