#pragma once
// A numeric matrix element: flags, dimensions and name as children, the real and (for a
// complex array) the imaginary values as data subelements of its own.
#include "MATBase.h"
#include "MATCodes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class MATFlags;

/// Instances for the ten value types of MATValueTraits. Values are held column-major.
/// Once built or read: each data tag's count equals its byte count, the byte count
/// never exceeds the bytes held, and the padding brings it to a multiple of 8.
template <class T>
class MATArray : public MATBase {
 public:
  /// The empty element: a 0 x 0 uint8 matrix with an empty name, whatever T is.
  MATArray();
  /// Takes the values over (the caller's vector is left empty) and builds the array of
  /// class cls, which must be the class paired with T.
  MATArray(const std::string& name, std::size_t rows, std::size_t columns, MATArrayType_enum cls,
           std::vector<T>&& realData);
  /// The complex form; each part is sized from its own values.
  MATArray(const std::string& name, std::size_t rows, std::size_t columns, MATArrayType_enum cls,
           std::vector<T>&& realData, std::vector<T>&& imagData);
  /// A 1 x 1 array whose value sits in a small-form data element (T of at most 4 bytes;
  /// wider types get the normal form).
  MATArray(const std::string& name, T value);
  /// The reader's array: a copy of the flags read is child 0; deserialize adds the rest.
  explicit MATArray(const MATFlags& flags);

  /// Appends flags, dimensions and name and sets the data tags from the values held.
  /// QMException "Not supported data type for matrix." for a class other than 4 or 6 to
  /// 15; QMException for an extent above 2^31 - 1.
  void assignMatrixData(const std::string& name, std::size_t rows, std::size_t columns, MATArrayType_enum cls);

  uint64_t dataSize() const override;
  void serialize(std::ostream& os) const override;
  /// Reads dimensions, name and data; the stream stands after the array flags. The
  /// number of values comes from the dimensions.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& name) override;

  bool isComplex = false;
  MATTag realTag;
  MATTag imagTag;
  std::vector<T> realData;
  std::vector<T> imagData;
  uint64_t realBytes = 0;
  uint64_t imagBytes = 0;
  uint64_t realPadding = 0;
  uint64_t imagPadding = 0;

 private:
  void serializePart(std::ostream& os, const MATTag& partTag, const std::vector<T>& data, uint64_t bytes,
                     uint64_t padding) const;
  void readDimensionsAndName(std::istream& is);
};

/// The data subelement of one part of a matrix: its tag, the bytes of its values and the
/// padding after them.
struct MATMatrixPart {
  MATTag tag;
  uint64_t bytes = 0;
  uint64_t padding = 0;
};

/// The part of count values stored as type stored, or as one zero byte per value when
/// compactZeros (a double part whose values are all zero). Shared by every matrix writer,
/// so that a matrix is laid out the same whichever element holds its values.
MATMatrixPart matMatrixPart(const MATClassDataType& stored, uint64_t count, bool compactZeros);

/// Doubles are read from any of the stored types a writer may compact them to.
template <>
void MATArray<double>::deserialize(std::istream& is);

/// Reads the rest of a matrix's data subelement whose tag partTag has been read: count
/// values of width bytes, from the tag itself in the small form, else from the stream
/// with their padding. Returns the count * width bytes; QMException when a small-form
/// element holds fewer, or the stream ends first.
std::vector<uint8_t> readMATMatrixData(std::istream& is, const MATTag& partTag, uint64_t count, uint32_t width);

}  // namespace quelmar
