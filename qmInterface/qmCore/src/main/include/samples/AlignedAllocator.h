#pragma once
// A standard allocator whose storage is aligned to Alignment bytes, for sample
// buffers that vector code reads.
#include <cstddef>
#include <new>

namespace quelmar {

template <class T, std::size_t Alignment = 16>
class AlignedAllocator {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() noexcept = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>& /*other*/) noexcept {}

  /// Throws std::bad_alloc when the storage cannot be had.
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
  }
  void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p, std::align_val_t(Alignment)); }

  template <class U>
  bool operator==(const AlignedAllocator<U, Alignment>& /*other*/) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const AlignedAllocator<U, Alignment>& /*other*/) const noexcept {
    return false;
  }
};

}  // namespace quelmar
