// The root finder: storage order and degree results of small polynomials worked out by
// hand, rejected input, scale invariance, repeated roots, degree 100, and general
// polynomials against numpy.roots.
#include "PolyRoots.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

// Sanitizers bring their own allocator; the heap count below is left to plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POLYROOTS_TEST_COUNTS_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define POLYROOTS_TEST_COUNTS_HEAP 0
#endif
#endif
#ifndef POLYROOTS_TEST_COUNTS_HEAP
#define POLYROOTS_TEST_COUNTS_HEAP 1
#endif

namespace quelmar::control::polyroots_test {
// Allocations of the current thread while counting is set; per thread, so that other
// threads of the test program never disturb the count.
thread_local bool t_countHeap = false;
thread_local std::size_t t_heapAllocations = 0;
}  // namespace quelmar::control::polyroots_test

#if POLYROOTS_TEST_COUNTS_HEAP
// Replaced for the whole test program, but only counts while a test asks for it. It
// allocates with malloc like the library's own, so the library's operator delete (free)
// still matches and stays untouched; operator new[] and the nothrow forms forward here.
void* operator new(std::size_t size) {
  if (quelmar::control::polyroots_test::t_countHeap) ++quelmar::control::polyroots_test::t_heapAllocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

namespace quelmar::control::polyroots_test {

using Complex = std::complex<double>;

struct Result {
  int degree;
  std::vector<Complex> roots;  // the first `degree` entries as returned
};

// Unused entries keep this marker, so a test sees which ones were written.
constexpr double kUnset = -12345.0;

Result solve(const std::vector<double>& coefficients) {
  std::vector<double> re(MAXDEGREE + 2, kUnset);
  std::vector<double> im(MAXDEGREE + 2, kUnset);
  Result r{static_cast<int>(coefficients.size()) - 1, {}};
  findPolyRoots(coefficients.data(), r.degree, re.data(), im.data());
  for (int i = 0; i < r.degree; ++i) r.roots.emplace_back(re[i], im[i]);
  return r;
}

// Each expected root matched to the nearest root not yet taken, within tol relative to
// max(1, |root|); valid for roots much further apart than tol.
void expectSameMultiset(const std::vector<Complex>& got, const std::vector<Complex>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  std::vector<bool> taken(got.size(), false);
  for (const Complex& w : want) {
    std::size_t best = got.size();
    for (std::size_t i = 0; i < got.size(); ++i)
      if (!taken[i] && (best == got.size() || std::abs(got[i] - w) < std::abs(got[best] - w))) best = i;
    ASSERT_LT(best, got.size());
    taken[best] = true;
    EXPECT_LE(std::abs(got[best] - w), tol * std::fmax(1.0, std::abs(w))) << "want " << w << ", nearest " << got[best];
  }
}

// Complex roots come from quadratic factors: each pair sits in adjacent entries, exactly
// conjugate, the positive imaginary part first.
void expectConjugatePairsAdjacent(const std::vector<Complex>& roots) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (roots[i].imag() == 0.0) continue;
    ASSERT_GT(roots[i].imag(), 0.0) << "entry " << i;
    ASSERT_LT(i + 1, roots.size()) << "entry " << i << " has no partner";
    EXPECT_EQ(roots[i + 1], std::conj(roots[i])) << "entry " << i;
    ++i;
  }
}

TEST(PolyRoots, HandCasesInStorageOrder) {
  struct Case {
    const char* name;
    std::vector<double> coefficients;
    std::vector<Complex> want;  // in storage order; the returned degree is its size
  };
  const Case cases[] = {
      {"degree 0 has no roots", {5}, {}},
      {"roots at the origin without iteration", {1, 0, 0}, {{0, 0}, {0, 0}}},
      {"linear", {2, -4}, {{2, 0}}},
      {"linear through the origin", {3, 0}, {{0, 0}}},
      {"complex pair, positive imaginary first", {1, 0, 1}, {{0, 1}, {0, -1}}},
      {"real pair, smaller first", {1, -3, 2}, {{1, 0}, {2, 0}}},
      {"smaller modulus first, whatever the signs", {1, 3, -10}, {{2, 0}, {-5, 0}}},
      {"origin roots come before the rest", {1, -3, 2, 0, 0}, {{0, 0}, {0, 0}, {1, 0}, {2, 0}}},
      {"scaled quadratic", {-4, 0, -16}, {{0, 2}, {0, -2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = solve(c.coefficients);
    ASSERT_EQ(r.degree, static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR(r.roots[i].real(), c.want[i].real(), 1e-15) << "entry " << i;
      EXPECT_NEAR(r.roots[i].imag(), c.want[i].imag(), 1e-15) << "entry " << i;
    }
  }
}

TEST(PolyRoots, FourthRootsOfUnityThroughTheShiftStages) {
  const Result r = solve({1, 0, 0, 0, -1});
  ASSERT_EQ(r.degree, 4);
  // The shift stages find the real root 1 first, then the pair of the deflated cubic;
  // the last root is left linear. Another order means the stages no longer follow
  // their fixed sequence of shifts.
  const Complex want[] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(r.roots[i].real(), want[i].real(), 1e-15) << "entry " << i;
    EXPECT_NEAR(r.roots[i].imag(), want[i].imag(), 1e-15) << "entry " << i;
  }
  expectConjugatePairsAdjacent(r.roots);
}

// Regression: shifting only with z^2 + u z + bnd (roots on the circle of radius
// sqrt(bnd)) failed all 20 shifts once the roots were around 1e-4 and smaller, and
// returned degree 0.
TEST(PolyRoots, SmallAndLargeRootsAlike) {
  // Made with /usr/bin/python3 (numpy 1.24): numpy.roots([1, -2, 3, -4, 5])
  const std::vector<double> base = {1, -2, 3, -4, 5};
  const std::vector<Complex> baseRoots = {{1.287815479557648, 0.8578967583284908},
                                          {1.287815479557648, -0.8578967583284908},
                                          {-0.28781547955764797, 1.4160930801719085},
                                          {-0.28781547955764797, -1.4160930801719085}};
  for (const double scale : {1e-8, 1e-6, 1e-4, 1e-2, 1e2, 1e4, 1e6, 1e8}) {
    SCOPED_TRACE(testing::Message() << "roots times " << scale);
    // p(z / scale) * scale^4: every root multiplied by scale.
    std::vector<double> coefficients = base;
    for (std::size_t i = 0; i < coefficients.size(); ++i) coefficients[i] *= std::pow(scale, static_cast<double>(i));
    const Result r = solve(coefficients);
    ASSERT_EQ(r.degree, 4);
    // Relative to the roots' own size.
    std::vector<Complex> normalised;
    for (const Complex& z : r.roots) normalised.push_back(z / scale);
    expectSameMultiset(normalised, baseRoots, 1e-12);
    expectConjugatePairsAdjacent(r.roots);
  }
}

TEST(PolyRoots, RejectedInputLeavesTheArraysAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> tooLong(MAXDEGREE + 2, 1.0);
  struct Case {
    const char* name;
    std::vector<double> coefficients;
    int degree;
    int wantDegree;
    logging::severity_level level;
    const char* message;
  };
  const Case cases[] = {
      {"degree above the limit", tooLong, MAXDEGREE + 1, -1, logging::error,
       "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."},
      {"leading zero", {0, 1, 2}, 2, 0, logging::warning,
       "Polynom root finding terminated. The leading coefficient is zero. No further action taken."},
      {"leading zero of degree 0", {0}, 0, 0, logging::warning,
       "Polynom root finding terminated. The leading coefficient is zero. No further action taken."},
      {"negative degree", {1, 2}, -3, -1, logging::error, "Polynom root finding terminated. The entered Degree -3"},
      // Without the check a NaN would run every shift to its limit before failing.
      {"NaN coefficient", {1, nan, 2, 3}, 3, 0, logging::error,
       "Polynom root finding terminated. A coefficient is not finite."},
      {"infinite constant term", {1, 2, -inf}, 2, 0, logging::error,
       "Polynom root finding terminated. A coefficient is not finite."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    std::vector<double> re(MAXDEGREE + 2, kUnset);
    std::vector<double> im(MAXDEGREE + 2, kUnset);
    int degree = c.degree;
    findPolyRoots(c.coefficients.data(), degree, re.data(), im.data());
    EXPECT_EQ(degree, c.wantDegree);
    EXPECT_EQ(log.count(c.level, c.message), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    for (std::size_t i = 0; i < re.size(); ++i) {
      EXPECT_EQ(re[i], kUnset) << "entry " << i;
      EXPECT_EQ(im[i], kUnset) << "entry " << i;
    }
  }
}

TEST(PolyRoots, MissingArraysAreRejectedNotWritten) {
  test::LogCapture log;
  const double coefficients[] = {1, -3, 2};
  double re[2] = {kUnset, kUnset};
  int degree = 2;
  findPolyRoots(coefficients, degree, re, nullptr);
  EXPECT_EQ(degree, -1);
  EXPECT_EQ(re[0], kUnset);
  degree = 2;
  findPolyRoots(nullptr, degree, re, re);
  EXPECT_EQ(degree, -1);
  EXPECT_EQ(log.count(logging::error, "Polynom root finding terminated. A coefficient or root array is missing."), 2u);
}

// Product of (z - r)(z - conj r) over the given upper roots.
std::vector<double> polynomialOfPairs(const std::vector<Complex>& upperRoots) {
  std::vector<double> c{1.0};
  for (const Complex& r : upperRoots) {
    const double q[3] = {1.0, -2.0 * r.real(), std::norm(r)};
    std::vector<double> next(c.size() + 2, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i)
      for (std::size_t k = 0; k < 3; ++k) next[i + k] += c[i] * q[k];
    c = next;
  }
  return c;
}

TEST(PolyRoots, DegreeOneHundredIsAccepted) {
  // 50 conjugate pairs, moduli rising from 1/sqrt(2) to sqrt(2), angles spread by the
  // golden angle: the roots are well conditioned, and their distinct moduli let the
  // smallest be deflated first, as the method expects.
  std::vector<Complex> upper;
  for (int k = 0; k < MAXDEGREE / 2; ++k)
    upper.push_back(std::polar(std::pow(2.0, k / 49.0 - 0.5), 0.05 + 0.97 * std::fmod(k * 2.39996, M_PI)));
  std::vector<Complex> want;
  for (const Complex& r : upper) {
    want.push_back(r);
    want.push_back(std::conj(r));
  }
  const Result r = solve(polynomialOfPairs(upper));
  ASSERT_EQ(r.degree, MAXDEGREE);
  expectSameMultiset(r.roots, want, 1e-9);
  expectConjugatePairsAdjacent(r.roots);
}

TEST(PolyRoots, ScalingByTinyOrHugeFactorsKeepsTheRoots) {
  struct Case {
    const char* name;
    std::vector<double> coefficients;
    std::vector<Complex> want;
  };
  const Case cases[] = {
      {"three real roots", {1, -6, 11, -6}, {{1, 0}, {2, 0}, {3, 0}}},
      // (z + 1)(z^2 + 2z + 5)(z - 0.5)(z^2 - z + 4.25)
      {"mixed", {1, 1.5, 7.25, 6.625, 19.375, 8.875, -10.625},
       {{-1, 0}, {-1, 2}, {-1, -2}, {0.5, 0}, {0.5, 2}, {0.5, -2}}},
  };
  for (const auto& c : cases) {
    const Result plain = solve(c.coefficients);
    ASSERT_EQ(plain.degree, static_cast<int>(c.want.size())) << c.name;
    expectSameMultiset(plain.roots, c.want, 1e-12);
    for (const double factor : {1e-200, 1e-300, 1e200, 1e300 / 32}) {
      SCOPED_TRACE(testing::Message() << c.name << " times " << factor);
      std::vector<double> scaled = c.coefficients;
      for (double& x : scaled) x *= factor;
      const Result r = solve(scaled);
      ASSERT_EQ(r.degree, plain.degree);
      expectSameMultiset(r.roots, plain.roots, 1e-12);
    }
  }
}

TEST(PolyRoots, RepeatedAndClusteredRootsAreAllFound) {
  struct Case {
    const char* name;
    std::vector<double> coefficients;
    std::vector<Complex> want;
    double tol;  // a root of multiplicity m is only determined to about eps^(1/m)
  };
  const Case cases[] = {
      {"triple real root", {1, -3, 3, -1}, {{1, 0}, {1, 0}, {1, 0}}, 1e-4},
      {"double complex pair", {1, 0, 2, 0, 1}, {{0, 1}, {0, 1}, {0, -1}, {0, -1}}, 1e-6},
      // (z - 1)(z - 1 - 2^-10)(z + 2)(z - 3), exact in binary
      {"close real pair", {1, -3.0009765625, -2.998046875, 11.0048828125, -6.005859375},
       {{1, 0}, {1.0009765625, 0}, {-2, 0}, {3, 0}}, 1e-9},
      {"zero constant among others", {1, -6, 11, -6, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1e-12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = solve(c.coefficients);
    ASSERT_EQ(r.degree, static_cast<int>(c.want.size()));
    expectSameMultiset(r.roots, c.want, c.tol);
  }
}

// Made with /usr/bin/python3 (numpy 1.24): roots drawn with numpy.random.default_rng(30),
// real or in conjugate pairs, moduli 0.3 to 3 and pairwise at least 0.15 apart;
// coefficients c = numpy.real(numpy.poly(roots)) * rng.uniform(0.5, 4), reference
// numpy.roots(c).
TEST(PolyRoots, AgreesWithNumpyRoots) {
  struct Case {
    std::vector<double> coefficients;
    std::vector<Complex> numpyRoots;
  };
  const Case cases[] = {
      {{3.536522989783963, -2.556730368759656, -10.101187195829873, 14.295592692152935},
       {{-1.9000274437777167, 0.0}, {1.3114888736332895, 0.6383404287922824}, {1.3114888736332895, -0.6383404287922824}}},
      {{3.658114116541125, 1.5529168914701434, 3.883111228358485, -0.16080401005711772, 1.2358939059077154},
       {{-0.3754515079219648, 0.9003178668064865},
        {-0.3754515079219648, -0.9003178668064865},
        {0.16319502247660672, 0.5730836506454796},
        {0.16319502247660672, -0.5730836506454796}}},
      {{2.0203969764937, -6.996016391673823, 2.213119698020866, 15.685632618233116, 27.19833700659157,
        -65.43875508935778, -85.35567131338428, -26.24185720623825},
       {{2.173857075571168, 1.574289176125125},
        {2.173857075571168, -1.574289176125125},
        {2.308080984854538, 0.0},
        {-1.0658267513791548, 1.1843935494528988},
        {-1.0658267513791548, -1.1843935494528988},
        {-0.5307238404881212, 0.16129881718606162},
        {-0.5307238404881212, -0.16129881718606162}}},
      {{1.5449420368250946, -6.429584046667718, -6.3545665187956475, 94.07250510435523, -123.1406447109691,
        -419.92663109963553, 1426.0907644143012, -808.7704018076405, -3929.927623595008, 10404.983122136604,
        -12207.486613680054, 7493.0706598655215, -2039.880776249962},
       {{-2.739004420075905, 0.0},
        {-2.5255937909496846, 1.0529522827699915},
        {-2.5255937909496846, -1.0529522827699915},
        {2.296951413120544, 1.8591462439900237},
        {2.296951413120544, -1.8591462439900237},
        {2.124910562665004, 0.0},
        {0.8480684689035347, 1.3422384939741985},
        {0.8480684689035347, -1.3422384939741985},
        {0.8882582785794291, 0.751017675614291},
        {0.8882582785794291, -0.751017675614291},
        {0.8802121616298249, 0.49246697128336686},
        {0.8802121616298249, -0.49246697128336686}}},
      {{1.5344472385675068, -20.899889184603452, 145.2836775438109, -654.6183317304375, 2009.0566763106106,
        -3984.230454917786, 3100.863685447165, 9621.976993842936, -42989.35168239477, 85276.39565202777,
        -76764.19360907712, -89995.74000345648, 521426.42335547775, -1238752.3836330352, 2114974.339763687,
        -2880535.5561734014, 3211699.5426110765, -2892506.9373279028, 2008080.9149523496, -966269.183109002,
        235056.23551316623},
       {{-2.037513408265246, 0.4638013924363268},   {-2.037513408265246, -0.4638013924363268},
        {0.7032869728902479, 2.7584195442333086},   {0.7032869728902479, -2.7584195442333086},
        {1.7516595909077188, 2.280874809597625},    {1.7516595909077188, -2.280874809597625},
        {2.996923655861906, 0.0},                   {2.4578016894565793, 0.0},
        {-0.46165940902463243, 1.2006944494715432}, {-0.46165940902463243, -1.2006944494715432},
        {0.800000540083936, 1.6176088355359208},    {0.800000540083936, -1.6176088355359208},
        {0.22123617972133247, 1.4031174554814938},  {0.22123617972133247, -1.4031174554814938},
        {0.6866160118611904, 1.3751966875253698},   {0.6866160118611904, -1.3751966875253698},
        {1.2736593764966728, 0.742971627471632},    {1.2736593764966728, -0.742971627471632},
        {1.345834427667011, 0.0},                   {0.9453363052218654, 0.0}}},
      {{1.5724697825067009, -24.197276599477785, 153.8395549993085, -469.44595644955353, 300.51153075182197,
        2894.557164141971, -10410.704672316451, 8228.677435551695, 41289.09996191213, -122679.06958289423,
        -69126.06776524716, 1279384.1399942392, -4060520.3868684084, 7220927.92594268, -6949774.753722909,
        -1777325.961184679, 22409763.236696124, -53670568.68571478, 85853736.99416423, -101356270.02814932,
        85939287.14147583, -42560453.415342346, -9348893.325207887, 48555548.172375455, -64026885.53156886,
        57223119.533263095, -38734580.46696687, 20714510.858784534, -8942630.038733987, 2844196.749146798,
        -462269.05452465604},
       {{-2.8857315326200395, 0.0},                 {-2.2930169788575014, 1.4389521844003577},
        {-2.2930169788575014, -1.4389521844003577}, {0.41329244468070236, 2.3593164294643914},
        {0.41329244468070236, -2.3593164294643914}, {-1.7407627210692247, 0.0},
        {2.771369768778862, 0.0},                   {-0.4138998925694931, 1.2709857206712072},
        {-0.4138998925694931, -1.2709857206712072}, {-0.9327619662437807, 0.0},
        {2.376982963769164, 0.0},                   {1.8659341109712322, 0.9795348087819246},
        {1.8659341109712322, -0.9795348087819246},  {1.9887804158851787, 0.5153337984753952},
        {1.9887804158851787, -0.5153337984753952},  {-0.10878322193699946, 0.8570527189121139},
        {-0.10878322193699946, -0.8570527189121139}, {-0.1428793723598794, 0.612265740698529},
        {-0.1428793723598794, -0.612265740698529},  {1.37960910916956, 0.9536041798089088},
        {1.37960910916956, -0.9536041798089088},    {0.6189500244775175, 0.9571102888944426},
        {0.6189500244775175, -0.9571102888944426},  {1.6409322902601544, 0.5313625361462906},
        {1.6409322902601544, -0.5313625361462906},  {1.361751060572756, 0.559917796710515},
        {1.361751060572756, -0.559917796710515},    {1.521477237725214, 0.0},
        {1.0434550180196014, 0.0},                  {0.6127022134760023, 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "degree " << c.numpyRoots.size());
    const Result r = solve(c.coefficients);
    ASSERT_EQ(r.degree, static_cast<int>(c.numpyRoots.size()));
    // The higher degrees are less well conditioned: numpy's own roots stray from the
    // drawn ones by up to 1e-12 (degree 20) and 1e-9 (degree 30).
    expectSameMultiset(r.roots, c.numpyRoots, r.degree < 20 ? 1e-11 : 1e-7);
    expectConjugatePairsAdjacent(r.roots);
  }
}

TEST(PolyRoots, NoHeapAllocation) {
#if POLYROOTS_TEST_COUNTS_HEAP
  std::vector<double> coefficients(MAXDEGREE + 1, 0.0);
  coefficients.front() = 1.0;
  coefficients.back() = -1.0;
  std::vector<double> re(MAXDEGREE), im(MAXDEGREE);
  int degree = MAXDEGREE;
  t_heapAllocations = 0;
  t_countHeap = true;
  findPolyRoots(coefficients.data(), degree, re.data(), im.data());
  t_countHeap = false;
  EXPECT_EQ(degree, MAXDEGREE);
  EXPECT_EQ(t_heapAllocations, 0u);
  // The counter itself works: a vector of the test allocates once.
  t_countHeap = true;
  std::vector<double> probe(3);
  t_countHeap = false;
  EXPECT_EQ(t_heapAllocations, 1u);
#else
  GTEST_SKIP() << "the sanitizer's allocator is not replaced";
#endif
}

}  // namespace quelmar::control::polyroots_test
