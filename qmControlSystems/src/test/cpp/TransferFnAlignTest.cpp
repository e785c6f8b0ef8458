// Construction keeps numerator and denominator equally long and drops the leading
// positions where both are zero, without scaling either.
#include <gtest/gtest.h>

#include "TransferFn.h"

namespace quelmar::control {
namespace {

TEST(TransferFnAlign, EqualLengthsAndSharedLeadingZerosDropped) {
  struct Case {
    std::vector<double> num, den, wantNum, wantDen;
  };
  const Case cases[] = {
      {{1, 2}, {0, 0, 1, 3}, {1, 2}, {1, 3}},
      {{0, 0}, {0, 0}, {}, {}},
      {{0, 1}, {1, 1}, {0, 1}, {1, 1}},
      {{1}, {1, 1}, {0, 1}, {1, 1}},
  };
  for (const auto& c : cases) {
    const TransferFn tf(c.num, c.den, {});
    EXPECT_EQ(tf.num, c.wantNum);
    EXPECT_EQ(tf.den, c.wantDen);
  }
}

TEST(TransferFnAlign, PadeCopiedAsPlainFunctionKeepsItsPolynomials) {
  const TransferFnPade pade({-1, 2}, {1, 2}, {0.0, 1e-6, "out", "in", "block"});
  EXPECT_TRUE(pade.isPade());
  EXPECT_EQ(pade.delay, 0.0);
  EXPECT_EQ(pade.name, "pade");
  const TransferFn copy(pade);
  EXPECT_FALSE(copy.isPade());
  EXPECT_EQ(copy.num, pade.num);
}

}  // namespace
}  // namespace quelmar::control
