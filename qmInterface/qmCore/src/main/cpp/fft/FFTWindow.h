#pragma once
// FFT windows: the weights a spectrum calculator multiplies into its time record, with
// the two constants that calibrate amplitudes and noise densities.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quelmar {

/// The window kinds; 4 to 15 and above 18 are none.
enum FFT_WINDOW_enum : int32_t {
  FFT_WINDOW_RECTANGULAR = 0,
  FFT_WINDOW_HANN = 1,
  FFT_WINDOW_HAMMING = 2,
  FFT_WINDOW_BLACKMAN_HARRIS_4 = 3,
  FFT_WINDOW_EXPONENTIAL = 16,
  FFT_WINDOW_COSINE = 17,
  FFT_WINDOW_COSINE_SQUARE = 18,
};

/// One window of N points, immutable after construction, so it may be shared between
/// threads. The weights are symmetric: the last point uses the full argument.
class FFTWindow {
 public:
  explicit FFTWindow(std::size_t size) noexcept;
  FFTWindow(const FFTWindow&) = delete;
  FFTWindow& operator=(const FFTWindow&) = delete;
  virtual ~FFTWindow();

  /// The weight of point j; j must be below size() (a table read, unchecked).
  virtual double value(std::size_t j) const = 0;
  /// The mean of the window: a constant of the kind, in the limit of large N.
  virtual double coherentGain() const = 0;
  /// The normalised equivalent noise bandwidth in bins: a constant of the kind.
  virtual double nenbw() const = 0;
  virtual FFT_WINDOW_enum type() const = 0;

  /// N, the number of points.
  std::size_t size() const noexcept { return m_size; }
  /// N - 1, the divisor of the weights' arguments.
  double span() const noexcept { return m_span; }

 private:
  std::size_t m_size;
  double m_span;
};

/// A new window of the kind and size, its table computed. Throws QMAPIException
/// "Unknown FFT window function." for a value that is no kind, and the allocator's
/// exceptions for a table that cannot be allocated.
std::unique_ptr<FFTWindow> createFFTWindow(FFT_WINDOW_enum kind, std::size_t size);

}  // namespace quelmar
