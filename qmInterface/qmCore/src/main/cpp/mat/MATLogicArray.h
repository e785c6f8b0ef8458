#pragma once
// The logical scalar: a 1 x 1 uint8 matrix with the logical flag, its value in a
// small-form data element.
#include "MATBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

template <class T>
class MATLogicArray;

template <>
class MATLogicArray<bool> : public MATBase {
 public:
  MATLogicArray(const std::string& name, bool value);

  uint64_t dataSize() const override { return 8 + dataBytes + padding; }
  void serialize(std::ostream& os) const override;
  /// Reads dimensions, name and the value (small or normal form, first byte non-zero
  /// means true); the stream stands after the array flags.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& name) override;

  bool value() const { return (valueTag.smallData & 0xFF) != 0; }

  MATTag valueTag;
  std::vector<uint8_t> data;  ///< never filled: the value sits in valueTag
  uint64_t dataBytes = 0;
  uint64_t padding = 0;
};

}  // namespace quelmar
