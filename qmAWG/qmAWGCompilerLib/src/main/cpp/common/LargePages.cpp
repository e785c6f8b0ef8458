#include "LargePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quelmar {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
/// Below this a range holds a large page or two at most: advising it would split the
/// allocator's mapping for next to no faults saved.
constexpr std::size_t kAdvisedBytes = std::size_t{4} << 20;

}  // namespace

void adviseLargePages(const void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!begin || bytes < kAdvisedBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  if (last <= first) return;
  // Only advice: where the system refuses it, the pages stay small and nothing else changes.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void* LargePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
  adviseLargePages(block, bytes);
  return block;
}

void LargePageResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

bool LargePageResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  return dynamic_cast<const LargePageResource*>(&other) != nullptr;
}

LargePageResource* largePageResource() {
  static LargePageResource resource;
  return &resource;
}

}  // namespace quelmar
