/*
 * Checks that an FFT length fits FFTW's int before any plan is changed.
 */
#include "FFTWReplan.h"

#include "QMException.h"

#include <limits>
#include <string>

namespace quelmar {

void checkFFTLength(std::size_t n) {
  // On a 32-bit int, a length of 2147483648 is rejected.
  constexpr std::size_t kLimit = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (n > kLimit) {
    QM_THROW(QMException("FFT length " + std::to_string(n) + " > limit " + std::to_string(kLimit)));
  }
}

}  // namespace quelmar
