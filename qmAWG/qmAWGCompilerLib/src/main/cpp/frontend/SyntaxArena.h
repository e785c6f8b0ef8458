#pragma once
// The nodes of one parse in a few large blocks instead of one allocation each. A long
// program's tree was hundreds of thousands of small allocations spread over the heap, and
// the allocator's upkeep of them (merging freed neighbours, first while the parser's
// temporaries came and went, then node by node as the tree was released) cost more per line
// the longer the program.
#include <cstddef>
#include <memory>
#include <memory_resource>

#include "Expression.h"
#include "LargePages.h"

namespace quelmar {

/// Blocks that only grow: a node's memory comes back when the last node of the parse is
/// gone, with the arena. Nodes may outlive the parse (a function's body is kept by its
/// scope), so every node holds the arena through its allocator. Only the parse allocates;
/// releasing a node touches nothing shared, so nodes may be dropped on any thread.
class SyntaxArena : public std::enable_shared_from_this<SyntaxArena> {
 public:
  SyntaxArena() = default;
  SyntaxArena(const SyntaxArena&) = delete;
  SyntaxArena& operator=(const SyntaxArena&) = delete;

  void* allocate(std::size_t bytes, std::size_t alignment) { return m_blocks.allocate(bytes, alignment); }

 private:
  // The blocks of a long program's tree grow to megabytes each.
  std::pmr::monotonic_buffer_resource m_blocks{largePageResource()};
};

/// The allocator a node and its reference count are made with in one piece.
template <class T>
class SyntaxArenaAllocator {
 public:
  using value_type = T;

  explicit SyntaxArenaAllocator(std::shared_ptr<SyntaxArena> arena) : m_arena(std::move(arena)) {}
  template <class U>
  SyntaxArenaAllocator(const SyntaxArenaAllocator<U>& other) : m_arena(other.arena()) {}  // NOLINT: rebinding

  T* allocate(std::size_t count) { return static_cast<T*>(m_arena->allocate(count * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept {}

  const std::shared_ptr<SyntaxArena>& arena() const { return m_arena; }

  template <class U>
  bool operator==(const SyntaxArenaAllocator<U>& other) const {
    return m_arena == other.arena();
  }
  template <class U>
  bool operator!=(const SyntaxArenaAllocator<U>& other) const {
    return m_arena != other.arena();
  }

 private:
  std::shared_ptr<SyntaxArena> m_arena;
};

}  // namespace quelmar
