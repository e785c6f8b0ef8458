/*
 * Builds, writes and reads MAT-file matrix elements for every value type that
 * QM_MAT_FOR_EACH_VALUE_TYPE lists. The constructors fill the flags, dimension and name children,
 * and assignMatrixData caches the tag, byte count and padding of the real part and of the optional
 * imaginary part. dataSize and serialize rely on those cached sizes. Reading runs
 * readDimensionsAndName first, then each part's tag and values. The double specialization also
 * accepts parts stored in narrower integer types and widens them. Scalars of at most four bytes
 * live in the tag's small form instead of a data part.
 */
#include "MATArray.h"

#include "MATBytes.h"
#include "MATSubelements.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

#include <algorithm>

namespace quelmar {

namespace {

// An empty vector counts as all zero, which is harmless because matMatrixPart gives an empty part
// zero bytes either way.
template <class T>
bool allZero(const std::vector<T>& values) {
  // Compared in T: a NaN is not zero, -0.0 is.
  return std::all_of(values.begin(), values.end(), [](const T& v) { return v == T(0); });
}

// Gives the byte width of one value for each stored type the double reader accepts; any other type
// throws here. Because this runs before any bytes are read, storedDouble only ever sees these
// types.
uint32_t storedDoubleWidth(uint32_t type) {
  switch (type) {
    case miUINT8:
      return 1;
    case miINT16:
    case miUINT16:
      return 2;
    case miINT32:
      return 4;
    case miDOUBLE:
      return 8;
    default:
      QM_THROW(QMAPIException("Unsupported compression method of double values."));
  }
}

// Loads value i of the buffer in the stored type and converts it to double. miUINT8 needs no load
// helper, because each byte is one value.
double storedDouble(uint32_t type, const uint8_t* bytes, std::size_t i) {
  switch (type) {
    case miUINT8:
      return bytes[i];
    case miINT16:
      return loadMATValue<int16_t>(bytes, i);
    case miUINT16:
      return loadMATValue<uint16_t>(bytes, i);
    case miINT32:
      return loadMATValue<int32_t>(bytes, i);
    default:
      return loadMATValue<double>(bytes, i);
  }
}

}  // namespace

// Returns count values of width bytes each as raw bytes, taken from the tag's small form or from
// the stream. For example, with count 3 and width 2 it needs 6 bytes, more than the at most 4 a
// small tag holds, so it throws. With count 2 and width 2 it needs 4 bytes, which fit.
std::vector<uint8_t> readMATMatrixData(std::istream& is, const MATTag& partTag, uint64_t count, uint32_t width) {
  // A data subelement's count is 32 bits: more values than that cannot be stored.
  if (count > kMATMaxByteCount / width) {
    QM_THROW(QMException("Matrix of " + std::to_string(count) + " values of " + std::to_string(width) +
                         " bytes exceeds the byte count limit " + std::to_string(kMATMaxByteCount) + "."));
  }
  // This cannot overflow, because the check above bounds count by kMATMaxByteCount / width.
  const uint64_t needed = count * width;
  if (partTag.small) {
    const uint32_t held = std::min<uint32_t>(partTag.bytes, 4);
    if (needed > held) {
      QM_THROW(QMException("Matrix data of " + std::to_string(held) + " bytes holds fewer than the " +
                           std::to_string(count) + " values of its dimensions."));
    }
    std::vector<uint8_t> bytes(needed);
    // Small data is unpacked low byte first: byte i is bits 8i to 8i+7 of smallData.
    for (uint64_t i = 0; i < needed; ++i) bytes[i] = static_cast<uint8_t>(partTag.smallData >> (8 * i));
    return bytes;
  }
  // Large data is followed by padding in the stream, which is skipped so the stream stands at the
  // next element.
  std::vector<uint8_t> bytes = readMATBytes(is, needed);
  skipMATBytes(is, matPadding(needed));
  return bytes;
}

// Sizes one data part. With compactZeros each value takes one miUINT8 byte; otherwise it takes
// stored.width bytes of stored.type. For example, 10 doubles give 80 bytes, or 10 bytes when all
// of them are zero.
MATMatrixPart matMatrixPart(const MATClassDataType& stored, uint64_t count, bool compactZeros) {
  MATMatrixPart part;
  part.bytes = compactZeros ? count : count * stored.width;
  part.tag = MATTag(compactZeros ? uint32_t{miUINT8} : uint32_t{stored.type}, static_cast<uint32_t>(part.bytes));
  // The padding of the count the tag holds: a count beyond 32 bits is refused when the
  // sizes are set, before anything is written.
  part.padding = matPadding(part.bytes & kMATMaxByteCount);
  return part;
}

namespace {
/// Reads of at least this many bytes ask the input whether it holds them all; smaller
/// ones take a single block anyway.
constexpr uint64_t kMATDirectReadBytes = uint64_t{1} << 16;

/// The values of a matrix's data subelement stored in T's own width. When the input
/// shows that it holds them all, they are read straight into values, without a byte
/// buffer grown block by block and a copy out of it.
template <class T>
void readMATMatrixValues(std::istream& is, const MATTag& partTag, uint64_t count, std::vector<T>& values) {
  // The direct path needs a large data tag, a byte count within the 32-bit limit and at least
  // kMATDirectReadBytes bytes. Everything else, an oversized count included, goes through
  // readMATMatrixData, which reports it.
  if (!partTag.small && count <= kMATMaxByteCount / sizeof(T) && count * sizeof(T) >= kMATDirectReadBytes) {
    const uint64_t needed = count * sizeof(T);
    const int64_t left = matBytesLeft(is);
    // A negative answer, or fewer bytes left than needed, takes the buffered path.
    if (left >= 0 && static_cast<uint64_t>(left) >= needed) {
      values.resize(static_cast<std::size_t>(count));
      readMATExact(is, values.data(), static_cast<std::size_t>(needed));
      skipMATBytes(is, matPadding(needed));
      return;
    }
  }
  const std::vector<uint8_t> raw = readMATMatrixData(is, partTag, count, sizeof(T));
  values.resize(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) values[i] = loadMATValue<T>(raw.data(), i);
}
}  // namespace

// An empty matrix: a uint8 class, a 0x0 dimension, an empty name and uint8 part tags of zero
// bytes.
template <class T>
MATArray<T>::MATArray() : MATBase(MATTag(miMATRIX, 0)), realTag(miUINT8, 0), imagTag(miUINT8, 0) {
  children.push_back(std::make_shared<MATFlags>(mxUINT8_CLASS));
  children.push_back(std::make_shared<MATDimension>(0, 0));
  children.push_back(std::make_shared<MATName>(""));
}

// Takes realValues by move. With imagData left empty, assignMatrixData makes the matrix real.
template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t columns, MATArrayType_enum cls,
                      std::vector<T>&& realValues)
    : MATBase(MATTag(miMATRIX, 0)), realTag(miUINT8, 0), imagTag(miUINT8, 0), realData(std::move(realValues)) {
  assignMatrixData(name, rows, columns, cls);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t columns, MATArrayType_enum cls,
                      std::vector<T>&& realValues, std::vector<T>&& imagValues)
    : MATBase(MATTag(miMATRIX, 0)),
      realTag(miUINT8, 0),
      imagTag(miUINT8, 0),
      realData(std::move(realValues)),
      imagData(std::move(imagValues)) {
  // Whether the matrix is complex follows from imagValues being non-empty, not from cls.
  assignMatrixData(name, rows, columns, cls);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, T value)
    : MATBase(MATTag(miMATRIX, 0)), realTag(miUINT8, 0), imagTag(miUINT8, 0) {
  // A scalar of up to four bytes is copied into a uint32 and kept in the small tag, so no data
  // follows the tag; serializePart returns right after writing it.
  if constexpr (sizeof(T) <= 4) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    realTag = MATTag::packedSmall(MATValueTraits<T>::dataType, sizeof(T), bits);
    children.push_back(std::make_shared<MATFlags>(MATValueTraits<T>::arrayClass));
    children.push_back(std::make_shared<MATDimension>(1, 1));
    children.push_back(std::make_shared<MATName>(name));
  } else {
    // An eight-byte scalar takes the ordinary 1x1 data part.
    realData.push_back(value);
    assignMatrixData(name, 1, 1, MATValueTraits<T>::arrayClass);
  }
}

// The starting point for deserialize: only the flags child is set, and the flags' complex bit
// decides whether an imaginary part is read.
template <class T>
MATArray<T>::MATArray(const MATFlags& flags)
    : MATBase(MATTag(miMATRIX, 0)), isComplex(flags.complex), realTag(miUINT8, 0), imagTag(miUINT8, 0) {
  children.push_back(std::make_shared<MATFlags>(flags));
}

template <class T>
void MATArray<T>::assignMatrixData(const std::string& name, std::size_t rows, std::size_t columns,
                                   MATArrayType_enum cls) {
  // This must run after realData and imagData are filled, since the complex flag and both part
  // sizes come from them.
  isComplex = !imagData.empty();
  // Only the low byte of cls goes into the flags, while the full cls picks the stored type below.
  children.push_back(std::make_shared<MATFlags>(static_cast<MATArrayType_enum>(cls & 0xFF), isComplex));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  MATClassDataType stored{};
  if (!matClassDataType(cls, stored)) QM_THROW(QMException("Not supported data type for matrix."));
  // All-zero double parts are stored as one zero byte per value: a file of mostly
  // unset double fields shrinks eightfold.
  const bool doubles = cls == mxDOUBLE_CLASS;
  const MATMatrixPart real = matMatrixPart(stored, realData.size(), doubles && allZero(realData));
  // The imaginary part is compacted only when it exists; without imaginary values it has zero
  // bytes anyway.
  const MATMatrixPart imag = matMatrixPart(stored, imagData.size(), doubles && isComplex && allZero(imagData));
  realTag = real.tag;
  realBytes = real.bytes;
  realPadding = real.padding;
  imagTag = imag.tag;
  imagBytes = imag.bytes;
  imagPadding = imag.padding;
}

template <class T>
uint64_t MATArray<T>::dataSize() const {
  // Each part counts an 8-byte tag, its bytes and its padding. For example, a real 1x3 double part
  // adds 8 + 24 + padding.
  uint64_t size = 8 + realBytes + realPadding;
  if (isComplex) size += 8 + imagBytes + imagPadding;
  return size;
}

template <class T>
void MATArray<T>::serializePart(std::ostream& os, const MATTag& partTag, const std::vector<T>& data, uint64_t bytes,
                                uint64_t padding) const {
  partTag.serialize(os);
  if (partTag.small) return;
  uint64_t written = 0;
  // A part stored in another type than T's is the compact all-zero form.
  if (partTag.dataType() == MATValueTraits<T>::dataType) {
    written = std::min<uint64_t>(bytes, data.size() * sizeof(T));
    writeMATBytes(os, data.data(), written);
  }
  // bytes - written covers the compact form and any bytes the data does not fill; the padding
  // follows them.
  writeMATZeros(os, bytes - written + padding);
}

template <class T>
void MATArray<T>::serialize(std::ostream& os) const {
  // The order is tag, then children (flags, dimension, name), then the real part and, for complex
  // matrices, the imaginary part.
  tag.serialize(os);
  serializeChildren(os);
  serializePart(os, realTag, realData, realBytes, realPadding);
  if (isComplex) serializePart(os, imagTag, imagData, imagBytes, imagPadding);
}

template <class T>
void MATArray<T>::readDimensionsAndName(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATArray.";
  const auto [dimension, name] = readMATMatrixHead(is);
  // Keeps only the flags child, adding one from T's class when there is none, then appends the
  // dimension and name just read. This makes children[1] the dimension that deserialize counts
  // from.
  if (children.empty()) children.push_back(std::make_shared<MATFlags>(MATValueTraits<T>::arrayClass, isComplex));
  children.resize(1);
  children.push_back(dimension);
  children.push_back(name);
}

template <class T>
void MATArray<T>::deserialize(std::istream& is) {
  readDimensionsAndName(is);
  const uint64_t count = static_cast<const MATDimension&>(*children[1]).count();
  const auto readPart = [&](MATTag& partTag, std::vector<T>& data, uint64_t& bytes, uint64_t& padding) {
    partTag.deserialize(is);
    readMATMatrixValues(is, partTag, count, data);
    // From now on the part is held in T's own type and width, so the tag is rewritten to match,
    // and a later serialize writes it that way.
    bytes = count * sizeof(T);
    padding = matPadding(bytes);
    partTag = MATTag(MATValueTraits<T>::dataType, static_cast<uint32_t>(bytes));
  };
  readPart(realTag, realData, realBytes, realPadding);
  if (isComplex) readPart(imagTag, imagData, imagBytes, imagPadding);
}

template <>
void MATArray<double>::deserialize(std::istream& is) {
  readDimensionsAndName(is);
  const uint64_t count = static_cast<const MATDimension&>(*children[1]).count();
  const auto readPart = [&](MATTag& partTag, std::vector<double>& data, uint64_t& bytes, uint64_t& padding) {
    MATTag stored;
    stored.deserialize(is);
    const uint32_t type = stored.dataType();
    if (type == miDOUBLE) {
      readMATMatrixValues(is, stored, count, data);
    } else {
      // Narrower stored types are read into a byte buffer and widened value by value. An
      // unsupported type throws before anything is read.
      const std::vector<uint8_t> raw = readMATMatrixData(is, stored, count, storedDoubleWidth(type));
      data.resize(count);
      for (uint64_t i = 0; i < count; ++i) data[i] = storedDouble(type, raw.data(), i);
    }
    // Held as doubles from now on, whatever the stored type was.
    bytes = count * 8;
    padding = 0;
    partTag = MATTag(miDOUBLE, static_cast<uint32_t>(bytes));
  };
  readPart(realTag, realData, realBytes, realPadding);
  if (isComplex) readPart(imagTag, imagData, imagBytes, imagPadding);
}

template <class T>
void MATArray<T>::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

// Explicit instantiation for each type of QM_MAT_FOR_EACH_VALUE_TYPE, so other files can link to
// the members defined here; other types have no definitions.
#define QM_MAT_INSTANTIATE(T) template class MATArray<T>;
QM_MAT_FOR_EACH_VALUE_TYPE(QM_MAT_INSTANTIATE)
#undef QM_MAT_INSTANTIATE

}  // namespace quelmar
