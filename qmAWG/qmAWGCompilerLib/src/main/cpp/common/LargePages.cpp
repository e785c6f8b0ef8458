/*
 * Forwards the compiler's large-page advice to adviseHugePages. It also defines a memory resource
 * that takes each block from the standard new/delete resource, advises it, and gives it back there
 * when the block is released.
 */
#include "LargePages.h"

#include "HugePageAdvice.h"

namespace quelmar {

// The compiler's ranges take the advice every large buffer of the project takes.
void adviseLargePages(const void* begin, std::size_t bytes) { adviseHugePages(begin, bytes); }

void* LargePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
  adviseLargePages(block, bytes);
  return block;
}

void LargePageResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

bool LargePageResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
  // Any two LargePageResource objects compare equal, since all of them forward to the same
  // underlying resource.
  return dynamic_cast<const LargePageResource*>(&other) != nullptr;
}

LargePageResource* largePageResource() {
  static LargePageResource resource;
  return &resource;
}

}  // namespace quelmar
