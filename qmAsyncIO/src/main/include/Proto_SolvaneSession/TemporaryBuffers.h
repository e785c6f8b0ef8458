#pragma once
// Storage for blocks that spanned read buffers. Slot i has the buffer index base + i,
// above every read-buffer index, so messages name either kind in one 16-bit field.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

class TemporaryBuffers {
 public:
  static constexpr uint64_t kBase = 0x8000;
  static constexpr uint64_t kIndexLimit = 0x10000;
  /// Free slots beyond this many are given back when a slot is released.
  static constexpr std::size_t kKeptSlots = 4;

  /// Stores a gathered block and returns its index. A free slot takes the bytes by
  /// exchanging storage (bytes receives the slot's empty storage); otherwise a new slot
  /// gets a copy. Throws QMIOInternalException "Too many temporary buffers (0x10000)."
  /// when the index would leave the 16-bit range.
  uint16_t swapIn(std::vector<uint8_t>& bytes);
  /// Empties the slot of index (storage kept), then frees surplus free slots at the end.
  void release(uint64_t index);
  /// The bytes of the slot of index (index must be one that swapIn returned).
  const std::vector<uint8_t>& slot(uint64_t index) const;
  std::size_t slotCount() const noexcept { return m_slots.size(); }
  void clear() noexcept;

 private:
  std::vector<std::vector<uint8_t>> m_slots;  // a slot holding bytes is in use
  std::size_t m_freeSlots = 0;                // spares the search while every slot is in use
};

}  // namespace quelmar
