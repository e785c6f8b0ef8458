/*
 * Formats the calling thread's HDF5 error stack into text and throws the layer's exceptions
 * through QM_THROW. The throw templates are defined here and explicitly instantiated once for each
 * exception class.
 */
#include "HDF5Exception.h"

#include "QMException.h"

#include <hdf5.h>

#include <cstdio>

namespace quelmar {

namespace hdf5_error_text {

std::string messageText(hid_t messageId) {
  char text[256] = {};
  // A message id that cannot be read shows as "?".
  if (H5Eget_msg(messageId, nullptr, text, sizeof(text)) < 0) return "?";
  return text;
}

herr_t appendEntry(unsigned number, const H5E_error2_t* entry, void* clientData) {
  auto& text = *static_cast<std::string*>(clientData);
  char index[16];
  // Entry 3 prints as "#003", and numbers of 1000 or more print in full.
  std::snprintf(index, sizeof(index), "#%03u", number);
  text += "\n  ";
  text += index;
  text += ' ';
  text += entry->func_name != nullptr ? entry->func_name : "?";
  text += "(): ";
  // Some descriptions quote asctime, line feed included; keep one line per entry.
  for (const char* c = entry->desc != nullptr ? entry->desc : ""; *c != '\0'; ++c)
    if (*c != '\n') text += *c;
  text += " (" + messageText(entry->maj_num) + ": " + messageText(entry->min_num) + ")";
  // Returning 0 keeps the walk going over every entry.
  return 0;
}

}  // namespace hdf5_error_text

std::string hdf5ErrorStackText() {
  std::string entries;
  // H5Ewalk2 and H5Eget_msg leave the stack untouched, unlike the rest of the API.
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, hdf5_error_text::appendEntry, &entries);
  // An empty stack gives an empty string, so the message gets no stack header.
  if (entries.empty()) return entries;
  return "\nHDF5 error stack:" + entries;
}

template <class E>
void throwHDF5(const std::string& message) {
  QM_THROW(E(message));
}

template <class E>
void throwHDF5Error(const std::string& text) {
  QM_THROW(E(text + hdf5ErrorStackText()));
}

// Every exception type thrown through these templates must be instantiated here, or linking fails.
#define QM_HDF5_INSTANTIATE_THROWS(E)                      \
  template void throwHDF5<E>(const std::string& message); \
  template void throwHDF5Error<E>(const std::string& text);
QM_HDF5_INSTANTIATE_THROWS(HDF5Exception)
QM_HDF5_INSTANTIATE_THROWS(HDF5FileException)
QM_HDF5_INSTANTIATE_THROWS(HDF5GroupException)
QM_HDF5_INSTANTIATE_THROWS(HDF5DataSetException)
QM_HDF5_INSTANTIATE_THROWS(HDF5DataSpaceException)
QM_HDF5_INSTANTIATE_THROWS(HDF5PropertyException)
QM_HDF5_INSTANTIATE_THROWS(HDF5DataTypeException)
QM_HDF5_INSTANTIATE_THROWS(HDF5AttributeException)
#undef QM_HDF5_INSTANTIATE_THROWS

}  // namespace quelmar
