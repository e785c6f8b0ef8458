/*
 * Tests, creates, opens and removes links by path in an open HDF5 file. Each call runs under an
 * error silencer, so HDF5 prints nothing and failures come out as exceptions with the error stack.
 * hdf5CreateGroup takes its link properties from hdf5LinkPropertiesWithParents, which has HDF5
 * make the missing intermediate groups.
 */
#include "HDF5Links.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"
#include "HDF5File.h"

#include <hdf5.h>

namespace quelmar {

bool hdf5LinkExists(const HDF5File& file, const std::string& path) {
  HDF5ErrorSilencer silence;
  // The root must test as present (result above 0). A negative result, as for an id that is no
  // open file, throws before the path is tested.
  if (H5Oexists_by_name(file.id(), "/", H5P_DEFAULT) <= 0)
    throwHDF5Error<HDF5GroupException>("Unable to test the root group of file " + file.name());
  // An empty path, or one of slashes only such as "//", has no character other than '/'. It names
  // the root, which has just tested as present.
  if (path.find_first_not_of('/') == std::string::npos) return true;
  // Below a missing element H5Lexists fails rather than answering false; silenced, both
  // mean absent, as does a path through a data set.
  return H5Lexists(file.id(), path.c_str(), H5P_DEFAULT) > 0;
}

HDF5PropertyList hdf5LinkPropertiesWithParents() {
  HDF5ErrorSilencer silence;
  // Held in a handle, so a failure in the next call closes the list before the exception leaves.
  HDF5PropertyList properties(H5Pcreate(H5P_LINK_CREATE));
  if (!properties.valid()) throwHDF5Error<HDF5PropertyException>("Unable to create link creation properties");
  if (H5Pset_create_intermediate_group(properties.get(), 1) < 0)
    throwHDF5Error<HDF5PropertyException>("Unable to set the creation of intermediate groups");
  return properties;
}

void hdf5CreateGroup(const HDF5File& file, const std::string& path) {
  const HDF5PropertyList linkProperties = hdf5LinkPropertiesWithParents();
  HDF5ErrorSilencer silence;
  // The handle closes the new group when the call returns; only its creation is wanted.
  const HDF5Group group(H5Gcreate2(file.id(), path.c_str(), linkProperties.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!group.valid()) throwHDF5Error<HDF5GroupException>("Unable to create the group " + path + " in " + file.name());
}

HDF5Group hdf5OpenGroup(const HDF5File& file, const std::string& path) {
  HDF5ErrorSilencer silence;
  HDF5Group group(H5Gopen2(file.id(), path.c_str(), H5P_DEFAULT));
  if (!group.valid()) throwHDF5Error<HDF5GroupException>("Unable to open the group " + path + " in " + file.name());
  return group;
}

void hdf5DeleteLink(const HDF5File& file, const std::string& path) {
  HDF5ErrorSilencer silence;
  if (H5Ldelete(file.id(), path.c_str(), H5P_DEFAULT) < 0)
    throwHDF5Error<HDF5GroupException>("Unable to remove the link " + path + " in " + file.name());
}

}  // namespace quelmar
