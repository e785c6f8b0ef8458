/*
 * Turns a raw vector argument (pointer, element type, count) into checked bytes or a
 * CoreVectorData copy. QMVectorRef only points at caller memory until copyOf gives it a shared
 * buffer of its own. byteSize checks the type, then the size; bytes also rejects null data with a
 * nonzero count. makeVectorData makes the same checks and copies the elements into a vector of the
 * matching C++ type.
 */
#include "QMVectorRef.h"

#include "QMClientException.h"

#include <boost/current_function.hpp>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelmar {

namespace {

const char* const kIllegalTypeMessage = "Illegal data type during processsing of set command.";

bool isKnownType(int32_t elementType) { return elementType >= QM_VECTOR_UINT8 && elementType <= QM_VECTOR_ASCIIZ; }

/// Byte size of count elements; refuses what no vector could hold before anything is
/// multiplied, so a huge count cannot wrap around into a small allocation.
std::size_t checkedByteSize(int32_t elementType, uint64_t count) {
  const std::size_t width = vectorElementSize(elementType);
  // The limit comes from the largest byte vector, divided by the width. For example, at 8 bytes
  // per element any count above a eighth of max_size throws before count * width could wrap
  // around.
  const uint64_t limit = std::vector<uint8_t>().max_size() / width;
  if (count > limit) {
    throw std::length_error("vector of " + std::to_string(count) + " elements of " + std::to_string(width) +
                            " bytes exceeds the limit of " + std::to_string(limit) + " elements");
  }
  return static_cast<std::size_t>(count) * width;
}

void checkData(const void* data, uint64_t count) {
  // A null pointer is accepted only with a count of 0, since nothing is read then.
  if (data == nullptr && count != 0) {
    throwApiException(QMAPIException("Vector data is null for a count of " + std::to_string(count) + " elements."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

template <class E>
CoreVectorData typedValue(const void* data, std::size_t count) {
  std::vector<E> values(count);
  // memcpy is skipped for an empty vector, so null data with count 0 is never handed to it.
  if (count != 0) std::memcpy(values.data(), data, count * sizeof(E));
  return CoreVectorData(values);
}

}  // namespace

QMVectorRef::QMVectorRef(const void* data_, QMVectorElementType_enum elementType_, uint64_t count_)
    : data(data_), elementType(elementType_), count(count_) {}

QMVectorRef QMVectorRef::copyOf(const void* data, QMVectorElementType_enum elementType, uint64_t count) {
  QMVectorRef ref(data, elementType, count);
  const uint8_t* source = ref.bytes();
  ref.keeper = std::make_shared<std::vector<uint8_t>>(source, source + ref.byteSize());
  // data is pointed at the owned buffer, so the ref stays usable after the caller's memory is
  // gone; copies of the ref share that buffer.
  ref.data = ref.keeper->data();
  return ref;
}

uint32_t QMVectorRef::elementSize() const noexcept { return vectorElementSize(elementType); }

std::size_t QMVectorRef::byteSize() const {
  if (!isKnownType(elementType)) {
    throwApiException(QMAPIException("Illegal vector element type " + std::to_string(elementType) +
                                     " (known types are 0 to 6)."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  return checkedByteSize(elementType, count);
}

const uint8_t* QMVectorRef::bytes() const {
  // Called only for its type and size checks; the byte count is not needed here.
  byteSize();
  checkData(data, count);
  return static_cast<const uint8_t*>(data);
}

CoreVectorData makeVectorData(const void* data, QMVectorElementType_enum elementType, std::size_t count) {
  // The type is checked first: callers rely on a bad type being reported before anything
  // else about the request (the handle, the data) is looked at.
  if (!isKnownType(elementType)) {
    throwApiException(QMAPIException(kIllegalTypeMessage), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  // The result is discarded; the call throws for a count whose bytes cannot be held.
  checkedByteSize(elementType, count);
  checkData(data, count);
  switch (elementType) {
    case QM_VECTOR_UINT16: return typedValue<uint16_t>(data, count);
    case QM_VECTOR_UINT32: return typedValue<uint32_t>(data, count);
    case QM_VECTOR_UINT64: return typedValue<uint64_t>(data, count);
    case QM_VECTOR_FLOAT: return typedValue<float>(data, count);
    case QM_VECTOR_DOUBLE: return typedValue<double>(data, count);
    // The type is known by now, so only the uint8 and ASCIIZ kinds reach this branch.
    default: return typedValue<uint8_t>(data, count);  // uint8 and text share the byte form
  }
}

CoreVectorData makeVectorData(const QMVectorRef& ref) {
  // count is 64-bit; where size_t is narrower, a larger count cannot be narrowed without losing
  // bits.
  if (ref.count > std::numeric_limits<std::size_t>::max()) {
    throw std::length_error("vector of " + std::to_string(ref.count) + " elements exceeds the address space");
  }
  return makeVectorData(ref.data, ref.elementType, static_cast<std::size_t>(ref.count));
}

}  // namespace quelmar
