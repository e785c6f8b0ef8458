// Plan holders on several threads at once, as the modules use them: each thread
// re-plans its own holders through a cycle of lengths and transforms, in both
// precisions, while others transform with fixed plans. Every result is compared with
// the naive transform computed beforehand; the sanitizer passes watch the rest.
#include "FFTWBase.h"
#include "FFTWFBase.h"

#include "FFTTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <map>
#include <thread>
#include <vector>

namespace quelmar {
namespace {

const std::size_t kThreadLengths[] = {16, 30, 64, 100, 128, 250, 256};
constexpr int kThreadRounds = 40;

struct ThreadReferences {
  std::map<std::size_t, std::vector<std::complex<double>>> real;     // bins 0 … n/2
  std::map<std::size_t, std::vector<std::complex<double>>> complex;  // all n bins
};

ThreadReferences makeThreadReferences() {
  ThreadReferences refs;
  for (std::size_t n : kThreadLengths) {
    const std::vector<double> x = test::realFFTInput(n);
    std::vector<std::complex<double>> realBins = test::naiveDFT(std::vector<std::complex<double>>(x.begin(), x.end()));
    realBins.resize(n / 2 + 1);
    refs.real[n] = realBins;
    refs.complex[n] = test::naiveDFT(test::complexFFTInput(n));
  }
  return refs;
}

// One transform of length n on each holder, which plans when n is new to it. Returns
// how many results were off.
int transformOnce(std::size_t n, const ThreadReferences& refs, FFTWRealToComplex& real,
                  FFTWComplexToComplex& complex, FFTWFRealToComplex& single) {
  int wrong = 0;
  const std::vector<double> x = test::realFFTInput(n);
  real.setSize(n);
  std::copy(x.begin(), x.end(), real.in.begin());
  real.execute();
  if (!(test::relativeDeviation(real.out.data(), refs.real.at(n)) <= 1e-12)) ++wrong;

  const std::vector<std::complex<double>> z = test::complexFFTInput(n);
  complex.setSize(n);
  std::copy(z.begin(), z.end(), complex.in.begin());
  complex.execute();
  if (!(test::relativeDeviation(complex.out.data(), refs.complex.at(n)) <= 1e-12)) ++wrong;

  single.setSize(n);
  for (std::size_t j = 0; j < n; ++j) single.in[j] = static_cast<float>(x[j]);
  single.execute();
  if (!(test::relativeDeviation(single.out.data(), refs.real.at(n)) <= 1e-5)) ++wrong;
  return wrong;
}

TEST(FFTPlanThreads, PlanningAndTransformingAtOnce) {
  const ThreadReferences refs = makeThreadReferences();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Re-planners: a new length, so destroy and plan, before every transform; each starts
  // at another point of the cycle so that they plan different lengths at once.
  constexpr std::size_t kLengthCount = sizeof(kThreadLengths) / sizeof(kThreadLengths[0]);
  for (std::size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      FFTWRealToComplex real;
      FFTWComplexToComplex complex;
      FFTWFRealToComplex single;
      for (int round = 0; round < kThreadRounds; ++round) {
        for (std::size_t i = 0; i < kLengthCount; ++i) {
          wrong += transformOnce(kThreadLengths[(i + 2 * t) % kLengthCount], refs, real, complex, single);
        }
      }
    });
  }
  // Steady transformers: one length, planned once, executed while the others plan.
  for (std::size_t n : {std::size_t{256}, std::size_t{100}}) {
    threads.emplace_back([&, n] {
      FFTWRealToComplex real;
      FFTWComplexToComplex complex;
      FFTWFRealToComplex single;
      for (int round = 0; round < kThreadRounds * 4; ++round) wrong += transformOnce(n, refs, real, complex, single);
    });
  }
  // Holders made and destroyed in a loop: destruction takes the planner mutexes too.
  threads.emplace_back([&] {
    for (int round = 0; round < kThreadRounds * 4; ++round) {
      FFTWRealToComplex real;
      FFTWComplexToComplex complex;
      FFTWFRealToComplex single;
      wrong += transformOnce(kThreadLengths[round % kLengthCount], refs, real, complex, single);
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quelmar
