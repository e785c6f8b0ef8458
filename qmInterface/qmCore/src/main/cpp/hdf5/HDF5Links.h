#pragma once
// Paths in an HDF5 file: the existence test of a whole path, and groups.
#include "HDF5Handle.h"

#include <string>

namespace quelmar {

class HDF5File;

/// True when every element of the slash-separated path exists ("/" and "" name the root).
/// A missing element anywhere, or any other failure while testing the path, gives false
/// without printing. HDF5GroupException only when the file's root group itself cannot be
/// tested (no open file).
bool hdf5LinkExists(const HDF5File& file, const std::string& path);

/// Creates the group at path with every missing group above it; HDF5GroupException when
/// the path exists already or cannot be made, HDF5PropertyException when the link
/// properties cannot be set.
void hdf5CreateGroup(const HDF5File& file, const std::string& path);

/// Opens the group at path; HDF5GroupException "Unable to open the group ..." when it is
/// missing or not a group.
HDF5Group hdf5OpenGroup(const HDF5File& file, const std::string& path);

/// Removes the link at path (a data set or group stays in the file's space, unreachable);
/// HDF5GroupException when it is missing or cannot be removed. Lets a writer replace a
/// data set whose shape cannot change.
void hdf5DeleteLink(const HDF5File& file, const std::string& path);

/// Link-creation properties that make the missing groups above a new object.
HDF5PropertyList hdf5LinkPropertiesWithParents();

}  // namespace quelmar
