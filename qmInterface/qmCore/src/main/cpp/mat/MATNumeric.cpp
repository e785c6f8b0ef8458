#include "MATNumeric.h"

#include "MATBytes.h"
#include "MATCodes.h"
#include "QMException.h"
#include "QMLog.h"

namespace quelmar {

template <class T>
MATNumeric<T>::MATNumeric(uint32_t typeCode) : MATBase(MATTag(typeCode, 0)) {}

template <class T>
void MATNumeric<T>::serialize(std::ostream& os) const {
  tag.serialize(os);
  if (tag.small) return;
  const uint64_t written = std::min<uint64_t>(dataBytes, data.size() * sizeof(T));
  writeMATBytes(os, data.data(), written);
  writeMATZeros(os, dataBytes - written + padding);
}

template <class T>
void MATNumeric<T>::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATNumeric.";
  MATTag elementTag;
  elementTag.deserialize(is);
  readAfterTag(elementTag, is);
}

template <class T>
void MATNumeric<T>::readAfterTag(const MATTag& elementTag, std::istream& is) {
  tag = elementTag;
  const uint32_t width = tag.valueSize();
  if (tag.dataType() != MATValueTraits<T>::dataType) {
    QM_THROW(QMException(std::string("Numeric element of type ") + matDataTypeName(tag.dataType()) +
                         " cannot be read as " + matDataTypeName(MATValueTraits<T>::dataType) + "."));
  }
  const uint64_t count = tag.bytes / width;
  if (tag.small) {
    // At most 4 bytes sit in the tag; a count beyond them has no values to give.
    const uint32_t held = std::min<uint32_t>(tag.bytes, 4) / width;
    // Sized for one value of any width, though at most 4 bytes are ever set.
    const uint8_t word[8] = {static_cast<uint8_t>(tag.smallData), static_cast<uint8_t>(tag.smallData >> 8),
                             static_cast<uint8_t>(tag.smallData >> 16), static_cast<uint8_t>(tag.smallData >> 24)};
    data.assign(held, T());
    for (uint32_t i = 0; i < held; ++i) data[i] = loadMATValue<T>(word, i);
    // The values live in the tag: nothing follows it on file.
    dataBytes = 0;
    padding = 0;
    return;
  }
  // Bytes beyond the last whole value belong to the element and are consumed with it.
  const std::vector<uint8_t> bytes = readMATBytes(is, tag.bytes);
  data.resize(count);
  for (uint64_t i = 0; i < count; ++i) data[i] = loadMATValue<T>(bytes.data(), i);
  dataBytes = count * width;
  tag.bytes = static_cast<uint32_t>(dataBytes);
  padding = matPadding(dataBytes);
  skipMATBytes(is, matPadding(bytes.size()));
}

#define QM_MAT_INSTANTIATE(T) template class MATNumeric<T>;
QM_MAT_FOR_EACH_VALUE_TYPE(QM_MAT_INSTANTIATE)
#undef QM_MAT_INSTANTIATE

}  // namespace quelmar
