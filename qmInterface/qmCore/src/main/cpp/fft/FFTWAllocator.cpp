/*
 * Passes FFTWAllocator's requests to fftw_malloc and fftw_free.
 */
#include "FFTWAllocator.h"

#include <fftw3.h>

namespace quelmar {

void* fftwAllocateBytes(std::size_t bytes) {
  void* memory = fftw_malloc(bytes);
  // Null for zero bytes is not a failure.
  if (memory == nullptr && bytes != 0) throw std::bad_alloc();
  return memory;
}

void fftwFreeBytes(void* memory) noexcept { fftw_free(memory); }

}  // namespace quelmar
