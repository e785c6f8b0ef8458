#pragma once
// Test helper: a field of an event's record, read at a byte offset.
#include "QMEvent.h"

#include <cstddef>
#include <cstring>

namespace quelmar {
namespace test {

template <class T>
T field(const QMEvent& e, std::size_t offset) {
  T value;
  std::memcpy(&value, e.data + offset, sizeof(T));
  return value;
}

}  // namespace test
}  // namespace quelmar
