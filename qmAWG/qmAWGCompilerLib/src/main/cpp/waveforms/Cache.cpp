#include "Cache.h"

#include <algorithm>
#include <limits>

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {

namespace cache_detail {

// Sizes and positions are added and rounded in 64 bits so that nothing wraps; a result
// that no longer fits a 32-bit field is refused instead of truncated.
constexpr uint64_t kMaxField = std::numeric_limits<uint32_t>::max();

uint64_t endOf(const CachePointer& pointer) { return uint64_t{pointer.position} + pointer.length; }

// size raised to the block alignment: the granularity, doubled for a split block so that
// both halves stay aligned. A granularity of 0 means no alignment rather than a division by
// zero, but a split block still gets two equal halves.
uint64_t alignedSize(uint32_t size, uint32_t granularity, bool split) {
  const uint64_t step = std::max<uint64_t>(granularity, 1) * (split ? 2 : 1);
  return (uint64_t{size} + step - 1) / step * step;
}

bool sameBlock(const CachePointer& a, const CachePointer& b) {
  return a.position == b.position && a.length == b.length;
}

bool sameContent(const CachePointer& a, const CachePointer& b) {
  return sameBlock(a, b) && a.waveform && b.waveform && a.waveform->name == b.waveform->name;
}

// Only a free block may be overwritten. A pinned waveform's block stays occupied whatever
// its state (even once played and freed): the pin exists to keep the waveform where its later
// plays expect it, so no new block may be placed over it.
bool occupied(const CachePointer& pointer) {
  return pointer.state != CachePointer::State::Free || (pointer.waveform && pointer.waveform->pinned);
}

}  // namespace cache_detail

Cache::Cache(uint32_t memorySize, uint32_t granularity, bool fixedPlacement)
    : m_memorySize(memorySize), m_granularity(granularity), m_fixedPlacement(fixedPlacement) {}

Cache::Pointer::Ptr_t Cache::allocate(const std::shared_ptr<Waveform>& waveform, uint32_t size, uint32_t divisor,
                                      bool whole) {
  // A divisor of 0 or a memory that cannot be halved leaves nothing to divide by.
  if (divisor == 0 || m_memorySize < 2) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));
  uint64_t used = 0;
  for (const auto& entry : m_pointers) {
    if (cache_detail::occupied(*entry)) used += entry->length;
  }
  const uint64_t freeBytes = used < m_memorySize ? m_memorySize - used : 0;
  const uint64_t share = freeBytes / divisor;
  if (share > size || whole) return allocateBlock(waveform, size, false);

  // Less free memory than the divisor: no piece size can be computed.
  if (share == 0) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));
  const uint64_t pieces = std::max<uint64_t>(size / share + 1, size / (m_memorySize / 2));
  // Check the halves before anything is recorded: a half of 0 bytes leaves the piece
  // count undefined, and a count beyond 32 bits would wrap.
  const uint64_t pieceBytes = size / pieces;
  const uint64_t half = cache_detail::alignedSize(static_cast<uint32_t>(pieceBytes), m_granularity, true) / 2;
  if (half == 0 || size / half + 1 > cache_detail::kMaxField) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));

  auto block = allocateBlock(waveform, static_cast<uint32_t>(pieceBytes), true);
  // position + half lies inside the block, which lies inside the memory, so it fits 32 bits.
  block->toggleMask = ~(block->position ^ (block->position + static_cast<uint32_t>(half)));
  block->pieceCount = static_cast<uint32_t>(size / half + 1);
  return block;
}

Cache::Pointer::Ptr_t Cache::allocateBlock(const std::shared_ptr<Waveform>& waveform, uint32_t size, bool split) {
  const uint64_t rounded = cache_detail::alignedSize(size, m_granularity, split);
  if (rounded > cache_detail::kMaxField) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));
  auto pointer = getBestPosition(static_cast<uint32_t>(rounded), false);
  pointer->state = Pointer::State::InUse;
  pointer->waveform = waveform;
  // With fixed placement every block lies at 0, so recording one would evict the others.
  if (!m_fixedPlacement) insert(pointer);
  return pointer;
}

Cache::Pointer::Ptr_t Cache::getBestPosition(uint32_t size, bool bestFit) {
  auto pointer = std::make_shared<Pointer>();
  pointer->length = size;
  if (m_fixedPlacement) return pointer;
  if (m_pointers.empty()) {
    // A block larger than the whole memory has no position, not even in an empty cache.
    if (size > m_memorySize) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));
    m_pointers.push_back(pointer);
    return pointer;
  }
  if (!bestFit) {
    const uint64_t end = cache_detail::endOf(*m_pointers.back());
    if (end + size <= m_memorySize) {
      pointer->position = static_cast<uint32_t>(end);
      return pointer;
    }
  }

  uint64_t end = 0;
  uint64_t best = m_memorySize;
  uint64_t bestGap = m_memorySize;
  bool exact = false;
  for (const auto& entry : m_pointers) {
    if (!cache_detail::occupied(*entry)) continue;
    // Counted blocks never overlap, but a zero-length block may start inside the block
    // before it: that is no gap, and it must not pull end back over the block in use.
    if (entry->position >= end) {
      const uint64_t gap = entry->position - end;
      if (gap == size) {
        exact = true;
        break;
      }
      if (gap > size && gap < bestGap) {
        best = end;
        bestGap = gap;
      }
    }
    end = std::max(end, cache_detail::endOf(*entry));
  }
  const uint64_t found = exact ? end : best;
  if (found != m_memorySize) {
    pointer->position = static_cast<uint32_t>(found);
    return pointer;
  }

  // No gap: try behind the last block that is kept.
  uint64_t lastEnd = 0;
  for (const auto& entry : m_pointers) {
    if (cache_detail::occupied(*entry)) lastEnd = std::max(lastEnd, cache_detail::endOf(*entry));
  }
  if (lastEnd + size > m_memorySize) QM_THROW(CacheException(ErrorMessages::format(msg::kCacheMemoryFull)));
  pointer->position = static_cast<uint32_t>(lastEnd);
  return pointer;
}

void Cache::insert(const Pointer::Ptr_t& pointer) {
  const uint64_t start = pointer->position;
  const uint64_t end = cache_detail::endOf(*pointer);
  // Half-open ranges: a block starting before the new one overlaps when it ends beyond the
  // new start, one starting at or after it when the new block ends beyond its start. The
  // pointer itself goes too (an empty cache records it at once), so that a block of 0 bytes,
  // which overlaps nothing, is not recorded twice.
  m_pointers.erase(std::remove_if(m_pointers.begin(), m_pointers.end(),
                                  [&](const Pointer::Ptr_t& entry) {
                                    if (entry == pointer) return true;
                                    return entry->position < start ? cache_detail::endOf(*entry) > start
                                                                   : end > entry->position;
                                  }),
                   m_pointers.end());
  const auto at =
      std::upper_bound(m_pointers.begin(), m_pointers.end(), pointer->position,
                       [](uint32_t position, const Pointer::Ptr_t& entry) { return position < entry->position; });
  m_pointers.insert(at, pointer);
}

bool Cache::contains(const Pointer::Ptr_t& pointer) const {
  if (!pointer) return false;
  return std::any_of(m_pointers.begin(), m_pointers.end(),
                     [&](const Pointer::Ptr_t& entry) { return cache_detail::sameContent(*entry, *pointer); });
}

void Cache::reuse(const Pointer::Ptr_t& pointer) {
  if (!pointer) return;
  const auto found = std::find_if(m_pointers.begin(), m_pointers.end(), [&](const Pointer::Ptr_t& entry) {
    return cache_detail::sameContent(*entry, *pointer);
  });
  if (found != m_pointers.end()) (*found)->state = Pointer::State::InUse;
}

void Cache::play(const Pointer::Ptr_t& pointer, int mode) {
  if (!pointer) QM_THROW(CacheException(ErrorMessages::format(msg::kTriedPlayNULLPointer)));
  for (const auto& entry : m_pointers) {
    if (entry->state == Pointer::State::Playing) {
      entry->state = Pointer::State::InUse;
      break;
    }
    if (entry->state == Pointer::State::PlayingThenFree) {
      entry->state = Pointer::State::Free;
      break;
    }
  }
  const auto found = std::find_if(m_pointers.begin(), m_pointers.end(), [&](const Pointer::Ptr_t& entry) {
    return cache_detail::sameBlock(*entry, *pointer);
  });
  if (found != m_pointers.end())
    (*found)->state = mode == 3 ? Pointer::State::PlayingThenFree : Pointer::State::Playing;
}

}  // namespace quelmar
