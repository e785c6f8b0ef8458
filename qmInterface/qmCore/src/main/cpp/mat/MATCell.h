#pragma once
// The cell array element.
#include "MATBase.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelmar {

class MATFlags;

/// rows x columns cells after flags, dimensions and name; cell k is child firstCell + k.
/// Unset cells share one empty element.
class MATCell : public MATBase {
 public:
  /// QMException for an extent above 2^31 - 1, or for more cells than an element can
  /// count bytes for.
  MATCell(const std::string& name, std::size_t rows, std::size_t columns);
  /// The reader's cell: a copy of the flags read; deserialize adds the rest.
  explicit MATCell(const MATFlags& flags);

  /// Stores the element in cell k, leaving its name; std::out_of_range for a missing slot.
  void setCell(std::size_t k, const Ptr_t& element);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& os) const override;
  /// Reads dimensions, name and every cell; the stream stands after the array flags.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& name) override;

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t firstCell = 0;
};

}  // namespace quelmar
