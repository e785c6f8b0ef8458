/*
 * Builds and reads MAT struct arrays: a head of five subelements (flags, dimensions, name,
 * field-name width, field names) followed by one value per field of each element. The building
 * constructor fills every value slot with a single shared empty array, which setField replaces
 * while naming each value after its field. deserialize reads the head, then rows * columns *
 * fieldCount elements through readElement. MATFieldNameLength and MATFieldNames carry the fixed
 * width and the names cut to it; the width must be given to MATFieldNames before it reads.
 */
#include "MATStruct.h"

#include "MATArray.h"
#include "MATBytes.h"
#include "MATCodes.h"
#include "MATNumeric.h"
#include "MATReader.h"
#include "MATSubelements.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

#include <algorithm>
#include <stdexcept>

namespace quelmar {

MATStruct::MATStruct(const std::string& name, std::size_t rowCount, std::size_t columnCount,
                     const std::vector<std::string>& names)
    : MATBase(MATTag(miMATRIX, 0)), rows(rowCount), columns(columnCount), fieldCount(names.size()), fieldNames(names) {
  children.push_back(std::make_shared<MATFlags>(mxSTRUCT_CLASS));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  std::size_t longest = 0;
  for (const auto& field : names) longest = std::max(longest, field.size());
  // Each name keeps at least one zero byte after it, so the width is the longest name plus 1.
  // Example: "trigger" (7) and "invalidtimestamp" (16) give a width of 17.
  if (longest + 1 > kMATMaxExtent) QM_THROW(QMException("Field name of " + std::to_string(longest) + " bytes."));
  children.push_back(std::make_shared<MATFieldNameLength>(static_cast<int32_t>(longest + 1)));
  children.push_back(std::make_shared<MATFieldNames>(longest + 1, names));
  // 5 here: the index of the first value, after the five head children.
  firstField = children.size();
  const uint64_t slots = matValueSlots(rows * columns, fieldCount);
  // The shared_ptr argument is built once, so every unset slot points to the same empty array.
  children.resize(firstField + slots, std::make_shared<MATArray<unsigned char>>());
}

MATStruct::MATStruct(const MATFlags& flags) : MATBase(MATTag(miMATRIX, 0)), firstField(1) {
  children.push_back(std::make_shared<MATFlags>(flags));
}

void MATStruct::setField(std::size_t row, std::size_t column, std::size_t field, const Ptr_t& element) {
  uint64_t index = 0;
  // Each step of ((r * columns + c) * fieldCount + f + firstField) is checked in 64 bits. Example:
  // a 1 x 1 struct of 6 fields has 11 children, and field 5 of (0, 0) is (0 * 1 + 0) * 6 + 5 + 5 =
  // 10, its last child.
  if (__builtin_mul_overflow(static_cast<uint64_t>(row), columns, &index) ||
      __builtin_add_overflow(index, static_cast<uint64_t>(column), &index) ||
      __builtin_mul_overflow(index, fieldCount, &index) ||
      __builtin_add_overflow(index, static_cast<uint64_t>(field) + firstField, &index) || index >= children.size()) {
    throw std::out_of_range("MATStruct::setField: no value slot at row " + std::to_string(row) + ", column " +
                            std::to_string(column) + ", field " + std::to_string(field));
  }
  // A field number past the names can still land inside the children (in the next element's
  // slots), so at() guards it; it throws before the slot is touched.
  const std::string& fieldName = fieldNames.at(field);
  children[index] = element;
  // A null element is stored as is and gets no name.
  if (element) element->updateName(fieldName);
}

void MATStruct::serialize(std::ostream& os) const {
  tag.serialize(os);
  serializeChildren(os);
}

void MATStruct::write(std::ostream& os) const {
  if (!writeOmitsTag()) {
    serialize(os);
    return;
  }
  // Child 5 is firstField both for a built struct and for one that has been deserialized; a
  // reader's struct not yet read has only its flags, so nothing is written. Null values are
  // skipped.
  for (std::size_t i = 5; i < children.size(); ++i) {
    if (children[i]) children[i]->serialize(os);
  }
}

void MATStruct::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATStruct.";
  const auto [dimension, name] = readMATMatrixHead(is);
  auto width = std::make_shared<MATFieldNameLength>();
  width->deserialize(is);
  auto names = std::make_shared<MATFieldNames>();
  names->nameLength = static_cast<uint64_t>(width->nameLength);
  names->deserialize(is);
  // A reader's struct already holds its copied flags; any other empty struct gets default struct
  // flags.
  if (children.empty()) children.push_back(std::make_shared<MATFlags>(mxSTRUCT_CLASS));
  // Everything after the flags is dropped, so a second deserialize does not stack a second head
  // onto the first.
  children.resize(1);
  children.insert(children.end(), {dimension, name, width, names});
  firstField = children.size();
  // MATDimension::deserialize refuses negative extents, so these casts never wrap.
  rows = static_cast<uint64_t>(dimension->rows);
  columns = static_cast<uint64_t>(dimension->columns);
  fieldNames = names->names;
  fieldCount = fieldNames.size();
  // Rows outer, columns inner, fields innermost: the values follow each other in one
  // run. Every value takes at least a tag's 8 bytes, so a corrupt count ends with the
  // input; without fields there is nothing to read, however many elements there are.
  uint64_t values = 0;
  // A wrapped product saturates, so the loop below reads until the input gives out instead of
  // stopping at a small wrong count.
  if (__builtin_mul_overflow(rows * columns, fieldCount, &values)) values = UINT64_MAX;
  for (uint64_t i = 0; i < values; ++i) children.push_back(readElement(is));
}

void MATStruct::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

MATFieldNameLength::MATFieldNameLength(int32_t width)
    : MATBase(MATTag::packedSmall(miINT32, 4, static_cast<uint32_t>(width))), nameLength(width) {}

void MATFieldNameLength::serialize(std::ostream& os) const { tag.serialize(os); }

void MATFieldNameLength::deserialize(std::istream& is) {
  // Read as a numeric element, so either tag form on file is accepted.
  MATNumeric<int> number(miINT32);
  number.deserialize(is);
  if (number.data.empty()) QM_THROW(QMException("Field-name length element holds no value."));
  if (number.data.front() < 1) {
    QM_THROW(QMException("Field-name width " + std::to_string(number.data.front()) + " is below 1."));
  }
  nameLength = number.data.front();
  // Held as the writer's packed small form whichever form was read.
  tag = MATTag::packedSmall(miINT32, 4, static_cast<uint32_t>(nameLength));
  QM_LOG(logging::status) << "Deserialized MATFieldNameLength: " << nameLength << ".";
}

MATFieldNames::MATFieldNames(uint64_t width, const std::vector<std::string>& fieldNames)
    : MATBase(MATTag(miINT8, 0)), names(fieldNames), nameLength(width),
      padding(matPadding((width * fieldNames.size()) & kMATMaxByteCount)) {}

void MATFieldNames::serialize(std::ostream& os) const {
  tag.serialize(os);
  for (const auto& name : names) {
    // Longer names are cut at the width and shorter ones zero-filled. Example: at width 17,
    // "trigger" is its 7 bytes then 10 zeros.
    const uint64_t kept = std::min<uint64_t>(name.size(), nameLength);
    writeMATBytes(os, name.data(), kept);
    writeMATZeros(os, nameLength - kept);
  }
  writeMATZeros(os, padding);
}

void MATFieldNames::deserialize(std::istream& is) {
  if (nameLength == 0) QM_THROW(QMException("Field names cannot be read with a width of 0."));
  MATTag stored;
  stored.deserialize(is);
  const std::vector<uint8_t> bytes = readMATElementData(is, stored);
  // Bytes past the last whole width are ignored: 35 bytes at width 17 give two names.
  const uint64_t count = bytes.size() / nameLength;
  names.clear();
  for (uint64_t i = 0; i < count; ++i) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(i * nameLength);
    const auto end = begin + static_cast<std::ptrdiff_t>(nameLength);
    // A name ends at its first zero, or takes all width bytes when it has none.
    names.emplace_back(begin, std::find(begin, end, 0));
  }
  // Rebuilt from the names kept, so ignored trailing bytes are not written back.
  tag = MATTag(miINT8, static_cast<uint32_t>(count * nameLength));
  padding = matPadding(count * nameLength);
  QM_LOG(logging::status) << "Deserialized MATFieldNames.";
  for (const auto& name : names) QM_LOG(logging::status) << name;
}

}  // namespace quelmar
