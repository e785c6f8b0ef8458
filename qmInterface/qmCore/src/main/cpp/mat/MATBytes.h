#pragma once
// Byte-level input and output of MAT elements. Writing puts little-endian words and
// value arrays on a stream. Reading never trusts a count from the data: every read
// throws QMException when the stream ends early, and long reads grow their buffer only
// as bytes actually arrive, so a corrupt count cannot reserve memory the input does not
// back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

namespace quelmar {

void writeMATWord(std::ostream& os, uint32_t word);
void writeMATZeros(std::ostream& os, uint64_t count);
/// The first byteCount bytes of the values, each value little-endian.
void writeMATBytes(std::ostream& os, const void* values, uint64_t byteCount);

/// Reads exactly count bytes; QMException naming both counts when the stream ends first.
void readMATExact(std::istream& is, void* destination, std::size_t count);
uint32_t readMATWord(std::istream& is);
/// Reads count bytes into a buffer grown block by block (see the file comment).
std::vector<uint8_t> readMATBytes(std::istream& is, uint64_t count);
/// Consumes count bytes; QMException when the stream ends first.
void skipMATBytes(std::istream& is, uint64_t count);
/// The bytes a seekable stream holds from its position on, the position unchanged; -1
/// when the stream cannot tell. A count the input backs can be read in one piece.
int64_t matBytesLeft(std::istream& is);

/// Value i of type T from little-endian bytes at i * sizeof(T).
template <class T>
T loadMATValue(const uint8_t* bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

}  // namespace quelmar
