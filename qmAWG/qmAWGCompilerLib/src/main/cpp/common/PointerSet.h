#pragma once
// A set of object addresses in one flat table, for the walks over a long program's
// play/load nodes: a node-based hash set allocated and freed one block per element, and on
// a program of many thousands of nodes its look-ups and its release missed the caches.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

/// Addresses of T, by open addressing with linear probing; at most half full.
template <typename T>
class PointerSet {
 public:
  /// True when p was not in the set yet. A null pointer addresses nothing and is never
  /// in the set.
  bool insert(const T* p) {
    if (!p) return false;
    if (2 * (m_count + 1) > m_slots.size()) grow();
    const T*& slot = m_slots[slotOf(p)];
    if (slot) return false;
    slot = p;
    ++m_count;
    return true;
  }
  bool contains(const T* p) const { return p && !m_slots.empty() && m_slots[slotOf(p)] != nullptr; }
  std::size_t size() const { return m_count; }

 private:
  /// The slot that holds p, or the free slot where it goes.
  std::size_t slotOf(const T* p) const {
    const std::size_t mask = m_slots.size() - 1;
    // Fibonacci hashing: the low bits of an address are alike for every object.
    std::size_t slot =
        static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * UINT64_C(0x9E3779B97F4A7C15)) >> m_shift) &
        mask;
    while (m_slots[slot] && m_slots[slot] != p) slot = (slot + 1) & mask;
    return slot;
  }

  void grow() {
    std::vector<const T*> old(m_slots.empty() ? 16 : 2 * m_slots.size(), nullptr);
    old.swap(m_slots);
    m_shift = 64;
    for (std::size_t size = m_slots.size(); size > 1; size /= 2) --m_shift;
    for (const T* p : old)
      if (p) m_slots[slotOf(p)] = p;
  }

  std::vector<const T*> m_slots;
  std::size_t m_count = 0;
  /// 64 less the number of bits of a slot index.
  unsigned m_shift = 64;
};

}  // namespace quelmar
