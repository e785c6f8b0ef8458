/*
 * Throws a QMException naming the role, element kind and record whose HDF5 writer is used before
 * it is built.
 */
#include "HDF5FieldWriters.h"

namespace quelmar {
namespace detail {

void throwHDF5WriterNotBuilt(const char* role, HDF5ElementKind kind, const char* recordName) {
  QM_THROW(QMException(std::string("The HDF5 ") + hdf5ElementKindName(kind) + " " + role + " writer of " +
                       recordName + " is not built yet."));
}

}  // namespace detail
}  // namespace quelmar
