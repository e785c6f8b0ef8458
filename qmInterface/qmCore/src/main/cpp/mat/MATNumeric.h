#pragma once
// A plain numeric data element (tag and values, no matrix subelements), as the reader
// meets it where an element or a struct's field-name width stands.
#include "MATBase.h"

#include <cstdint>
#include <vector>

namespace quelmar {

/// Instances for signed char, unsigned char, short, unsigned short, int, unsigned int,
/// float, double, long long and unsigned long long.
template <class T>
class MATNumeric : public MATBase {
 public:
  /// typeCode: the data type the element was found with.
  explicit MATNumeric(uint32_t typeCode);

  uint64_t dataSize() const override { return dataBytes; }
  void serialize(std::ostream& os) const override;
  /// Reads the element from its tag on.
  void deserialize(std::istream& is) override;
  /// Reads the values of an element whose tag has been read already. A tag whose data
  /// type is not T's gives QMException: its values would be misread.
  void readAfterTag(const MATTag& elementTag, std::istream& is);

  std::vector<T> data;
  uint64_t dataBytes = 0;
  uint64_t padding = 0;
};

}  // namespace quelmar
