// The extractor of the vector record, whose "vector" column is replaced rather than
// appended.
#include "HDF5FieldLayout.h"

namespace quelmar {

void appendUInt8Columns(const CoreVectorData& record, HDF5Columns<uint8_t>& columns) {
  columns.at(0).push_back(record.flags);
  // A chunk's "vector" holds the bytes of its last record only (one shape per data set).
  columns.at(1).assign(record.vector->begin(), record.vector->end());
}

}  // namespace quelmar
