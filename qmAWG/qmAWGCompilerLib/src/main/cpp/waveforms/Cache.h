#pragma once
// The bookkeeping of the instrument's waveform cache memory during one compilation:
// where each loaded waveform lies and which block is being played. It never touches samples.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MessageException.h"

namespace quelmar {

class Waveform;

/// One placed block of the waveform cache. Shared between the cache that records it, the
/// copies of that cache and the tree nodes that load from it, so a state change is seen by all.
class CachePointer {
 public:
  using Ptr_t = std::shared_ptr<CachePointer>;

  enum class State : uint32_t {
    InUse = 0,            ///< loaded and kept
    PlayingThenFree = 1,  ///< played most recently, freed when the next block is played
    Playing = 2,          ///< played most recently, kept afterwards
    Free = 3,             ///< the region may be overwritten
  };

  /// First byte of the block in the cache memory.
  uint32_t position = 0;
  /// Bytes of the block.
  uint32_t length = 0;
  /// For a double-buffered block: one half's position XNOR this mask gives the other
  /// half's position; the streaming loop flips its position register with it. 0 otherwise.
  uint32_t toggleMask = 0;
  /// 1 for a whole waveform; above 1 the number of halves streamed through a split block.
  uint32_t pieceCount = 1;
  /// The waveform held; empty while only a position has been found.
  std::shared_ptr<Waveform> waveform;
  State state = State::Free;
};

/// The error of the cache: no room for a block, or a play of no block. The planner reports
/// its text as a prefetch error.
class CacheException : public MessageException {
 public:
  explicit CacheException(std::string message) : MessageException(std::move(message), "Cache Exception") {}
};

/// The waveform cache memory of one compilation. Copies share the Pointer objects but not
/// the list of them, so a branch alternative may place blocks of its own while state changes
/// of shared blocks are seen everywhere. Not locked: only the compiling thread uses it.
/// Every failing call throws CacheException and leaves the cache as it was.
class Cache {
 public:
  using Pointer = CachePointer;

  /// memorySize and granularity in bytes; with fixedPlacement every block lies at 0 and
  /// nothing is recorded (waveforms are then played straight from waveform memory).
  Cache(uint32_t memorySize, uint32_t granularity, bool fixedPlacement);

  uint32_t getSize() const { return m_memorySize; }

  /// The recorded blocks, sorted by position, none overlapping another.
  const std::vector<Pointer::Ptr_t>& getPointers() const { return m_pointers; }

  /// Places a waveform of size bytes: whole when it is no larger than its share of the free
  /// memory (free / divisor; blocks of pinned waveforms are not free) or when whole is set,
  /// else as a double-buffered block through which it is streamed in pieces. Throws "cache
  /// memory full" when there is no room, when divisor is 0, when the share or the memory is
  /// too small to split the waveform, and when a size does not fit 32 bits.
  Pointer::Ptr_t allocate(const std::shared_ptr<Waveform>& waveform, uint32_t size, uint32_t divisor, bool whole);

  /// Places one block of size bytes raised to the alignment (twice the granularity when
  /// split) and records it as in use.
  Pointer::Ptr_t allocateBlock(const std::shared_ptr<Waveform>& waveform, uint32_t size, bool split);

  /// A new pointer with position and length filled in: behind the last block when it fits
  /// there and bestFit is false, else in the smallest gap that holds it. Gaps are made of
  /// free blocks only: the block of a pinned waveform stays occupied in every state, so it
  /// is never placed over. Records it only when the cache was empty; otherwise the caller
  /// records it through insert.
  Pointer::Ptr_t getBestPosition(uint32_t size, bool bestFit);

  /// Records a placed block, erasing every recorded block it overlaps, whatever its state.
  void insert(const Pointer::Ptr_t& pointer);

  /// Whether a recorded block has the pointer's position and length and holds a waveform
  /// of the same name.
  bool contains(const Pointer::Ptr_t& pointer) const;

  /// Marks the first recorded block matching as contains does as in use again.
  void reuse(const Pointer::Ptr_t& pointer);

  /// Records the block of the same position and length as the one being played (mode 3:
  /// to be freed when the next block is played) and moves the previous one on.
  /// Throws "tried to play a NULL pointer" for an empty pointer.
  void play(const Pointer::Ptr_t& pointer, int mode);

 private:
  uint32_t m_memorySize;
  uint32_t m_granularity;
  bool m_fixedPlacement;
  std::vector<Pointer::Ptr_t> m_pointers;
};

}  // namespace quelmar
