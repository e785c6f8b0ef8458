#pragma once
// Typed vector data as callers hand it to vector sets: a view of elements in memory,
// and its conversion into the value that vector module parameters take.
#include "CoreVectorData.h"
#include "QMEvent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {

/// A typed view of vector elements. `data` points at the first element; the bytes
/// belong to the caller (for example a Python object) while `keeper` is empty, or to
/// `keeper` when the view carries its own copy. Copies share the keeper.
struct QMVectorRef {
  const void* data = nullptr;
  QMVectorElementType_enum elementType = QM_VECTOR_UINT8;
  uint64_t count = 0;                             // elements, not bytes
  std::shared_ptr<std::vector<uint8_t>> keeper;  // empty: the bytes are borrowed

  QMVectorRef() = default;
  /// A borrowed view; nothing is copied or checked.
  QMVectorRef(const void* data, QMVectorElementType_enum elementType, uint64_t count);

  /// A view that owns a copy of count elements at data. Throws QMAPIException for an
  /// element type outside 0..6 or null data with a non-zero count, and
  /// std::length_error when the byte size does not fit memory.
  static QMVectorRef copyOf(const void* data, QMVectorElementType_enum elementType, uint64_t count);

  /// Bytes per element (1, 2, 4, 8, 4, 8, 1 for the types 0..6); 0 for any other code.
  uint32_t elementSize() const noexcept;
  /// count times the element size; throws as copyOf for a type it cannot size or a
  /// product that does not fit.
  std::size_t byteSize() const;
  /// The bytes in memory order (byteSize() of them); the element type is checked as in
  /// byteSize(), and null data is refused unless the view is empty.
  const uint8_t* bytes() const;
};

/// The module-parameter value of count elements at data: the elements' bytes in memory
/// order under the element type (text, code 6, is stored as type 0 with the same bytes),
/// timestamp 0, nothing else set. A code outside 0..6 throws QMAPIException "Illegal
/// data type during processsing of set command."; null data with a non-zero count throws
/// QMAPIException; a byte size that memory cannot hold throws std::length_error.
CoreVectorData makeVectorData(const void* data, QMVectorElementType_enum elementType, std::size_t count);
CoreVectorData makeVectorData(const QMVectorRef& ref);

}  // namespace quelmar
