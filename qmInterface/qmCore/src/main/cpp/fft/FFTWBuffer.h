#pragma once
// The input or output buffer of an FFT plan holder. A plan is made on the buffer's
// storage, so callers may fill and read it but never resize it: only the holder does,
// when it re-plans.
#include <cstddef>
#include <memory>
#include <vector>

namespace quelmar {

class FFTWRealToComplex;
class FFTWComplexToComplex;
class FFTWFRealToComplex;

template <class T, class Allocator = std::allocator<T>>
class FFTWBuffer {
 public:
  T& operator[](std::size_t i) noexcept { return m_elements[i]; }
  const T& operator[](std::size_t i) const noexcept { return m_elements[i]; }
  T* data() noexcept { return m_elements.data(); }
  const T* data() const noexcept { return m_elements.data(); }
  std::size_t size() const noexcept { return m_elements.size(); }
  bool empty() const noexcept { return m_elements.empty(); }
  T* begin() noexcept { return m_elements.data(); }
  T* end() noexcept { return m_elements.data() + m_elements.size(); }
  const T* begin() const noexcept { return m_elements.data(); }
  const T* end() const noexcept { return m_elements.data() + m_elements.size(); }

 private:
  friend class FFTWRealToComplex;
  friend class FFTWComplexToComplex;
  friend class FFTWFRealToComplex;

  // Growing keeps the old elements and appends zeros; shrinking drops the tail.
  void resize(std::size_t n) { m_elements.resize(n); }

  std::vector<T, Allocator> m_elements;
};

}  // namespace quelmar
