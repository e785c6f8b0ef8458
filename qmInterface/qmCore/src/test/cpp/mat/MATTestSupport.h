#pragma once
// Helpers of the MAT element tests: bytes as hex, elements written after their count
// pass, and every element read from a run of bytes.
#include "MATArray.h"
#include "MATBase.h"
#include "MATReader.h"
#include "MATSubelements.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// Bytes from hex digits; spaces and '|' only group them for the reader.
inline std::string fromHex(const std::string& text) {
  std::string bytes;
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

/// Lower-case hex in groups of 4 bytes, the tag words as the layouts list them.
inline std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += ' ';
    const auto c = static_cast<unsigned char>(bytes[i]);
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

/// The empty element (a 0 x 0 uint8 matrix with an empty name) on file.
inline const std::string kEmptyElementHex =
    "0e000000 30000000 | 06000000 08000000 09000000 00000000 | 05000000 08000000 00000000 00000000 |"
    " 01000000 00000000 | 02000000 00000000";

/// The 1 x 3 double [1 2 3] named x, 88 bytes, as the writer lays it out.
inline const std::string kDoubleRowX =
    "0e000000 50000000 06000000 08000000 06000000 00000000 05000000 08000000 01000000 03000000"
    " 01000000 01000000 78000000 00000000 09000000 18000000 00000000 0000f03f 00000000 00000040"
    " 00000000 00000840";
/// kDoubleRowX compressed with zlib level 1: 52 bytes.
inline const std::string kDoubleRowXDeflated =
    "7801e36360600800623620e680d2408a8115ca6704d2cc400ca241b802884180138825c02c10f1c11eca7480d01c0e0057c702d6";
/// A compressed element of the deflated bytes, padded to 8 bytes or not.
inline std::string compressedElement(const std::string& deflatedHex, bool padded) {
  const std::string deflated = fromHex(deflatedHex);
  std::string bytes = fromHex("0f000000") + std::string(1, static_cast<char>(deflated.size())) +
                      std::string(3, '\0') + deflated;
  if (padded) bytes += std::string((8 - deflated.size() % 8) % 8, '\0');
  return bytes;
}

/// The array an element is; std::runtime_error when it is another kind.
template <class T>
inline const MATArray<T>& arrayOf(const MATBase::Ptr_t& element) {
  const auto* array = dynamic_cast<const MATArray<T>*>(element.get());
  if (array == nullptr) throw std::runtime_error("not the array type expected");
  return *array;
}


/// The name a matrix element holds in its child 2.
inline std::string matrixName(const MATBase::Ptr_t& matrix) {
  return static_cast<const MATName&>(*matrix->children.at(2)).name;
}

/// The element's bytes once its counts are set, as a parent would write it.
inline std::string serialized(MATBase& element) {
  updateTagSizes(element);
  std::ostringstream out;
  element.serialize(out);
  return out.str();
}

/// Every element in the bytes, read one after the other.
inline std::vector<MATBase::Ptr_t> readAllElements(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<MATBase::Ptr_t> elements;
  while (in.peek() != std::char_traits<char>::eof()) elements.push_back(readElement(in));
  return elements;
}

}  // namespace test
}  // namespace quelmar
