#pragma once
// The codes of the MATLAB level-5 format: data types of data elements, array classes
// of matrix elements, the flag bits, and which value type goes with which code. Written
// once here; the writer, the reader, the log lines and the tests all use these tables.
#include <cstdint>
#include <iosfwd>

namespace quelmar {

/// Data type codes of a data element's tag.
enum MATDataType_enum : uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18
};

/// Array class codes, the lowest byte of a matrix element's array flags.
enum MATArrayType_enum : uint32_t {
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxOBJECT_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15
};
using MATClass_enum = MATArrayType_enum;

/// Bits of the array flags word above the class byte.
constexpr uint32_t kMATLogicalFlag = 0x200;
constexpr uint32_t kMATGlobalFlag = 0x400;
constexpr uint32_t kMATComplexFlag = 0x800;

/// The largest byte count a tag can hold.
constexpr uint64_t kMATMaxByteCount = 0xFFFFFFFFull;
/// The largest extent a dimensions subelement can hold (a signed 32-bit number).
constexpr uint64_t kMATMaxExtent = 0x7FFFFFFFull;

/// The standard name of a data type code, "Illegal type" for any other code.
const char* matDataTypeName(uint32_t type);
/// The standard name of an array class code, "Illegal type" for any other code.
const char* matClassName(uint32_t cls);
std::ostream& operator<<(std::ostream& os, MATDataType_enum type);
std::ostream& operator<<(std::ostream& os, MATArrayType_enum cls);

/// Bytes of one value of a numeric data type; 0 for a type without a value width.
uint32_t matDataTypeWidth(uint32_t type);

/// The data type and value width with which an array class stores its values.
struct MATClassDataType {
  MATDataType_enum type;
  uint32_t width;
};
/// False for a class that holds no numbers of its own (cell, struct, object, sparse,
/// unknown codes); the character class stores as miINT8 here.
bool matClassDataType(uint32_t cls, MATClassDataType& result);

/// Zero bytes that bring a count of bytes to the next multiple of 8.
constexpr uint64_t matPadding(uint64_t bytes) { return (8 - bytes % 8) % 8; }

/// The class and data type that belong to each value type of the numeric elements.
template <class T>
struct MATValueTraits;
#define QM_MAT_VALUE_TRAITS(T, CLASS, TYPE)                \
  template <>                                              \
  struct MATValueTraits<T> {                               \
    static constexpr MATArrayType_enum arrayClass = CLASS; \
    static constexpr MATDataType_enum dataType = TYPE;     \
  }
QM_MAT_VALUE_TRAITS(signed char, mxINT8_CLASS, miINT8);
QM_MAT_VALUE_TRAITS(unsigned char, mxUINT8_CLASS, miUINT8);
QM_MAT_VALUE_TRAITS(short, mxINT16_CLASS, miINT16);
QM_MAT_VALUE_TRAITS(unsigned short, mxUINT16_CLASS, miUINT16);
QM_MAT_VALUE_TRAITS(int, mxINT32_CLASS, miINT32);
QM_MAT_VALUE_TRAITS(unsigned int, mxUINT32_CLASS, miUINT32);
QM_MAT_VALUE_TRAITS(float, mxSINGLE_CLASS, miSINGLE);
QM_MAT_VALUE_TRAITS(double, mxDOUBLE_CLASS, miDOUBLE);
QM_MAT_VALUE_TRAITS(long long, mxINT64_CLASS, miINT64);
QM_MAT_VALUE_TRAITS(unsigned long long, mxUINT64_CLASS, miUINT64);
#undef QM_MAT_VALUE_TRAITS

/// Expands MACRO once per value type of the numeric elements, for the explicit
/// instantiations of the element templates.
#define QM_MAT_FOR_EACH_VALUE_TYPE(MACRO) \
  MACRO(signed char)                      \
  MACRO(unsigned char)                    \
  MACRO(short)                            \
  MACRO(unsigned short)                   \
  MACRO(int)                              \
  MACRO(unsigned int)                     \
  MACRO(float)                            \
  MACRO(double)                           \
  MACRO(long long)                        \
  MACRO(unsigned long long)

}  // namespace quelmar
