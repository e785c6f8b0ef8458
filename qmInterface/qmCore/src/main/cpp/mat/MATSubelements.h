#pragma once
// The three subelements every matrix element starts with: array flags, dimensions and
// name (children 0, 1 and 2 of the matrix).
#include "MATBase.h"
#include "MATCodes.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace quelmar {

/// Array flags: the class code in the low byte and the complex, global and logical bits.
class MATFlags : public MATBase {
 public:
  /// Unset flags, to be read.
  MATFlags();
  explicit MATFlags(MATArrayType_enum cls, bool complex = false, bool global = false, bool logical = false);

  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& os) const override;
  void deserialize(std::istream& is) override;

  uint32_t arrayClass() const { return flagsWord & 0xFF; }

  uint32_t flagsWord = 0;
  uint32_t nzmax = 0;
  bool complex = false;
  bool global = false;
  bool logical = false;
};

/// The two extents of a matrix.
class MATDimension : public MATBase {
 public:
  MATDimension();
  /// QMException when an extent exceeds 2^31 - 1, which the subelement cannot hold.
  MATDimension(std::size_t rows, std::size_t columns);

  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& os) const override;
  /// Reads two or more extents; further extents are folded into the columns, so that
  /// the value count stays that of the stored array.
  void deserialize(std::istream& is) override;

  /// Product of the extents, in 64 bits.
  uint64_t count() const;

  int32_t rows = 0;
  int32_t columns = 0;
};

/// The array name; every '.' in a name given to it becomes '_'.
class MATName : public MATBase {
 public:
  explicit MATName(const std::string& name = "");

  uint64_t dataSize() const override { return name.size(); }
  void serialize(std::ostream& os) const override;
  /// Reads the name as stored, dots included.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& text) override;

  std::string name;
  uint64_t padding = 0;
};

/// The dimensions and the name that follow the flags of every matrix element.
struct MATMatrixHead {
  std::shared_ptr<MATDimension> dimension;
  std::shared_ptr<MATName> name;
};

/// Reads the dimensions and the name of a matrix element, in file order.
MATMatrixHead readMATMatrixHead(std::istream& is);

/// Renames a matrix element through its child 2: std::out_of_range with fewer than
/// three children, QMAPIException "Element is not of type MATName." when child 2 is not
/// a name (thrown with the caller's function, file and line).
void setMatrixName(MATBase& matrix, const std::string& name, const char* function, const char* file, int line);

}  // namespace quelmar
