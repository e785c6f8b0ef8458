// The algebra on transfer functions: products, loops, powers, delays folded into the
// polynomials, poles and zeros, and the grid generators.
#include "TransferFn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "QMException.h"
#include "TestSupport.h"

namespace quelmar::control {
namespace transfer_fn_test {

using quelmar::test::expectThrowWith;
using Complex = std::complex<double>;
using Poly = std::vector<double>;

// Used as a sample time, gain and delay. Because NaN never equals itself, NaN sample times never
// agree.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute for magnitudes up to 1 and relative above, e.g. 960 allows 9.6e-11.
void expectPolyNear(const Poly& actual, const Poly& expected, double relTol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], relTol * std::max(1.0, std::abs(expected[i]))) << "index " << i;
  }
}

// Roots compared as multisets: each expected root must be matched by a distinct found one.
void expectSameRoots(std::vector<Complex> actual, const std::vector<Complex>& expected, double tol) {
  // Matching is greedy by nearest distance. The closest candidate is erased even when it fails the
  // tolerance, so a repeated expected root needs two found copies. The size assertion ensures a
  // candidate always exists.
  ASSERT_EQ(actual.size(), expected.size());
  for (const Complex& e : expected) {
    auto best = actual.end();
    for (auto it = actual.begin(); it != actual.end(); ++it) {
      if (best == actual.end() || std::abs(*it - e) < std::abs(*best - e)) {
        best = it;
      }
    }
    EXPECT_LT(std::abs(*best - e), tol) << "root " << e;
    actual.erase(best);
  }
}

TEST(TransferFnPolynomials, ConvolutionIsThePolynomialProduct) {
  // Made with /usr/bin/python3 (numpy 1.24): numpy.polymul([1, -2, 3], [4, 0.5]) and
  // numpy.polymul([1, 1, 1], [1, 3, 3, 1]).
  EXPECT_EQ(conv(Poly{1, -2, 3}, Poly{4, 0.5}), (Poly{4, -7.5, 11, 1.5}));
  EXPECT_EQ(conv(Poly{1, 1, 1}, Poly{1, 3, 3, 1}), (Poly{1, 4, 7, 7, 4, 1}));
  EXPECT_EQ(conv(Poly{2}, Poly{3}), Poly{6});
  // (1 + i) x + 2 times (x - i): made with numpy.polymul([1+1j, 2], [1, -1j]).
  const std::vector<Complex> c = conv(std::vector<Complex>{{1, 1}, {2, 0}}, std::vector<Complex>{{1, 0}, {0, -1}});
  const std::vector<Complex> expected{{1, 1}, {3, -1}, {0, -2}};
  EXPECT_EQ(c, expected);
}

TEST(TransferFnPolynomials, ConvolutionOfTwoEmptyPolynomialsThrowsInsteadOfWrapping) {
  // The product length n + m - 1 would wrap below zero in an unsigned size when both inputs are
  // empty, so both overloads must throw std::length_error instead.
  expectThrowWith<std::length_error>([] { conv(Poly{}, Poly{}); }, "empty");
  expectThrowWith<std::length_error>([] { conv(std::vector<Complex>{}, std::vector<Complex>{}); }, "empty");
}

TEST(TransferFnPolynomials, EqualSizePadsTheShorterAtTheEnd) {
  Poly a{1, 2, 3};
  Poly b{4};
  // Zeros go on the back of the shorter vector, {4} becomes {4, 0, 0}, unlike TransferFn
  // construction, which pads numerators at the front.
  eqPolySize(a, b);
  EXPECT_EQ(a, (Poly{1, 2, 3}));
  EXPECT_EQ(b, (Poly{4, 0, 0}));
  std::vector<Complex> x{{1, 1}};
  std::vector<Complex> y{{0, 1}, {2, 0}};
  eqPolySize(x, y);
  EXPECT_EQ(x, (std::vector<Complex>{{1, 1}, {0, 0}}));
  EXPECT_EQ(y.size(), 2u);
}

TEST(TransferFnPolynomials, LinearCombinationScalesBothPartsAfterPadding) {
  // The result is 2*x - y after y is padded at the end: 2*(1+2i) - (0.5+0.5i) = 1.5+3.5i, and
  // 2*(3-i) - 0 = 6-2i.
  const auto r = linComb(2.0, -1.0, {{1, 2}, {3, -1}}, {{0.5, 0.5}});
  EXPECT_EQ(r, (std::vector<Complex>{{1.5, 3.5}, {6, -2}}));
}

TEST(TransferFnMult, ProductOfPolynomialsDelaysAndProps) {
  const TransferFn a({1}, {1, 1}, {0.0, 1e-6, "aOut", "aIn", "A"});
  const TransferFn b({1, 2}, {1, 3}, {0.0, 2e-6, "bOut", "bIn", "B"});
  const TransferFn r = mult(a, b);
  // {1} times {1, 2} is {1, 2}, padded at the front to the denominator length 3. The denominator
  // is (s+1)(s+3) = s^2 + 4s + 3, the delays add to 3e-6 and the block name is cleared.
  EXPECT_EQ(r.num, (Poly{0, 1, 2}));
  EXPECT_EQ(r.den, (Poly{1, 4, 3}));
  EXPECT_DOUBLE_EQ(r.delay, 3e-6);
  EXPECT_EQ(r.sampleTime, 0.0);
  EXPECT_EQ(r.name, "");
  EXPECT_FALSE(r.isPade());
}

TEST(TransferFnMult, NamesFollowThePadeFlags) {
  const TransferFn plainA({1}, {1}, {0.0, 0.0, "aOut", "aIn", "A"});
  const TransferFn plainB({1}, {1}, {0.0, 0.0, "bOut", "bIn", "B"});
  // A Pade factor carries the names "pade"; a real block's names must win.
  const TransferFnPade padeA({1}, {1}, {});
  const TransferFnPade padeB({1}, {1}, {});
  struct Case {
    const char* name;
    const TransferFn& a;
    const TransferFn& b;
    const char* output;
    const char* input;
  };
  // Without Pade factors the output comes from b and the input from a. A Pade operand yields both
  // names to the other operand, and two Pade operands keep "pade".
  const Case cases[] = {
      {"plain times plain", plainA, plainB, "bOut", "aIn"},
      {"pade times plain", padeA, plainB, "bOut", "bIn"},
      {"plain times pade", plainA, padeB, "aOut", "aIn"},
      {"pade times pade", padeA, padeB, "pade", "pade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferFn r = mult(c.a, c.b);
    EXPECT_EQ(r.outputName, c.output);
    EXPECT_EQ(r.inputName, c.input);
    EXPECT_EQ(r.name, "");
  }
}

TEST(TransferFnMult, DifferingSampleTimesAreRejected) {
  struct Case {
    const char* name;
    double a, b;
  };
  // The NaN pair is rejected because NaN compares unequal to itself.
  const Case cases[] = {{"continuous and discrete", 0.0, 1e-3}, {"two discrete", 1e-3, 2e-3}, {"both NaN", kNaN, kNaN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferFn a({1}, {1, 1}, {c.a, 0.0, "", "", ""});
    const TransferFn b({1}, {1, 1}, {c.b, 0.0, "", "", ""});
    expectThrowWith<QMException>([&] { mult(a, b); }, "Sampling times must agree.");
  }
}

TEST(TransferFnFeedback, UnitLoopHalvesTheGainAndPositiveUnitLoopIsSingular) {
  const TransferFn one({1}, {1}, {});
  // 1/(1 + 1*1) = 1/2. The default sign gives the same denominator as -1.0, and +1.0 gives 1 - 1 =
  // 0, which is the singular case.
  const TransferFn closed = feedback(one, one, -1.0);
  EXPECT_EQ(closed.num, Poly{1});
  EXPECT_EQ(closed.den, Poly{2});
  EXPECT_EQ(feedback(one, one).den, Poly{2});
  expectThrowWith<QMException>(
      [&] { feedback(one, one, 1.0); },
      "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops.");
}

TEST(TransferFnFeedback, SingularOnlyWhenEveryEntryIsBelowEpsilon) {
  const TransferFn one({1}, {1}, {});
  // 1 - (1 - 2^-53) = 1.1e-16 is below the epsilon: still singular.
  const TransferFn almostOne({1 - 1.1102230246251565e-16}, {1}, {});
  expectThrowWith<QMException>([&] { feedback(one, almostOne, 1.0); }, "singular algebraic loops");
  // A NaN entry is not below the epsilon, so the loop is built (and evaluates to NaN).
  const TransferFn nanGain({kNaN}, {1}, {});
  EXPECT_NO_THROW(feedback(one, nanGain, 1.0));
  const TransferFn tiny({1e-3}, {1}, {});
  EXPECT_NO_THROW(feedback(one, tiny, 1.0));
}

TEST(TransferFnFeedback, ClosedLoopOfFirstOrderPlant) {
  // G = 2/(s + 1), H = 1/(s + 3): G/(1 + GH) = 2(s + 3)/((s + 1)(s + 3) + 2).
  const TransferFn g({2}, {1, 1}, {0.0, 1e-6, "gOut", "gIn", "G"});
  const TransferFn h({1}, {1, 3}, {0.0, 2e-6, "hOut", "hIn", "H"});
  const TransferFn r = feedback(g, h);
  // 2(s+3) is {2, 6}, padded to {0, 2, 6}. The denominator is s^2 + 4s + 3 plus 2, which is {1, 4,
  // 5}. Delays add as in mult, and the names come from the forward path g.
  EXPECT_EQ(r.num, (Poly{0, 2, 6}));
  EXPECT_EQ(r.den, (Poly{1, 4, 5}));
  EXPECT_DOUBLE_EQ(r.delay, 3e-6);
  EXPECT_EQ(r.outputName, "gOut");
  EXPECT_EQ(r.inputName, "gIn");
  EXPECT_EQ(r.name, "");
  // Positive feedback subtracts instead: (s + 1)(s + 3) - 2.
  EXPECT_EQ(feedback(g, h, 1.0).den, (Poly{1, 4, 1}));
}

TEST(TransferFnPower, ZeroOneAndThree) {
  const TransferFn base({1}, {1, 1}, {0.5, 1e-6, "out", "in", "Demodulator"});

  TransferFn p0(base);
  // Power 0 yields unity and clears the delay and block name. The sample time and the input and
  // output names survive.
  p0.power(0);
  EXPECT_EQ(p0.num, Poly{1});
  EXPECT_EQ(p0.den, Poly{1});
  EXPECT_EQ(p0.delay, 0.0);
  EXPECT_EQ(p0.name, "");
  EXPECT_EQ(p0.sampleTime, 0.5);
  EXPECT_EQ(p0.outputName, "out");
  EXPECT_EQ(p0.inputName, "in");

  TransferFn p1(base);
  p1.power(1);
  EXPECT_EQ(p1.num, base.num);
  EXPECT_EQ(p1.den, base.den);
  EXPECT_EQ(p1.delay, 1e-6);
  EXPECT_EQ(p1.name, "");

  TransferFn p3(base);
  // power returns the object itself, so calls can chain.
  EXPECT_EQ(&p3.power(3), &p3);
  // The cube of 1/(s+1) has the binomial denominator 1, 3, 3, 1, and the numerator is padded to
  // the same length. The delay is tripled to 3e-6.
  EXPECT_EQ(p3.num, (Poly{0, 0, 0, 1}));
  EXPECT_EQ(p3.den, (Poly{1, 3, 3, 1}));
  EXPECT_DOUBLE_EQ(p3.delay, 3e-6);
  EXPECT_EQ(p3.name, "");
  EXPECT_EQ(p3.outputName, "out");
  EXPECT_EQ(p3.inputName, "in");
  EXPECT_EQ(p3.sampleTime, 0.5);
}

TEST(TransferFnPower, FailingProductLeavesTheObjectUnchanged) {
  TransferFn f({1}, {1, 1}, {kNaN, 1e-6, "out", "in", "block"});
  // Squaring multiplies f by itself, and a NaN sample time never agrees with itself. The throw
  // happens before any field changes.
  expectThrowWith<QMException>([&] { f.power(2); }, "Sampling times must agree.");
  EXPECT_EQ(f.den, (Poly{1, 1}));
  EXPECT_EQ(f.delay, 1e-6);
  EXPECT_EQ(f.name, "block");
}

TEST(TransferFnPower, HugeExponentsAreRejectedInsteadOfRunningForever) {
  TransferFn constant({2}, {1}, {});
  expectThrowWith<QMException>([&] { constant.power(std::numeric_limits<uint64_t>::max()); }, "exceeds the limit");
  EXPECT_EQ(constant.num, Poly{2});
  TransferFn cubic({1}, {1, 3, 3, 1}, {});
  expectThrowWith<QMException>([&] { constant.power(1001); }, "Power 1001 exceeds the limit 1000.");
  // A cubic to the power 334 has degree 1002, which is over the limit, while the first-order power
  // 1000 reaches exactly degree 1000 and is accepted.
  expectThrowWith<QMException>([&] { cubic.power(334); }, "degree limit");
  EXPECT_EQ(cubic.den, (Poly{1, 3, 3, 1}));
  // At the limits the power is still built.
  constant.power(1000);
  // 2^1000, about 1.07e301, is still a finite double.
  EXPECT_EQ(constant.num, Poly{std::pow(2.0, 1000)});
  TransferFn first({1}, {1, 1}, {});
  first.power(1000);
  ASSERT_EQ(first.den.size(), 1001u);
  // Made with /usr/bin/python3: float(math.comb(1000, 500)).
  EXPECT_NEAR(first.den[500] / 2.7028824094543655e+299, 1.0, 1e-12);
}

TEST(TransferFnPade, CoefficientsOfTrivialCases) {
  const std::pair<Poly, Poly> unity{{1.0}, {1.0}};
  // Order 0 or a zero delay gives the unity pair {1} over {1}.
  EXPECT_EQ(padeCoefficients(0.3, 0), unity);
  EXPECT_EQ(padeCoefficients(0.0, 5), unity);
}

TEST(TransferFnPade, CoefficientsAgainstClosedFormsAndScipy) {
  struct Case {
    const char* name;
    double delay;
    unsigned order;
    Poly num, den;
  };
  const double t = 1e-3;
  // Both polynomials are monic in magnitude. Order 1 is (-sT/2 + 1)/(sT/2 + 1) scaled by 2/T. The
  // numerator's leading sign is (-1)^order, and the other coefficients are mirrored with
  // alternating sign.
  const Case cases[] = {
      {"order 1", t, 1, {-1, 2 / t}, {1, 2 / t}},
      {"order 2", t, 2, {1, -6 / t, 12 / (t * t)}, {1, 6 / t, 12 / (t * t)}},
      // Made with /usr/bin/python3 (scipy 1.10): p, q = scipy.interpolate.pade([(-0.5)**k/math.factorial(k)
      // for k in range(7)], 3); p.coeffs/q.coeffs[0], q.coeffs/q.coeffs[0].
      {"order 3, scipy", 0.5, 3, {-1, 24, -240, 960}, {1, 24, 240, 960}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [num, den] = padeCoefficients(c.delay, c.order);
    expectPolyNear(num, c.num, 1e-13);
    expectPolyNear(den, c.den, 1e-13);
  }
}

TEST(TransferFnPade, ApproximantMatchesTheDelayAtLowFrequency) {
  // e^(-sT) at s = i w with w T = 0.5: order 4 is exact to about (wT)^9 / 10^7.
  const double delay = 1e-6;
  // Horner evaluation at s = i * 0.5 / T. The numerator mirrors the denominator with alternating
  // signs, so the magnitude is 1 and the phase should be -wT = -0.5.
  const auto [num, den] = padeCoefficients(delay, 4);
  const Complex s(0.0, 0.5 / delay);
  Complex n = 0.0, d = 0.0;
  for (std::size_t i = 0; i < num.size(); ++i) {
    n = n * s + num[i];
    d = d * s + den[i];
  }
  const Complex ratio = n / d;
  EXPECT_NEAR(std::abs(ratio), 1.0, 1e-12);
  EXPECT_NEAR(std::arg(ratio), -0.5, 1e-9);
}

TEST(TransferFnPade, AbsurdOrderIsRejected) {
  expectThrowWith<QMException>([] { padeCoefficients(1.0, 4000000000u); }, "Pade order 4000000000 exceeds");
  // Order 1000 is accepted and gives 1001 coefficients.
  EXPECT_EQ(padeCoefficients(1.0, 1000).first.size(), 1001u);
}

TEST(TransferFnPade, OrderFromDelay) {
  struct Case {
    double delay;
    unsigned order;
  };
  // Zero, negative and NaN delays give order 0. Tiny delays still give 3, the order grows with the
  // delay, and it is capped at 10 even for an infinite delay.
  const Case cases[] = {{1e-6, 4}, {1.0, 4}, {1.5, 5}, {6.0, 9}, {7.0, 10}, {1e300, 10},
                        {std::numeric_limits<double>::infinity(), 10}, {1e-17, 3}, {0.0, 0}, {-2.0, 0},
                        {kNaN, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(padeOrder(c.delay), c.order) << "delay " << c.delay;
  }
}

TEST(TransferFnPade, DiscreteDelayBecomesWholeSamples) {
  struct Case {
    const char* name;
    double delay;
    Poly num, den;
    double delayAfter;
  };
  // With a sample time set, the delay is counted in samples and rounded down. For 2.7, the
  // denominator {1, -0.5} gains a factor z^2 as {1, -0.5, 0, 0}, and the numerator is padded to
  // match. For 0.5, zero samples remain and only the delay is cleared. A negative delay is left
  // untouched.
  const Case cases[] = {
      {"2.7 samples: z^-2", 2.7, {0, 0, 0, 1}, {1, -0.5, 0, 0}, 0.0},
      {"0.5 samples: cleared only", 0.5, {0, 1}, {1, -0.5}, 0.0},
      {"negative: unchanged", -1.0, {0, 1}, {1, -0.5}, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferFn tf({1}, {1, -0.5}, {0.1, c.delay, "out", "in", "block"});
    const TransferFn r = pade(tf);
    EXPECT_EQ(r.num, c.num);
    EXPECT_EQ(r.den, c.den);
    EXPECT_EQ(r.delay, c.delayAfter);
    EXPECT_EQ(r.sampleTime, 0.1);
    EXPECT_EQ(r.outputName, "out");
    EXPECT_EQ(r.inputName, "in");
    EXPECT_EQ(r.name, "block");
  }
}

TEST(TransferFnPade, DiscreteDelayThatCannotBeSamplesIsRejected) {
  struct Case {
    double delay;
    const char* message;
  };
  // The limit is 100000 samples. NaN, infinite and exactly-at-limit delays fail with the delay
  // printed in the message.
  const Case cases[] = {
      {kNaN, "Delay of a discrete system must be below 100000 samples, got nan."},
      {1e300, "got 1e+300."},
      {std::numeric_limits<double>::infinity(), "got inf."},
      {100000.0, "got 100000."},
  };
  for (const auto& c : cases) {
    const TransferFn tf({1}, {1, -0.5}, {0.1, c.delay, "", "", ""});
    expectThrowWith<QMException>([&] { pade(tf); }, c.message);
  }
  // Just below the limit the factor is built.
  const TransferFn longest({1}, {1, -0.5}, {0.1, 99999.5, "", "", ""});
  // 99999.5 rounds down to 99999 samples: 2 + 99999 = 100001 denominator terms.
  EXPECT_EQ(pade(longest).den.size(), 100001u);
}

TEST(TransferFnPade, ContinuousDelayFoldedIntoThePolynomials) {
  const TransferFn tf({2}, {1, 1}, {0.0, 0.5, "out", "in", "DUT"});
  const TransferFn r = pade(tf, 3);
  // 2/(s + 1) times (-s^3 + 24 s^2 - 240 s + 960)/(s^3 + 24 s^2 + 240 s + 960).
  expectPolyNear(r.num, {0, -2, 48, -480, 1920}, 1e-13);
  // (s + 1)(s^3 + 24s^2 + 240s + 960) = s^4 + 25s^3 + 264s^2 + 1200s + 960. The numerator, 2 times
  // the Pade numerator, is padded at the front.
  expectPolyNear(r.den, {1, 25, 264, 1200, 960}, 1e-13);
  EXPECT_EQ(r.delay, 0.0);
  EXPECT_EQ(r.sampleTime, 0.0);
  EXPECT_EQ(r.outputName, "out");
  EXPECT_EQ(r.inputName, "in");
  EXPECT_EQ(r.name, "DUT");
  EXPECT_FALSE(r.isPade());

  // Without a delay the order is 0 and only the delay field is cleared.
  const TransferFn undelayed({2}, {1, 1}, {0.0, -1.0, "out", "in", "DUT"});
  // A negative delay has Pade order 0, so the polynomials stay as they are.
  const TransferFn same = pade(undelayed);
  EXPECT_EQ(same.num, undelayed.num);
  EXPECT_EQ(same.den, undelayed.den);
  EXPECT_EQ(same.delay, 0.0);
}

TEST(TransferFnInvert, ReciprocalVariable) {
  // (z + 2)/(z - 0.5) at 1/z is (2z + 1)/(-0.5z + 1); both sides gain the factor z.
  const TransferFn tf({1, 2}, {1, -0.5}, {0.1, 0.0, "out", "in", "x"});
  const TransferFn v = invertVariable(tf);
  // Each coefficient list is reversed and then gets one trailing zero: {1, 2} becomes {2, 1, 0}.
  EXPECT_EQ(v.num, (Poly{2, 1, 0}));
  EXPECT_EQ(v.den, (Poly{-0.5, 1, 0}));
  EXPECT_EQ(v.sampleTime, 0.1);
  EXPECT_EQ(v.name, "x");
  // A leading zero of the numerator turns into a trailing one of the reversed numerator.
  const TransferFn strictlyProper({1}, {1, 3}, {});
  const TransferFn w = invertVariable(strictlyProper);
  // {1} is first padded to {0, 1}, then reversed to {1, 0} and extended to {1, 0, 0}.
  EXPECT_EQ(w.num, (Poly{1, 0, 0}));
  EXPECT_EQ(w.den, (Poly{3, 1, 0}));
}

TEST(TransferFnRoots, DegenerateInputsGiveNoRoots) {
  EXPECT_TRUE(roots({}).empty());
  EXPECT_TRUE(roots({5}).empty());
  // Constants have no roots, with or without leading zeros.
  EXPECT_TRUE(roots({0, 0, 5}).empty());
  // Above the root finder's maximum degree nothing is found.
  Poly degree101(102, 0.0);
  degree101.front() = 1.0;
  degree101.back() = -1.0;
  // A degree-101 polynomial is over the root finder's limit, so it yields no roots at all rather
  // than a partial set.
  EXPECT_TRUE(roots(degree101).empty());
}

TEST(TransferFnRoots, LeadingZerosAreIgnored) {
  expectSameRoots(roots({0, 0, 1, -3, 2}), {{1, 0}, {2, 0}}, 1e-12);
  expectSameRoots(roots({1, 0, 1}), {{0, 1}, {0, -1}}, 1e-12);
}

TEST(TransferFnRoots, GainIsTheFirstNonZeroCoefficient) {
  std::vector<Complex> out{{7, 7}};
  // An empty polynomial gives a NaN gain and leaves the output vector as it was.
  EXPECT_TRUE(std::isnan(rootsAndGain({}, out)));
  EXPECT_EQ(out, (std::vector<Complex>{{7, 7}}));

  EXPECT_EQ(rootsAndGain({0, 0, 2, 4}, out), 2.0);
  expectSameRoots(out, {{-2, 0}}, 1e-12);
  // An all-zero polynomial gives gain 0 and clears the output vector.
  EXPECT_EQ(rootsAndGain({0, 0}, out), 0.0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(rootsAndGain({-3}, out), -3.0);
}

TEST(TransferFnZpk, ZerosPolesAndGain) {
  // Made with /usr/bin/python3 (scipy 1.10): scipy.signal.tf2zpk([1, 2], [2, 6, 4]) gives
  // zeros [-2], poles [-2, -1], gain 0.5.
  const ZpkData z = zpk(TransferFn({1, 2}, {2, 6, 4}, {}));
  expectSameRoots(z.zeros, {{-2, 0}}, 1e-12);
  expectSameRoots(z.poles, {{-1, 0}, {-2, 0}}, 1e-12);
  EXPECT_DOUBLE_EQ(z.gain, 0.5);

  // A zero numerator gives no zeros, no poles and gain 0, even though the denominator has a root.
  const ZpkData zero = zpk(TransferFn({0}, {1, 1}, {}));
  EXPECT_TRUE(zero.zeros.empty());
  EXPECT_TRUE(zero.poles.empty());
  EXPECT_EQ(zero.gain, 0.0);

  // Complex poles: 3(s + 1)/(s^2 + 2s + 5), poles -1 +- 2i.
  const ZpkData c = zpk(TransferFn({3, 3}, {1, 2, 5}, {}));
  expectSameRoots(c.zeros, {{-1, 0}}, 1e-12);
  expectSameRoots(c.poles, {{-1, 2}, {-1, -2}}, 1e-12);
  EXPECT_DOUBLE_EQ(c.gain, 3.0);
}

TEST(TransferFnGrids, LinearAndLogarithmic) {
  // Arguments are point count, start and stop; logspace takes base-10 exponents. With zero points
  // the result is empty.
  EXPECT_EQ(linspace(3, 0, 1), (Poly{0, 0.5, 1}));
  EXPECT_EQ(linspace(2, -1, 3), (Poly{-1, 3}));
  EXPECT_TRUE(linspace(0, 0, 1).empty());
  EXPECT_EQ(logspace(3, 0, 2), (Poly{1, 10, 100}));
  EXPECT_TRUE(logspace(0, 0, 2).empty());
  // One point is the start, not the NaN of a zero-length step.
  EXPECT_EQ(linspace(1, 2, 5), Poly{2});
  EXPECT_EQ(logspace(1, 2, 5), Poly{100});
  // 500 points from 10^-1 to 10^6, with both ends hit within rounding.
  const Poly grid = logspace(500, -1, 6);
  ASSERT_EQ(grid.size(), 500u);
  EXPECT_NEAR(grid.front(), 0.1, 1e-14);
  EXPECT_NEAR(grid.back(), 1e6, 1e-6);
}

}  // namespace transfer_fn_test
}  // namespace quelmar::control
