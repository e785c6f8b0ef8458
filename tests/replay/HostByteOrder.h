#pragma once
// Little-endian fields of the hot loops, read and written with one move each. The
// byte-wise helpers of PayloadEncoding.h stay byte loops at -O2, and the plain reader is
// the reference: it must be the fastest honest reader, so it may not pay for them.
#include <cstdint>
#include <cstring>

namespace quelmar {
namespace replay {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire's byte order is the host's");

template <class T>
T loadHostLE(const uint8_t* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void storeHostLE(uint8_t* p, T value) noexcept {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace replay
}  // namespace quelmar
