#include "HDF5File.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"

#include <hdf5.h>

namespace quelmar {

HDF5File::HDF5File(HDF5Handle<HDF5Kind::File> handle, std::string name) noexcept
    : m_handle(std::move(handle)), m_name(std::move(name)) {}

void HDF5File::flush() const {
  HDF5ErrorSilencer silence;
  if (H5Fflush(m_handle.get(), H5F_SCOPE_GLOBAL) < 0)
    throwHDF5Error<HDF5FileException>("Unable to flush file " + m_name);
}

void HDF5File::close() {
  if (!m_handle.valid()) return;
  const hid_t id = m_handle.release();
  HDF5ErrorSilencer silence;
  if (H5Fclose(id) < 0) throwHDF5Error<HDF5FileException>("Unable to close file " + m_name);
}

HDF5File openHDF5File(const std::string& path, const std::string& name) {
  const std::string& shown = name.empty() ? path : name;
  HDF5ErrorSilencer silence;
  HDF5Handle<HDF5Kind::File> handle(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
  if (handle.valid()) return HDF5File(std::move(handle), shown);
  // The create attempt clears the stack, and the open attempt's report is usually the
  // telling one (no such file, not an HDF5 file), so keep it first.
  const std::string openStack = hdf5ErrorStackText();
  handle = HDF5Handle<HDF5Kind::File>(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT));
  if (handle.valid()) return HDF5File(std::move(handle), shown);
  throwHDF5Error<HDF5FileException>("Unable to open or create file " + shown + openStack);
}

bool hdf5FileOpens(const std::string& path) {
  HDF5ErrorSilencer silence;
  const hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (id < 0) return false;
  return H5Fclose(id) >= 0;
}

}  // namespace quelmar
