// The filter magnitude response against numpy, and recomputation only on change.
#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace {

struct ResponseCase {
  const char* name;
  uint64_t order;
  uint64_t count;
  double timeConstant;
  double frequencyStep;
  std::vector<double> magnitudes;
};

// Made by /usr/bin/python3 with numpy 1.24.2, printed with %.17g:
// i = arange(count); (1 + (2*pi*i*df*tc)**2)**(-order/2).
const ResponseCase kResponseCases[] = {
    {"order 1", 1, 6, 0.001, 100,
     {1, 0.84673301596483042, 0.6226769922994998, 0.46864979185742284, 0.36969784756961882, 0.30331447105335285}},
    {"order 4", 4, 5, 0.00025, 1000,
     {1, 0.083174813297298991, 0.0084639389765790336, 0.0018568490343548046, 0.00061031345823158464}},
    {"order 3", 3, 4, 0.01, 7.5, {1, 0.74021512526671285, 0.38539474921696409, 0.19258537558684871}},
    {"order 8", 8, 3, 1e-6, 1e5, {1, 0.26422381176290827, 0.022599693638491031}},
    {"no points", 2, 0, 0.01, 1.0, {}},
};

TEST(FilterResponse, MatchesNumpy) {
  // One record through all cases, as a calculator updates it.
  FilterResponse response;
  for (const auto& c : kResponseCases) {
    SCOPED_TRACE(c.name);
    response.update(c.order, c.count, c.timeConstant, c.frequencyStep);
    EXPECT_EQ(response.order, c.order);
    EXPECT_EQ(response.count, c.count);
    EXPECT_EQ(response.timeConstant, c.timeConstant);
    EXPECT_EQ(response.frequencyStep, c.frequencyStep);
    ASSERT_EQ(response.values.size(), c.magnitudes.size());
    for (std::size_t i = 0; i < c.magnitudes.size(); ++i) {
      EXPECT_NEAR(response.values[i], c.magnitudes[i], 1e-15 * c.magnitudes[i]) << "i = " << i;
    }
  }
}

struct ChangeCase {
  const char* name;
  uint64_t order;
  uint64_t count;
  double timeConstant;
  double frequencyStep;
  bool recomputes;
};

const ChangeCase kChangeCases[] = {
    {"same inputs", 2, 4, 0.01, 10.0, false},
    {"order", 3, 4, 0.01, 10.0, true},
    {"count", 2, 5, 0.01, 10.0, true},
    {"time constant", 2, 4, 0.02, 10.0, true},
    {"frequency step", 2, 4, 0.01, 11.0, true},
};

TEST(FilterResponse, RecomputesOnlyOnChange) {
  for (const auto& c : kChangeCases) {
    SCOPED_TRACE(c.name);
    FilterResponse response;
    response.update(2, 4, 0.01, 10.0);
    // A mark that only a recomputation overwrites.
    response.values[0] = -1.0;
    response.update(c.order, c.count, c.timeConstant, c.frequencyStep);
    EXPECT_EQ(response.values[0], c.recomputes ? 1.0 : -1.0);
    EXPECT_EQ(response.values.size(), c.count);
  }
}

TEST(FilterResponse, NewRecordComputesForItsOwnInputs) {
  // A new record's stored inputs equal a request for one point of order 1 with time
  // constant 0 and step 1; that request must still give its magnitude.
  FilterResponse response;
  EXPECT_TRUE(response.values.empty());
  response.update(response.order, response.count, response.timeConstant, response.frequencyStep);
  ASSERT_EQ(response.values.size(), 1u);
  EXPECT_EQ(response.values[0], 1.0);
}

}  // namespace
}  // namespace quelmar
