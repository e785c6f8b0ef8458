#include "HDF5ErrorSilencer.h"

#include <hdf5.h>

#include <type_traits>

namespace quelmar {

static_assert(std::is_same<H5E_auto2_t, HDF5ErrorSilencer::Handler>::value,
              "HDF5ErrorSilencer::Handler must match H5E_auto2_t");

HDF5ErrorSilencer::HDF5ErrorSilencer() noexcept {
  // A report set through the old H5Eset_auto1 cannot be read back here; it is then left
  // switched off rather than restored wrongly.
  m_saved = H5Eget_auto2(H5E_DEFAULT, &m_handler, &m_clientData) >= 0;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

HDF5ErrorSilencer::~HDF5ErrorSilencer() {
  if (m_saved) H5Eset_auto2(H5E_DEFAULT, m_handler, m_clientData);
}

}  // namespace quelmar
