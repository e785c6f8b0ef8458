#include "FilterResponse.h"

#include <cmath>

namespace quelmar {

namespace {

constexpr double kTwoPiResponse = 6.283185307179586;

}  // namespace

void FilterResponse::update(uint64_t newOrder, uint64_t newCount, double newTimeConstant, double newFrequencyStep) {
  // A new record's inputs match a request for one point at order 1; without the length
  // check that request would leave values empty for a caller that reads one magnitude.
  if (newOrder == order && newCount == count && newTimeConstant == timeConstant &&
      newFrequencyStep == frequencyStep && values.size() == count) {
    return;
  }
  order = newOrder;
  count = newCount;
  timeConstant = newTimeConstant;
  frequencyStep = newFrequencyStep;
  const double exponent = -static_cast<double>(order) / 2.0;
  values.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    const double x = kTwoPiResponse * static_cast<double>(i) * frequencyStep * timeConstant;
    values[i] = std::pow(1.0 + x * x, exponent);
  }
}

}  // namespace quelmar
