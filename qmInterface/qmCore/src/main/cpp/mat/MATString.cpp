/*
 * Converts between the node's UTF-8 texts and the 16-bit code units a MAT character array holds,
 * and writes and reads that array. Building from a text runs textCodeUnits, sizes the miUINT16
 * data tag and its padding from the unit count, and adds flags, dimensions and name as children 0
 * to 2. serialize writes the tag, the children, the data tag, the units and zeros. deserialize
 * reads the dimensions and name, decodes whichever stored character type it meets into code units,
 * and rebuilds the data tag as miUINT16, so a read string is written back in the same form as a
 * built one.
 */
#include "MATString.h"

#include "MATBytes.h"
#include "MATCodes.h"
#include "MATSubelements.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

namespace quelmar {

namespace {

// Below 0x10000 a code point is one unit; above it becomes a surrogate pair. Example: 0x1F600 -
// 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
void appendCodePoint(std::vector<uint16_t>& units, uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    QM_THROW(QMException("Character data holds the invalid code point " + std::to_string(codePoint) + "."));
  }
  if (codePoint < 0x10000) {
    units.push_back(static_cast<uint16_t>(codePoint));
    return;
  }
  codePoint -= 0x10000;
  units.push_back(static_cast<uint16_t>(0xD800 + (codePoint >> 10)));
  units.push_back(static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF)));
}

[[noreturn]] void throwMalformedUtf8(std::size_t at) {
  QM_THROW(QMException("Character data holds malformed UTF-8 at byte " + std::to_string(at) + "."));
}

// The largest size_t, which no byte offset into a buffer reaches, so it cannot be mistaken for the
// position of a bad byte.
constexpr std::size_t kWellFormed = static_cast<std::size_t>(-1);

/// Appends the UTF-16 code units of UTF-8 bytes; returns kWellFormed, or the offset of
/// the first byte that is not well-formed UTF-8 (overlong forms and encoded surrogates
/// included), with units then holding only what came before it.
std::size_t appendUtf8(const uint8_t* bytes, std::size_t size, std::vector<uint16_t>& units) {
  // Indexed by the count of continuation bytes: a smaller code point in a sequence of that length
  // is an overlong form.
  static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < size;) {
    const uint8_t lead = bytes[i];
    std::size_t more = 0;
    uint32_t codePoint = lead;
    // The lead byte's high bits give the number of continuation bytes, and its low bits the top
    // bits of the code point; a byte below 0x80 stands for itself with more at 0.
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      codePoint = lead & 0x07;
    } else if (lead >= 0x80) {
      return i;
    }
    // Written as a subtraction so it cannot overflow; i < size keeps it at 0 or more. A sequence
    // cut off by the end is reported at its lead byte.
    if (more > size - i - 1) return i;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i + k;
      codePoint = codePoint << 6 | (bytes[i + k] & 0x3F);
    }
    // Example: C0 80 decodes to 0, below kLeast[1] = 0x80, so it is refused at its lead; ED A0 80
    // decodes to 0xD800, a surrogate, also refused.
    if (codePoint < kLeast[more] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return i;
    // The checks above already exclude every value appendCodePoint would throw for.
    appendCodePoint(units, codePoint);
    i += more + 1;
  }
  return kWellFormed;
}

std::vector<uint16_t> decodeUtf8(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> units;
  const std::size_t bad = appendUtf8(bytes.data(), bytes.size(), units);
  if (bad != kWellFormed) throwMalformedUtf8(bad);
  return units;
}

/// Node texts are UTF-8, and MATLAB reads a character as one UTF-16 code unit, so a
/// well-formed text is converted; any other text keeps one code unit per byte, so no
/// byte is lost or refused.
std::vector<uint16_t> textCodeUnits(const std::string& text) {
  std::vector<uint16_t> units;
  units.reserve(text.size());
  // On failure units may hold a partial decoding; assign discards it. Example: a lone byte 0xE9
  // announces two continuation bytes that are absent, so the text becomes the single unit 0x00E9.
  if (appendUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), units) == kWellFormed) return units;
  units.assign(text.size(), 0);
  // The cast through unsigned char keeps a byte from 0x80 up from sign-extending into a unit such
  // as 0xFFE9.
  for (std::size_t i = 0; i < text.size(); ++i) units[i] = static_cast<unsigned char>(text[i]);
  return units;
}

std::vector<uint16_t> decodeCharacters(uint32_t type, const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> units;
  switch (type) {
    case miUINT16:
    case miUTF16:
      // Two bytes per unit; a trailing odd byte is dropped.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(loadMATValue<uint16_t>(bytes.data() + i, 0));
      return units;
    case miUINT8:
    case miINT8:
      // Each byte is widened to one unit without sign extension, miINT8 included.
      return std::vector<uint16_t>(bytes.begin(), bytes.end());
    case miUTF8:
      return decodeUtf8(bytes);
    case miUTF32:
      // A trailing group of fewer than 4 bytes is dropped; an out-of-range code point throws in
      // appendCodePoint.
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) appendCodePoint(units, loadMATValue<uint32_t>(bytes.data() + i, 0));
      return units;
    default:
      QM_THROW(QMException(std::string("Character data of type ") + matDataTypeName(type) + " is not supported."));
  }
}

}  // namespace

// Only the flags child: deserialize adds the dimensions and the name.
MATString::MATString() : MATBase(MATTag(miMATRIX, 0)), dataTag(miUINT16, 0) {
  children.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
}

MATString::MATString(const std::string& name, const std::string& value)
    : MATBase(MATTag(miMATRIX, 0)), text(textCodeUnits(value)) {
  // Two bytes per unit. Example: "héllo" is 6 UTF-8 bytes but 5 units, so textBytes is 10.
  textBytes = 2 * text.size();
  dataTag = MATTag(miUINT16, static_cast<uint32_t>(textBytes));
  padding = matPadding(textBytes & kMATMaxByteCount);
  children.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
  // MATDimension refuses a unit count above kMATMaxExtent, so an oversized text throws here, after
  // the tag and padding are set.
  children.push_back(std::make_shared<MATDimension>(1, text.size()));
  children.push_back(std::make_shared<MATName>(name));
}

void MATString::serialize(std::ostream& os) const {
  tag.serialize(os);
  serializeChildren(os);
  dataTag.serialize(os);
  // The smaller of the two governs what is copied and any excess of textBytes goes out as zeros,
  // so exactly textBytes + padding bytes follow the data tag.
  const uint64_t written = std::min<uint64_t>(textBytes, 2 * text.size());
  writeMATBytes(os, text.data(), written);
  writeMATZeros(os, textBytes - written + padding);
}

void MATString::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATString.";
  const auto [dimension, name] = readMATMatrixHead(is);
  MATTag stored;
  stored.deserialize(is);
  // The data's own count decides how much is consumed: in UTF-8 it is not the number
  // of characters the dimensions give.
  text = decodeCharacters(stored.dataType(), readMATElementData(is, stored));
  // Stored as miUINT16 from now on: a 3-byte UTF-8 character read here becomes one unit and is
  // written back as 2 bytes.
  textBytes = 2 * text.size();
  dataTag = MATTag(miUINT16, static_cast<uint32_t>(textBytes));
  padding = matPadding(textBytes);
  // Replaces any children held before, with fresh character-class flags in place of a copy of
  // those read.
  children.assign({std::make_shared<MATFlags>(mxCHAR_CLASS), dimension, name});
}

void MATString::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

MATBase::Ptr_t makeStringElement(const std::string& text) { return std::make_shared<MATString>("", text); }

}  // namespace quelmar
