/*
 * Reads and writes the three subelements at the head of every matrix (array flags, dimensions and
 * name) and provides readMATMatrixHead and setMatrixName, which the string and struct elements
 * share. Each deserialize leaves its tag in the normal form with the byte count the writer would
 * use, so a read subelement is written back as a built one would be, whatever form the file held.
 * Dimensions beyond two are folded into the columns; names given through updateName have dots
 * replaced, names read keep them.
 */
#include "MATSubelements.h"

#include "MATBytes.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {

namespace {
std::string withUnderscores(std::string text) {
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

// The limit is checked before the cast to int32_t.
int32_t checkedExtent(std::size_t extent) {
  if (extent > kMATMaxExtent) {
    QM_THROW(QMException("Matrix extent " + std::to_string(extent) + " exceeds the limit " +
                         std::to_string(kMATMaxExtent) + "."));
  }
  return static_cast<int32_t>(extent);
}
}  // namespace

MATFlags::MATFlags() : MATBase(MATTag(miUINT32, 0)) {}

MATFlags::MATFlags(MATArrayType_enum cls, bool complex, bool global, bool logical)
    : MATBase(MATTag(miUINT32, 0)),
      flagsWord((cls & 0xFF) | (complex ? kMATComplexFlag : 0) | (global ? kMATGlobalFlag : 0) |
                (logical ? kMATLogicalFlag : 0)),
      complex(complex),
      global(global),
      logical(logical) {}

void MATFlags::serialize(std::ostream& os) const {
  tag.serialize(os);
  writeMATWord(os, flagsWord);
  writeMATWord(os, nzmax);
}

void MATFlags::deserialize(std::istream& is) {
  tag.deserialize(is);
  // A small-form flags tag holds at most 4 bytes, not the two words of the flags.
  if (tag.small || tag.bytes != 8) {
    QM_THROW(QMException("Array flags subelement of " + std::to_string(tag.bytes) + " bytes; 8 expected."));
  }
  flagsWord = readMATWord(is);
  nzmax = readMATWord(is);
  complex = (flagsWord & kMATComplexFlag) != 0;
  global = (flagsWord & kMATGlobalFlag) != 0;
  logical = (flagsWord & kMATLogicalFlag) != 0;
  QM_LOG(logging::status) << "Deserialized MATFlags: Type: " << static_cast<MATArrayType_enum>(arrayClass())
                          << ", complex: " << complex << ", global: " << global << ", logical: " << logical << ".";
}

MATDimension::MATDimension() : MATBase(MATTag(miINT32, 0)) {}

MATDimension::MATDimension(std::size_t rows, std::size_t columns)
    : MATBase(MATTag(miINT32, 0)), rows(checkedExtent(rows)), columns(checkedExtent(columns)) {}

void MATDimension::serialize(std::ostream& os) const {
  tag.serialize(os);
  writeMATWord(os, static_cast<uint32_t>(rows));
  writeMATWord(os, static_cast<uint32_t>(columns));
}

void MATDimension::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATDimensions.";
  tag.deserialize(is);
  if (tag.small) {
    // No room for two extents: they stay as they were, and the tag is held as written.
    tag = MATTag(miINT32, 8);
    return;
  }
  // Each extent is one 4-byte word, and fewer than two is refused.
  if (tag.bytes < 8 || tag.bytes % 4 != 0) {
    QM_THROW(QMException("Dimensions subelement of " + std::to_string(tag.bytes) +
                         " bytes; a multiple of 4 of at least 8 expected."));
  }
  const uint32_t extents = tag.bytes / 4;
  // Extents after the first multiply into the columns, checked after each factor. Example: 2 x 3 x
  // 4 gives rows 2 and columns 12, still 24 values; a zero extent makes the columns 0.
  int64_t folded = 1;
  for (uint32_t i = 0; i < extents; ++i) {
    const auto extent = static_cast<int32_t>(readMATWord(is));
    if (extent < 0) QM_THROW(QMException("Negative matrix extent " + std::to_string(extent) + "."));
    if (i == 0) {
      rows = extent;
      continue;
    }
    folded *= extent;
    if (folded > static_cast<int64_t>(kMATMaxExtent)) {
      QM_THROW(QMException("Matrix extents beyond the first multiply to more than " + std::to_string(kMATMaxExtent) +
                           "."));
    }
  }
  columns = static_cast<int32_t>(folded);
  // An odd number of extents leaves 4 bytes short of the 8-byte boundary, which are skipped here.
  skipMATBytes(is, matPadding(tag.bytes));
  // Two extents, as serialize writes them.
  tag = MATTag(miINT32, 8);
}

uint64_t MATDimension::count() const {
  // Negative extents, possible only when the public fields are set directly, count as 0.
  return static_cast<uint64_t>(std::max(rows, 0)) * static_cast<uint64_t>(std::max(columns, 0));
}

MATName::MATName(const std::string& text) : MATBase(MATTag(miINT8, 0)) { updateName(text); }

void MATName::serialize(std::ostream& os) const {
  tag.serialize(os);
  // An empty name is the tag alone, with no padding.
  if (name.empty()) return;
  os.write(name.data(), static_cast<std::streamsize>(name.size()));
  writeMATZeros(os, padding);
}

void MATName::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATName.";
  tag.deserialize(is);
  if (tag.small) {
    // The small form holds at most 4 name bytes in its data word, lowest byte first.
    const uint32_t count = std::min<uint32_t>(tag.bytes, 4);
    name.assign(count, '\0');
    for (uint32_t i = 0; i < count; ++i) name[i] = static_cast<char>(tag.smallData >> (8 * i));
    // Held in the normal form from now on, as the writer writes names.
    tag = MATTag(miINT8, count);
    padding = matPadding(count);
    return;
  }
  // Read as stored, dots included.
  const std::vector<uint8_t> bytes = readMATBytes(is, tag.bytes);
  name.assign(bytes.begin(), bytes.end());
  padding = matPadding(tag.bytes);
  skipMATBytes(is, padding);
}

void MATName::updateName(const std::string& text) {
  name = withUnderscores(text);
  padding = matPadding(name.size());
}

MATMatrixHead readMATMatrixHead(std::istream& is) {
  // Fresh subelements on every call, so no two matrices share a head.
  MATMatrixHead head{std::make_shared<MATDimension>(), std::make_shared<MATName>()};
  head.dimension->deserialize(is);
  head.name->deserialize(is);
  return head;
}

void setMatrixName(MATBase& matrix, const std::string& name, const char* function, const char* file, int line) {
  // A reader's struct before deserialize has only its flags, so at() throws for it.
  auto* nameElement = dynamic_cast<MATName*>(matrix.children.at(2).get());
  if (nameElement == nullptr) throwApiException(QMAPIException("Element is not of type MATName."), function, file, line);
  nameElement->updateName(name);
}

}  // namespace quelmar
