#pragma once
// The HDF5 data types of the element types the layer stores: a trait from C++ type to
// native HDF5 type, the variable-length string types, and compounds of them (records
// stored as one element, such as a chunk header).
#include "HDF5Handle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

/// HDF5's native types, named for the C++ type stored (little-endian on the x86-64 hosts
/// this library builds for, so files hold little-endian values).
enum class HDF5NativeKind { Float, Double, Char, UInt8, UInt16, UInt32, UInt64, Int16, Int32, Int64 };

/// The native kind of an element type; undefined for types HDF5 files here do not hold.
template <class T>
struct HDF5NativeKindOf;
template <> struct HDF5NativeKindOf<float> { static constexpr HDF5NativeKind value = HDF5NativeKind::Float; };
template <> struct HDF5NativeKindOf<double> { static constexpr HDF5NativeKind value = HDF5NativeKind::Double; };
template <> struct HDF5NativeKindOf<char> { static constexpr HDF5NativeKind value = HDF5NativeKind::Char; };
template <> struct HDF5NativeKindOf<uint8_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::UInt8; };
template <> struct HDF5NativeKindOf<uint16_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::UInt16; };
template <> struct HDF5NativeKindOf<uint32_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::UInt32; };
template <> struct HDF5NativeKindOf<uint64_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::UInt64; };
template <> struct HDF5NativeKindOf<int16_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::Int16; };
template <> struct HDF5NativeKindOf<int32_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::Int32; };
template <> struct HDF5NativeKindOf<int64_t> { static constexpr HDF5NativeKind value = HDF5NativeKind::Int64; };

/// A copy of the native type (H5T_NATIVE_FLOAT, ..._DOUBLE, ..._CHAR, ..._UCHAR,
/// ..._USHORT, ..._UINT, ..._ULLONG, ..._SHORT, ..._INT, ..._LLONG); HDF5DataTypeException
/// on failure.
HDF5Type hdf5NativeType(HDF5NativeKind kind);

/// A copy of H5T_C_S1 with variable length and the UTF-8 character set. Its elements are
/// NUL-terminated, so a string is stored up to its first NUL byte; HDF5DataTypeException
/// "Unable to define datatype size to variable" when the length cannot be set.
HDF5Type hdf5Utf8StringType();

/// The same with the ASCII character set, for texts that hold only ASCII.
HDF5Type hdf5AsciiStringType();

/// An empty compound of size bytes; members are placed with hdf5InsertMember.
/// HDF5DataTypeException on failure.
HDF5Type hdf5CompoundType(std::size_t size);
/// Places a member of the given type at offset (bytes) in the compound; a variable-length
/// string member holds a pointer in the record. HDF5DataTypeException when it does not
/// fit or its name is taken.
void hdf5InsertMember(const HDF5Type& compound, const std::string& name, std::size_t offset, const HDF5Type& member);

/// The type that stores T: native for numbers, variable-length UTF-8 for std::string.
template <class T>
HDF5Type hdf5TypeOf() {
  return hdf5NativeType(HDF5NativeKindOf<T>::value);
}
template <>
inline HDF5Type hdf5TypeOf<std::string>() {
  return hdf5Utf8StringType();
}

/// Pointers to the characters of the first count strings: the memory layout in which
/// HDF5 takes variable-length strings. They stay valid while the strings are unchanged.
std::vector<const char*> hdf5CStringPointers(const std::vector<std::string>& strings, std::size_t count);

}  // namespace quelmar
