#pragma once
// A numeric matrix element whose values are not held: they are produced a block at a
// time while the element is written, so that a large array taken from records never
// exists as a column of its own (the copy and the write would each stream it through
// memory).
#include "MATArray.h"
#include "MATBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmar {

/// Instances for the ten value types of MATValueTraits; the class is the one paired
/// with T. Writes exactly the bytes of a MATArray<T> built from the same values,
/// all-zero double parts included. Write-only: a file is read into MATArray elements.
/// On a MATFileStream the values are left to its writeDeferred, so the element must
/// outlive that call; the fill may then run on the stream's filling thread.
template <class T>
class MATStreamedArray : public MATBase {
 public:
  /// Writes values first .. first + count - 1 of the real part (of the imaginary part
  /// when `imaginary`), in column-major order, to out. count is at most kBlockValues.
  using Fill = std::function<void(bool imaginary, uint64_t first, std::size_t count, T* out)>;

  /// Values per call of the fill: 64 KiB of doubles, one buffer reused for every block.
  static constexpr std::size_t kBlockValues = 8192;

  /// rows x columns values; complex adds an imaginary part unless the array is empty
  /// (as MATArray, whose imaginary part is then empty). The fill is called here (a
  /// double part is scanned for the all-zero form up to its first non-zero value) and
  /// by every serialize: whatever it reads must outlive the element's last write.
  /// QMException for an extent above 2^31 - 1.
  MATStreamedArray(const std::string& name, std::size_t rows, std::size_t columns, bool complex, Fill fill);

  uint64_t dataSize() const override;
  void serialize(std::ostream& os) const override;
  /// QMException: there are no values to read into.
  void deserialize(std::istream& is) override;
  void updateName(const std::string& name) override;

 private:
  bool partIsZero(bool imaginary) const;
  void serializePart(std::ostream& os, bool imaginary, const MATMatrixPart& part) const;
  /// Values first .. first + block.size() - 1 (fewer at the end), through block.
  void writeBlock(std::ostream& os, bool imaginary, uint64_t first, std::vector<T>& block) const;

  Fill m_fill;
  uint64_t m_count = 0;
  bool m_complex = false;
  MATMatrixPart m_real;
  MATMatrixPart m_imag;
};

}  // namespace quelmar
