#pragma once
// Builds server frames byte by byte, independently of the library's own encoder, so
// the decoder and writer are checked against the wire layout itself.
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

using Bytes = std::vector<uint8_t>;

inline void putLE(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/// 12-byte header: type, 0, length, ref, 0.
inline Bytes header(uint16_t type, uint32_t length, uint16_t ref) {
  Bytes out;
  putLE(out, type, 2);
  putLE(out, 0, 2);
  putLE(out, length, 4);
  putLE(out, ref, 2);
  putLE(out, 0, 2);
  return out;
}

inline Bytes patterned(std::size_t size, uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

/// A frame whose body is the block (raw-block types such as 1, 15, 16).
inline Bytes rawFrame(uint16_t type, uint16_t ref, const Bytes& block) {
  Bytes out = header(type, static_cast<uint32_t>(block.size() + 12), ref);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

/// A frame with a path: uint16 path length, path, block.
inline Bytes pathFrame(uint16_t type, uint16_t ref, const std::string& path, const Bytes& block) {
  Bytes out = header(type, static_cast<uint32_t>(14 + path.size() + block.size()), ref);
  putLE(out, path.size(), 2);
  out.insert(out.end(), path.begin(), path.end());
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace test
}  // namespace quelmar
