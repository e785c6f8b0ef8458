#pragma once
// The struct array element and the two subelements only a struct has: the width of
// its field names and the field names themselves.
#include "MATBase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class MATFlags;

/// rows x columns struct elements sharing one list of fields. Children: flags,
/// dimensions, name, field-name width, field names, then the values; field f of the
/// element at (r, c) is child firstField + (r * columns + c) * fieldCount + f. Unset
/// values share one empty element.
class MATStruct : public MATBase {
 public:
  /// QMException for an extent above 2^31 - 1, or for more value slots than an element
  /// can count bytes for.
  MATStruct(const std::string& name, std::size_t rows, std::size_t columns,
            const std::vector<std::string>& fieldNames);
  /// The reader's struct: a copy of the flags read; deserialize adds the rest.
  explicit MATStruct(const MATFlags& flags);

  /// Stores the element in the slot and names it after the field. std::out_of_range for
  /// a slot outside the children or a field without a name; nothing changes then.
  void setField(std::size_t row, std::size_t column, std::size_t field, const Ptr_t& element);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& os) const override;
  /// Reads dimensions, name, field names and every value; the stream stands after the
  /// array flags. Fills rows, columns, fieldCount and fieldNames from what it read.
  void deserialize(std::istream& is) override;
  /// A struct of at most 1 x 1 writes only its values, each a top-level element; a
  /// larger one writes itself whole.
  void write(std::ostream& os) const override;
  void updateName(const std::string& name) override;
  bool writeOmitsTag() const override { return rows <= 1 && columns <= 1; }

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t fieldCount = 0;
  uint64_t firstField = 0;
  std::vector<std::string> fieldNames;
};

/// The width every field name takes on file, in a small-form miINT32 element.
class MATFieldNameLength : public MATBase {
 public:
  explicit MATFieldNameLength(int32_t width = 0);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& os) const override;
  /// QMException for an element without a value or a width below 1: the names could
  /// not be cut from the field-names subelement.
  void deserialize(std::istream& is) override;

  int32_t nameLength = 0;
};

/// The field names, each cut or zero-filled to nameLength bytes.
class MATFieldNames : public MATBase {
 public:
  MATFieldNames() = default;
  MATFieldNames(uint64_t width, const std::vector<std::string>& names);

  uint64_t dataSize() const override { return nameLength * names.size(); }
  void serialize(std::ostream& os) const override;
  /// Reads with nameLength set beforehand; QMException when it is 0.
  void deserialize(std::istream& is) override;

  std::vector<std::string> names;
  uint64_t nameLength = 0;
  uint64_t padding = 0;
};

}  // namespace quelmar
