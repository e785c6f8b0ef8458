// The per-caller window cache: hits share the window, misses append, and the oldest
// entry goes first once more than ten were made, however often it was used.
#include "FFTWindowCache.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace quelmar {
namespace {

TEST(FFTWindowCache, HitReturnsTheSameWindow) {
  FFTWindowCache cache;
  const auto first = getCachedFFTWindow(cache, FFT_WINDOW_HANN, 64);
  const auto second = getCachedFFTWindow(cache, FFT_WINDOW_HANN, 64);
  EXPECT_EQ(first.get(), second.get());
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].kind, FFT_WINDOW_HANN);
  EXPECT_EQ(cache[0].size, 64u);
  EXPECT_EQ(cache[0].window.get(), first.get());
}

TEST(FFTWindowCache, KindAndSizeBothKeyTheEntry) {
  FFTWindowCache cache;
  const auto hann64 = getCachedFFTWindow(cache, FFT_WINDOW_HANN, 64);
  const auto hann65 = getCachedFFTWindow(cache, FFT_WINDOW_HANN, 65);
  const auto hamming64 = getCachedFFTWindow(cache, FFT_WINDOW_HAMMING, 64);
  EXPECT_NE(hann64.get(), hann65.get());
  EXPECT_NE(hann64.get(), hamming64.get());
  EXPECT_EQ(hamming64->type(), FFT_WINDOW_HAMMING);
  EXPECT_EQ(hann65->size(), 65u);
  EXPECT_EQ(cache.size(), 3u);
}

TEST(FFTWindowCache, OldestGoesFirstAfterTen) {
  FFTWindowCache cache;
  const auto first = getCachedFFTWindow(cache, FFT_WINDOW_BLACKMAN_HARRIS_4, 100);
  // Ten further misses, the first window used between each: use does not keep it.
  for (std::size_t size = 1; size <= 10; ++size) {
    getCachedFFTWindow(cache, FFT_WINDOW_HANN, size);
    if (size < 10) {
      EXPECT_EQ(getCachedFFTWindow(cache, FFT_WINDOW_BLACKMAN_HARRIS_4, 100).get(), first.get());
    }
  }
  ASSERT_EQ(cache.size(), 10u);
  for (std::size_t i = 0; i < cache.size(); ++i) {
    EXPECT_EQ(cache[i].kind, FFT_WINDOW_HANN);
    EXPECT_EQ(cache[i].size, i + 1);
  }
  // Evicted: a new object, while the caller's old one lives on.
  const auto again = getCachedFFTWindow(cache, FFT_WINDOW_BLACKMAN_HARRIS_4, 100);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(first->value(50), again->value(50));
  EXPECT_EQ(cache.back().window.get(), again.get());
  EXPECT_EQ(cache.front().size, 2u);
}

TEST(FFTWindowCache, NeverMoreThanTenEntries) {
  FFTWindowCache cache;
  for (std::size_t size = 1; size <= 25; ++size) {
    getCachedFFTWindow(cache, size % 2 ? FFT_WINDOW_COSINE : FFT_WINDOW_EXPONENTIAL, size);
    EXPECT_EQ(cache.size(), std::min<std::size_t>(size, 10));
  }
}

TEST(FFTWindowCache, UnknownKindLeavesCacheUnchanged) {
  FFTWindowCache cache;
  getCachedFFTWindow(cache, FFT_WINDOW_HANN, 8);
  test::expectThrowWith<QMAPIException>(
      [&] { getCachedFFTWindow(cache, static_cast<FFT_WINDOW_enum>(4), 8); }, "Unknown FFT window function.");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].kind, FFT_WINDOW_HANN);
}

}  // namespace
}  // namespace quelmar
