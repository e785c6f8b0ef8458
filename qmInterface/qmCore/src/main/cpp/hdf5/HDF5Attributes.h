#pragma once
// Scalar attributes on a file's root group or on a group: variable-length UTF-8 text and
// native double, the two kinds the result files carry. objectId is HDF5File::id() for
// the root group, or an open group's identifier (HDF5Group::get()).
#include <cstdint>
#include <string>

namespace quelmar {

/// Whether the object has an attribute of that name (H5Aexists);
/// HDF5AttributeException when the test fails.
bool hdf5AttributeExists(int64_t objectId, const std::string& name);

/// Creates a scalar attribute of variable-length UTF-8 text holding value up to its first
/// NUL byte; HDF5AttributeException when it exists already or cannot be made or written.
void hdf5CreateStringAttribute(int64_t objectId, const std::string& name, const std::string& value);

/// Creates a scalar attribute of the native double type; failures as above.
void hdf5CreateDoubleAttribute(int64_t objectId, const std::string& name, double value);

}  // namespace quelmar
