/*
 * Creates scalar attributes on an HDF5 object and tests whether one exists. A failed or negative
 * HDF5 status becomes the matching HDF5 exception with the attribute's name.
 */
#include "HDF5Attributes.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"
#include "HDF5Types.h"

#include <hdf5.h>

namespace quelmar {

namespace hdf5_attributes {

void createScalar(hid_t objectId, const std::string& name, const HDF5Type& type, const void* value) {
  HDF5ErrorSilencer silence;
  // Create the scalar data space, then the attribute on it, then write the value, throwing at the
  // first step that fails.
  const HDF5DataSpace space(H5Screate(H5S_SCALAR));
  if (!space.valid()) throwHDF5Error<HDF5DataSpaceException>("Unable to create a scalar data space");
  const HDF5Attribute attribute(H5Acreate2(objectId, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!attribute.valid()) throwHDF5Error<HDF5AttributeException>("Unable to create the attribute " + name);
  if (H5Awrite(attribute.get(), type.get(), value) < 0)
    throwHDF5Error<HDF5AttributeException>("Unable to write the attribute " + name);
}

}  // namespace hdf5_attributes

bool hdf5AttributeExists(int64_t objectId, const std::string& name) {
  HDF5ErrorSilencer silence;
  // H5Aexists gives a positive value, zero, or a negative value on error.
  const htri_t exists = H5Aexists(objectId, name.c_str());
  if (exists < 0) throwHDF5Error<HDF5AttributeException>("Unable to test for the attribute " + name);
  return exists > 0;
}

void hdf5CreateStringAttribute(int64_t objectId, const std::string& name, const std::string& value) {
  // The string type is written from a pointer to the text, so the address of that pointer is
  // passed rather than the characters.
  const char* text = value.c_str();
  hdf5_attributes::createScalar(objectId, name, hdf5Utf8StringType(), &text);
}

void hdf5CreateDoubleAttribute(int64_t objectId, const std::string& name, double value) {
  hdf5_attributes::createScalar(objectId, name, hdf5NativeType(HDF5NativeKind::Double), &value);
}

}  // namespace quelmar
