#pragma once
// An allocator over FFTW's aligned allocation, so the planner may choose its vectorised
// kernels for the buffers; the FFTW calls stay in the source file.
#include <cstddef>
#include <limits>
#include <new>

namespace quelmar {

/// FFTW's aligned allocation of bytes; throws std::bad_alloc when it fails.
void* fftwAllocateBytes(std::size_t bytes);
/// Releases what fftwAllocateBytes returned; null is allowed.
void fftwFreeBytes(void* memory) noexcept;

template <class T>
struct FFTWAllocator {
  using value_type = T;

  FFTWAllocator() noexcept = default;
  template <class U>
  explicit FFTWAllocator(const FFTWAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(fftwAllocateBytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { fftwFreeBytes(p); }
};

template <class T, class U>
bool operator==(const FFTWAllocator<T>&, const FFTWAllocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const FFTWAllocator<T>&, const FFTWAllocator<U>&) noexcept {
  return false;
}

}  // namespace quelmar
