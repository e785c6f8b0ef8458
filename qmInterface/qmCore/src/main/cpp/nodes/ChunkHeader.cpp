/*
 * Copies, creates and compares chunk headers, each handed out as a shared pointer.
 */
#include "ChunkHeader.h"

namespace quelmar {

ChunkHeader::~ChunkHeader() = default;

// The clone is a copy-constructed header with its own shared pointer, so replacing fields on it
// leaves the original header's fields as they were.
ChunkHeader::Ptr_t ChunkHeader::clone() const { return std::make_shared<ChunkHeader>(*this); }

// Returns a default-constructed header.
ChunkHeader::Ptr_t makeChunkHeader() { return std::make_shared<ChunkHeader>(); }

bool operator==(const ChunkHeader& a, const ChunkHeader& b) {
  // Equality compares these 26 fields: system time and timestamps, flags, size, name and status,
  // then the grid layout, then bandwidth, center and nenbw.
  return a.systemtime == b.systemtime && a.createdtimestamp == b.createdtimestamp &&
         a.changedtimestamp == b.changedtimestamp && a.flags == b.flags && a.moduleflags == b.moduleflags &&
         a.chunksizebytes == b.chunksizebytes && a.name == b.name && a.status == b.status &&
         a.groupindex == b.groupindex && a.color == b.color && a.activerow == b.activerow &&
         a.triggernumber == b.triggernumber && a.gridrows == b.gridrows && a.gridcols == b.gridcols &&
         a.gridreserved == b.gridreserved && a.gridmode == b.gridmode && a.gridoperation == b.gridoperation &&
         a.griddirection == b.griddirection && a.gridrepetitions == b.gridrepetitions &&
         a.gridcoldelta == b.gridcoldelta && a.gridcoloffset == b.gridcoloffset && a.gridrowdelta == b.gridrowdelta &&
         a.gridrowoffset == b.gridrowoffset && a.bandwidth == b.bandwidth && a.center == b.center && a.nenbw == b.nenbw;
}

}  // namespace quelmar
