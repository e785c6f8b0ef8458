#pragma once
// The character array element: one row of 16-bit code units.
#include "MATBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

/// A 1 x n character array of 16-bit code units: the UTF-16 form of a well-formed UTF-8
/// text, else one code unit per byte of the text.
class MATString : public MATBase {
 public:
  /// The reader's string, with flags of the character class.
  MATString();
  /// QMException for a text longer than 2^31 - 1 bytes.
  MATString(const std::string& name, const std::string& text);

  uint64_t dataSize() const override { return textBytes + padding + 8; }
  void serialize(std::ostream& os) const override;
  /// Reads dimensions, name and the character data stored as miUINT16, miUTF16,
  /// miUINT8, miINT8, miUTF8 or miUTF32 into UTF-16 code units; the stream stands after
  /// the array flags. QMException for another type or malformed UTF-8 or UTF-32.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& name) override;

  MATTag dataTag;
  std::vector<uint16_t> text;
  uint64_t textBytes = 0;
  uint64_t padding = 0;
};

/// A string element with an empty name holding the text.
MATBase::Ptr_t makeStringElement(const std::string& text);

}  // namespace quelmar
