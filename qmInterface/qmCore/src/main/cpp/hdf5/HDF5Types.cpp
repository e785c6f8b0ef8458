/*
 * Makes the HDF5 data types the layer writes with: copies of native numeric types, variable-length
 * C strings in UTF-8 or ASCII, and empty compounds filled member by member. Each maker returns its
 * own type in an HDF5Type handle, which closes it. Each silences HDF5's printing and throws
 * HDF5DataTypeException on failure. A handle already holding a type closes it when an exception
 * leaves.
 */
#include "HDF5Types.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"

#include <hdf5.h>

#include <algorithm>

namespace quelmar {

// The trait maps int64_t and uint64_t to H5T_NATIVE_LLONG and ..._ULLONG, which describe long
// long. These checks make the sizes agree, and likewise for the 32- and 16-bit kinds.
static_assert(sizeof(unsigned long long) == sizeof(uint64_t) && sizeof(long long) == sizeof(int64_t),
              "64-bit elements are stored as HDF5's long long types");
static_assert(sizeof(unsigned int) == sizeof(uint32_t) && sizeof(int) == sizeof(int32_t),
              "32-bit elements are stored as HDF5's int types");
static_assert(sizeof(unsigned short) == sizeof(uint16_t) && sizeof(short) == sizeof(int16_t),
              "16-bit elements are stored as HDF5's short types");

namespace hdf5_types {

hid_t nativeTypeId(HDF5NativeKind kind) {
  switch (kind) {
    case HDF5NativeKind::Float: return H5T_NATIVE_FLOAT;
    case HDF5NativeKind::Double: return H5T_NATIVE_DOUBLE;
    case HDF5NativeKind::Char: return H5T_NATIVE_CHAR;
    case HDF5NativeKind::UInt8: return H5T_NATIVE_UCHAR;
    case HDF5NativeKind::UInt16: return H5T_NATIVE_USHORT;
    case HDF5NativeKind::UInt32: return H5T_NATIVE_UINT;
    case HDF5NativeKind::UInt64: return H5T_NATIVE_ULLONG;
    case HDF5NativeKind::Int16: return H5T_NATIVE_SHORT;
    case HDF5NativeKind::Int32: return H5T_NATIVE_INT;
    case HDF5NativeKind::Int64: return H5T_NATIVE_LLONG;
  }
  // Only for a value outside the enumerators. H5Tcopy then fails and hdf5NativeType throws.
  return H5I_INVALID_HID;
}

HDF5Type variableString(H5T_cset_t characterSet, const char* setName) {
  HDF5ErrorSilencer silence;
  // H5T_C_S1 is a predefined type. The copy is the one whose size and character set are changed
  // below.
  HDF5Type type(H5Tcopy(H5T_C_S1));
  if (!type.valid()) throwHDF5Error<HDF5DataTypeException>("Unable to copy the C string datatype");
  // H5T_VARIABLE makes each element a pointer to a NUL-terminated string rather than a fixed
  // number of bytes.
  if (H5Tset_size(type.get(), H5T_VARIABLE) < 0)
    throwHDF5Error<HDF5DataTypeException>("Unable to define datatype size to variable");
  if (H5Tset_cset(type.get(), characterSet) < 0)
    throwHDF5Error<HDF5DataTypeException>(std::string("Unable to define datatype character set to ") + setName);
  return type;
}

}  // namespace hdf5_types

HDF5Type hdf5NativeType(HDF5NativeKind kind) {
  HDF5ErrorSilencer silence;
  HDF5Type type(H5Tcopy(hdf5_types::nativeTypeId(kind)));
  if (!type.valid()) throwHDF5Error<HDF5DataTypeException>("Unable to copy a native datatype");
  return type;
}

HDF5Type hdf5Utf8StringType() {
  return hdf5_types::variableString(H5T_CSET_UTF8, "UTF-8");
}

HDF5Type hdf5AsciiStringType() {
  return hdf5_types::variableString(H5T_CSET_ASCII, "ASCII");
}

HDF5Type hdf5CompoundType(std::size_t size) {
  HDF5ErrorSilencer silence;
  // size is the whole record. For example, a 16-byte compound takes members whose offset plus
  // their own size stays within 16 bytes.
  HDF5Type type(H5Tcreate(H5T_COMPOUND, size));
  if (!type.valid())
    throwHDF5Error<HDF5DataTypeException>("Unable to create a compound datatype of " + std::to_string(size) + " bytes");
  return type;
}

void hdf5InsertMember(const HDF5Type& compound, const std::string& name, std::size_t offset, const HDF5Type& member) {
  HDF5ErrorSilencer silence;
  if (H5Tinsert(compound.get(), name.c_str(), offset, member.get()) < 0)
    throwHDF5Error<HDF5DataTypeException>("Unable to insert the member " + name + " at offset " +
                                          std::to_string(offset));
}

std::vector<const char*> hdf5CStringPointers(const std::vector<std::string>& strings, std::size_t count) {
  std::vector<const char*> pointers;
  // The count is cut to the number of strings. With three strings and count 5, three pointers are
  // returned; count 0 gives an empty vector.
  pointers.reserve(std::min(count, strings.size()));
  for (std::size_t i = 0; i < count && i < strings.size(); ++i) pointers.push_back(strings[i].c_str());
  return pointers;
}

}  // namespace quelmar
