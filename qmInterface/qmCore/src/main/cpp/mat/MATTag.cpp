/*
 * Encodes and decodes the 8-byte tag of a data element, and fetches an element's data bytes once
 * its tag is read. A tag read from a file whose first word has a non-zero upper half is held
 * unpacked as the small form; packedSmall builds the writer's packed form. serialize writes both
 * as the same two words.
 */
#include "MATTag.h"

#include "MATBytes.h"
#include "MATCodes.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

MATTag MATTag::packedSmall(uint32_t dataType, uint32_t count, uint32_t data) {
  // Example: packedSmall(miINT32, 4, 17) holds 4 << 16 | miINT32 in type and 17 in bytes; type
  // exceeds 0xFFFF, so serialize writes those two words unchanged.
  MATTag tag(count << 16 | dataType, data);
  tag.small = true;
  tag.smallData = data;
  return tag;
}

// Only a packed tag has a type above 0xFFFF; its lower half is the data type.
uint32_t MATTag::dataType() const { return small && type > 0xFFFF ? type & 0xFFFF : type; }

uint32_t MATTag::valueSize() const {
  const uint32_t width = matDataTypeWidth(dataType());
  if (width == 0) QM_THROW(QMException("Not supported data type for numeric element."));
  return width;
}

void MATTag::serialize(std::ostream& os) const {
  // A read small tag is packed again here; a writer's packed tag takes the normal path and yields
  // the same bytes.
  if (small && type <= 0xFFFF) {
    writeMATWord(os, bytes << 16 | type);
    writeMATWord(os, smallData);
    return;
  }
  writeMATWord(os, type);
  writeMATWord(os, bytes);
}

void MATTag::deserialize(std::istream& is) {
  const uint32_t first = readMATWord(is);
  const uint32_t second = readMATWord(is);
  // A non-zero upper half of the first word marks the small form.
  small = first >= 0x10000;
  if (small) {
    type = first & 0xFFFF;
    bytes = first >> 16;
    smallData = second;
  } else {
    type = first;
    bytes = second;
    smallData = 0;
  }
  QM_LOG(logging::status) << "Deserialized MATTag: Type: " << static_cast<MATDataType_enum>(type)
                          << ", bytes: " << bytes << ", compressed: " << (small ? 1 : 0)
                          << ", zipped: " << (type == miCOMPRESSED ? 1 : 0) << ".";
}

std::vector<uint8_t> readMATElementData(std::istream& is, const MATTag& tag) {
  if (tag.small) {
    // At most 4 bytes, taken from the data word lowest byte first; nothing is read from the
    // stream.
    std::vector<uint8_t> bytes(std::min<uint32_t>(tag.bytes, 4));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(tag.smallData >> (8 * i));
    return bytes;
  }
  std::vector<uint8_t> bytes = readMATBytes(is, tag.bytes);
  // The padding is skipped so that the stream stands at the next element.
  skipMATBytes(is, matPadding(tag.bytes));
  return bytes;
}

}  // namespace quelmar
