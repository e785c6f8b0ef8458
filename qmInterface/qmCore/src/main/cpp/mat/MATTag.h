#pragma once
// The 8-byte tag in front of every MAT data element.
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace quelmar {

/// A data element's tag. In the normal form type is the data type code and bytes the
/// count of data bytes that follow (padding excluded). The small form packs up to 4
/// data bytes into the tag itself. A small tag built by the writer is kept packed
/// (type holds the whole first word, bytes the data word); a small tag read from a file
/// is kept unpacked (type and bytes hold the two 16-bit halves of the first word,
/// smallData the data word). Both are written as the packed 8 bytes.
struct MATTag {
  uint32_t type = 0;
  uint32_t bytes = 0;
  bool small = false;
  uint32_t smallData = 0;

  MATTag() = default;
  MATTag(uint32_t type, uint32_t bytes) : type(type), bytes(bytes) {}
  /// A packed small-form tag of the writer: count data bytes (at most 4) in data.
  static MATTag packedSmall(uint32_t dataType, uint32_t count, uint32_t data);

  /// Width of one value of the tag's data type (the unpacked type of a read small tag);
  /// QMException "Not supported data type for numeric element." for a type without one.
  uint32_t valueSize() const;
  /// The data type, whichever way a small tag is held.
  uint32_t dataType() const;

  void serialize(std::ostream& os) const;
  /// Reads 8 bytes and unpacks the small form; QMException on a short stream.
  void deserialize(std::istream& is);
};

/// The data bytes of an element whose tag has been read: the tag's own bytes in the
/// small form, else the tag's count of bytes from the stream, whose padding is skipped.
std::vector<uint8_t> readMATElementData(std::istream& is, const MATTag& tag);

}  // namespace quelmar
