#pragma once
// The value of one vector record as a MAT element, typed by the record's element type.
#include "MATBase.h"

#include <cstdint>
#include <vector>

namespace quelmar {

/// A 1 x count array of the element type's class (uint8, uint16, uint32, uint64, single,
/// double) read little-endian from the bytes, bytes after the last whole value ignored;
/// for text (type 6) a string of all the bytes, zero bytes included. Too few bytes for
/// one value, or a type above 6, give the empty element. Reads only the bytes given.
MATBase::Ptr_t makeVectorValueElement(const std::vector<uint8_t>& data, uint32_t elementType);

}  // namespace quelmar
