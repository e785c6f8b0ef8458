/*
 * Names the element kinds for messages, logs the warning given when record values fit no data set,
 * and fills a name-to-values table from a chunk header's unsigned 64-bit members.
 */
#include "HDF5FieldLayout.h"

#include "QMLog.h"

namespace quelmar {

const char* hdf5ElementKindName(HDF5ElementKind kind) {
  switch (kind) {
    case HDF5ElementKind::Float: return "float";
    case HDF5ElementKind::Double: return "double";
    case HDF5ElementKind::UInt8: return "uint8";
    case HDF5ElementKind::UInt16: return "uint16";
    case HDF5ElementKind::UInt32: return "uint32";
    case HDF5ElementKind::UInt64: return "uint64";
    case HDF5ElementKind::Int32: return "int32";
    case HDF5ElementKind::Int64: return "int64";
    case HDF5ElementKind::String: return "string";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to the enum.
  return "unknown";
}

namespace detail {
void logHDF5ValuesLeftOut(HDF5ElementKind kind, const std::string& where) {
  QM_LOG(logging::warning) << "HDF5 save of " << where << ": " << hdf5ElementKindName(kind)
                           << " values of the chunk's records that no data set takes (a record differs from the "
                              "chunk's first, or a vector record's bytes are replaced by the next) are left out.";
}
}  // namespace detail

void collectChunkHeaderValues(const ChunkHeader::Ptr_t& header, std::map<std::string, std::vector<uint64_t>>& table) {
  // The header's 64-bit fields.
  forEachField<ChunkHeader>([&](const char* name, auto member) {
    if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, uint64_t>) {
      // emplace keeps an entry already in the table for that name; header is dereferenced, so it
      // must not be empty.
      table.emplace(name, std::vector<uint64_t>{(*header).*member});
    }
  });
}

}  // namespace quelmar
