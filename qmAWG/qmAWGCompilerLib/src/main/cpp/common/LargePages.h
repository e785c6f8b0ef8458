#pragma once
// A long program's big lists (the instruction list, the syntax tree's blocks, the records
// handed back) are tens of megabytes written front to back into fresh memory. In pages of
// 4 KB each of them took a page fault of its own, and the faults were most of what made a
// line of a long program dearer than a line of a short one.
#include <cstddef>
#include <memory_resource>
#include <vector>

namespace quelmar {

/// Asks the system to back the large pages that fit whole into [begin, begin + bytes) with
/// large pages when they are first written. Ranges of a few megabytes or less are left
/// alone, as is everything where the system has no such advice. Contents stay as they are.
void adviseLargePages(const void* begin, std::size_t bytes);

/// The same for all the storage list holds, its spare capacity included.
template <typename T>
void adviseLargePages(const std::vector<T>& list) {
  adviseLargePages(list.data(), list.capacity() * sizeof(T));
}

/// Room for count entries in list; storage it has to take anew is advised as above.
template <typename T>
void reserveLarge(std::vector<T>& list, std::size_t count) {
  if (list.capacity() >= count) return;
  list.reserve(count);
  adviseLargePages(list);
}

/// Room for one more entry in list, which grows twice over when full, as push_back grows it.
template <typename T>
void roomForOne(std::vector<T>& list) {
  if (list.size() < list.capacity()) return;
  reserveLarge(list, list.empty() ? std::size_t{1} : 2 * list.size());
}

/// Blocks from the default resource, the big ones advised as above: for pools that only
/// grow, such as a parse's arena.
class LargePageResource : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
};

/// The one LargePageResource; it holds nothing, so every thread may use it.
LargePageResource* largePageResource();

}  // namespace quelmar
