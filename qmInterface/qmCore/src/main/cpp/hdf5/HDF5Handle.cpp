/*
 * Closes HDF5 identifiers for the handle template. reset picks the close call by the handle's
 * kind, silences HDF5's printing, and turns a failed close into a logged warning rather than an
 * exception. Files, groups, data sets, types and attributes close through the helpers declared
 * with HDF5File, which take a write the disk refused as done. Data spaces and property lists close
 * directly. Each kind is instantiated here, matching the extern declarations in the header.
 */
#include "HDF5Handle.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "QMLog.h"

#include <hdf5.h>

#include <type_traits>

namespace quelmar {

static_assert(std::is_same<hid_t, int64_t>::value, "HDF5 identifiers are held as int64_t");

namespace hdf5_handle {

// Negative means failure. For a file, a refused write counts as failure even when the close itself
// succeeded, so reset warns about it.
herr_t closeId(HDF5Kind kind, hid_t id) {
  switch (kind) {
    case HDF5Kind::File: {
      int refusedWrite = 0;
      return hdf5CloseFile(id, refusedWrite) < 0 || refusedWrite != 0 ? -1 : 0;
    }
    case HDF5Kind::Group: return hdf5CloseObject(H5Gclose, id);
    case HDF5Kind::DataSet: return hdf5CloseObject(H5Dclose, id);
    case HDF5Kind::DataSpace: return H5Sclose(id);
    case HDF5Kind::Type: return hdf5CloseObject(H5Tclose, id);
    case HDF5Kind::PropertyList: return H5Pclose(id);
    case HDF5Kind::Attribute: return hdf5CloseObject(H5Aclose, id);
  }
  // Reached only for a value outside the enumerators; it counts as a failed close.
  return -1;
}

const char* kindName(HDF5Kind kind) {
  switch (kind) {
    case HDF5Kind::File: return "file";
    case HDF5Kind::Group: return "group";
    case HDF5Kind::DataSet: return "data set";
    case HDF5Kind::DataSpace: return "data space";
    case HDF5Kind::Type: return "data type";
    case HDF5Kind::PropertyList: return "property list";
    case HDF5Kind::Attribute: return "attribute";
  }
  return "object";
}

}  // namespace hdf5_handle

template <HDF5Kind Kind>
void HDF5Handle<Kind>::reset() noexcept {
  if (m_id < 0) return;
  // The id is cleared before closing, so a handle whose close fails holds nothing afterwards and
  // is never closed twice.
  const hid_t id = std::exchange(m_id, -1);
  HDF5ErrorSilencer silence;
  if (hdf5_handle::closeId(Kind, id) >= 0) return;
  try {
    QM_LOG(logging::warning) << "HDF5: closing a " << hdf5_handle::kindName(Kind) << " failed"
                             << hdf5ErrorStackText();
  } catch (...) {
    // Closing runs in destructors; a log line that cannot be composed is dropped.
  }
}

template class HDF5Handle<HDF5Kind::File>;
template class HDF5Handle<HDF5Kind::Group>;
template class HDF5Handle<HDF5Kind::DataSet>;
template class HDF5Handle<HDF5Kind::DataSpace>;
template class HDF5Handle<HDF5Kind::Type>;
template class HDF5Handle<HDF5Kind::PropertyList>;
template class HDF5Handle<HDF5Kind::Attribute>;

}  // namespace quelmar
