/*
 * Chunk helpers: a debug log line for buffer shrinking, and carrying the header fields marked as
 * kept from an old header into a new one.
 */
#include "DataChunk.h"

#include "QMLog.h"

namespace quelmar {
namespace detail {

void logBufferShrinking(std::size_t capacity, std::size_t target) {
  QM_LOG(logging::debug) << "Buffer shrinking from " << capacity << " to " << target;
}

// Each set keep bit copies its field and sets the same bit in the new header, so the field is kept
// again next time; other fields stay untouched.
void carryHeaderKeeps(const ChunkHeader& oldHeader, ChunkHeader& newHeader) {
  const uint32_t oldStatus = oldHeader.status;
  if ((oldStatus & ChunkHeader::kStatusKeepColor) != 0) {
    newHeader.color = oldHeader.color;
    newHeader.status |= ChunkHeader::kStatusKeepColor;
  }
  if ((oldStatus & ChunkHeader::kStatusKeepName) != 0) {
    newHeader.name = oldHeader.name;
    newHeader.status |= ChunkHeader::kStatusKeepName;
  }
}

}  // namespace detail
}  // namespace quelmar
