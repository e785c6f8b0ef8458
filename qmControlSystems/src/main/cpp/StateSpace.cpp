#include "StateSpace.h"

namespace quelmar::control {

// Placeholder until the simulation lands.
StateSpace::StateSpace(const TransferFn& tf) : delay(tf.delay), sampleTime(tf.sampleTime) {}

std::vector<std::pair<double, double>> StateSpace::integrate(std::size_t, const std::atomic<bool>*, double, double,
                                                             double) const {
  return {};
}

}  // namespace quelmar::control
