/*
 * Builds the window base and the factory that turns a window kind into its class.
 */
#include "FFTWindow.h"

#include "FFTWindowKinds.h"
#include "QMClientException.h"

#include <boost/current_function.hpp>

namespace quelmar {

// span is size − 1, so a window of 8 points divides its arguments by 7.
FFTWindow::FFTWindow(std::size_t size) noexcept : m_size(size), m_span(static_cast<double>(size - 1)) {}

FFTWindow::~FFTWindow() = default;

std::unique_ptr<FFTWindow> createFFTWindow(FFT_WINDOW_enum kind, std::size_t size) {
  // Each named kind returns here. An integer cast to the enum outside them leaves the switch and
  // reaches the throw.
  switch (kind) {
    case FFT_WINDOW_RECTANGULAR: return std::make_unique<RectangularWindow>(size);
    case FFT_WINDOW_HANN: return std::make_unique<HannWindow>(size);
    case FFT_WINDOW_HAMMING: return std::make_unique<HammingWindow>(size);
    case FFT_WINDOW_BLACKMAN_HARRIS_4: return std::make_unique<BlackmanHarrisWindow>(size);
    case FFT_WINDOW_EXPONENTIAL: return std::make_unique<ExponentialWindow>(size);
    case FFT_WINDOW_COSINE: return std::make_unique<CosineWindow>(size);
    case FFT_WINDOW_COSINE_SQUARE: return std::make_unique<CosineSquareWindow>(size);
  }
  throwApiException(QMAPIException("Unknown FFT window function."), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

}  // namespace quelmar
