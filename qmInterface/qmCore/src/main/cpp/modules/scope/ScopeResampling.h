#pragma once
// Resampling of one scope channel onto a grid moved by a fraction of a sample, so that
// recordings of a slower scope clock stay aligned to a finer trigger time: a walk over
// the intervals of the samples (unit spacing) that interpolates linearly or with the
// monotone cubic (PCHIP) of Fritsch and Carlson, extrapolating at both ends.
#include <cmath>
#include <cstddef>

namespace quelmar {
namespace impl {

/// Resampling modes ("averager/resamplingmode").
constexpr unsigned kScopeResampleLinear = 0;
constexpr unsigned kScopeResamplePchip = 1;

/// The interval walk: output i lies at position i + f of the h >= 2 samples. Interval
/// and position advance as the outputs do; past the last sample the last interval is
/// extended, before the first sample the first.
class ScopeResamplingWalk {
 public:
  ScopeResamplingWalk(std::size_t h, float f) : m_t(f), m_ahead(f > 0), m_last(h > 2 ? h - 2 : 0) {}
  std::size_t interval() const { return m_interval; }
  float position() const { return m_t; }
  void advance() {
    if (m_ahead) {
      if (m_interval + 1 > m_last) {
        m_t += 1.0f;
        m_interval = m_last;
      } else {
        ++m_interval;
      }
    } else {
      m_t += 1.0f;
      m_ahead = m_t > 0;
    }
  }

 private:
  std::size_t m_interval = 0;
  float m_t;
  bool m_ahead;
  std::size_t m_last;
};

/// PCHIP slope at sample j of the h >= 3 samples x (unit spacing), in float.
template <class X>
float pchipSlope(const X* x, std::size_t h, std::size_t j) {
  auto secant = [x](std::size_t i) { return static_cast<float>(x[i + 1]) - static_cast<float>(x[i]); };
  auto sign = [](float v) { return (v > 0) - (v < 0); };
  auto edge = [&sign](float near, float far) {
    const float e = (3.0f * near - far) / 2.0f;
    if (sign(e) != sign(near)) return 0.0f;
    if (sign(near) != sign(far) && std::abs(e) > std::abs(3.0f * near)) return 3.0f * near;
    return e;
  };
  if (j == 0) return edge(secant(0), secant(1));
  if (j == h - 1) return edge(secant(h - 2), secant(h - 3));
  const float left = secant(j - 1);
  const float right = secant(j);
  if (left == 0 || right == 0 || sign(left) != sign(right)) return 0.0f;
  return 2.0f / (1.0f / left + 1.0f / right);
}

/// Calls out(i, v) for i = 0 ... count - 1 with the interpolant of the h samples x at
/// position i + f: mode kScopeResampleLinear or kScopeResamplePchip (which needs three
/// samples; two are interpolated linearly). h must be at least 2.
template <class X, class Out>
void resampleScopeChannel(const X* x, std::size_t h, float f, unsigned mode, std::size_t count, Out&& out) {
  const bool pchip = mode == kScopeResamplePchip && h >= 3;
  ScopeResamplingWalk walk(h, f);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t b = walk.interval();
    const float t = walk.position();
    const float xb = static_cast<float>(x[b]);
    const float delta = static_cast<float>(x[b + 1]) - xb;
    if (pchip) {
      const float m0 = pchipSlope(x, h, b);
      const float m1 = pchipSlope(x, h, b + 1);
      out(i, xb + m0 * t + (3.0f * delta - 2.0f * m0 - m1) * t * t + (m0 + m1 - 2.0f * delta) * t * t * t);
    } else {
      out(i, xb + delta * t);
    }
    walk.advance();
  }
}

}  // namespace impl
}  // namespace quelmar
