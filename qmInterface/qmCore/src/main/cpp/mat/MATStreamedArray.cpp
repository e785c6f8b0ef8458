/*
 * Writes a numeric matrix whose values come from a callback rather than from memory. The
 * constructor sets up flags, dimensions and name and decides each part's stored form, scanning the
 * values once through partIsZero when T is double. serialize then asks the callback again, block
 * by block, as it writes. On a MATFileStream the blocks are deferred and filled by writeDeferred,
 * so the callback and what it reads must stay valid until then; any other stream gets them through
 * one reused buffer. Reading is refused.
 */
#include "MATStreamedArray.h"

#include "MATBytes.h"
#include "MATFileStream.h"
#include "MATSubelements.h"
#include "QMException.h"

#include <boost/current_function.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace quelmar {

template <class T>
MATStreamedArray<T>::MATStreamedArray(const std::string& name, std::size_t rows, std::size_t columns, bool complex,
                                      Fill fill)
    : MATBase(MATTag(miMATRIX, 0)), m_fill(std::move(fill)), m_count(uint64_t{rows} * columns) {
  // An empty matrix is never complex even when asked: 0 x 5 with complex true stores only the real
  // part.
  m_complex = complex && m_count > 0;
  children.push_back(std::make_shared<MATFlags>(MATValueTraits<T>::arrayClass, m_complex));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  MATClassDataType stored{};
  matClassDataType(MATValueTraits<T>::arrayClass, stored);
  constexpr bool doubles = MATValueTraits<T>::arrayClass == mxDOUBLE_CLASS;
  // Only double matrices are scanned for all zeros, and the answer goes to matMatrixPart; other
  // classes are never scanned.
  m_real = matMatrixPart(stored, m_count, doubles && partIsZero(false));
  // A non-complex array gets an imaginary part of zero values, and only a complex one is scanned.
  m_imag = matMatrixPart(stored, m_complex ? m_count : 0, doubles && m_complex && partIsZero(true));
}

template <class T>
bool MATStreamedArray<T>::partIsZero(bool imaginary) const {
  // Stops at the first non-zero block: measured data rarely scans past its first values.
  // Compared in T, as MATArray does: a NaN is not zero, -0.0 is.
  std::vector<T> block(static_cast<std::size_t>(std::min<uint64_t>(m_count, kBlockValues)));
  // With m_count 0 the block is empty and the loop never runs, so the part counts as zero.
  for (uint64_t first = 0; first < m_count; first += block.size()) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(m_count - first, block.size()));
    m_fill(imaginary, first, n, block.data());
    if (!std::all_of(block.begin(), block.begin() + n, [](const T& v) { return v == T(0); })) return false;
  }
  return true;
}

template <class T>
uint64_t MATStreamedArray<T>::dataSize() const {
  // Each part adds its 8-byte tag, its values and its padding; the imaginary part counts only when
  // complex.
  uint64_t size = 8 + m_real.bytes + m_real.padding;
  if (m_complex) size += 8 + m_imag.bytes + m_imag.padding;
  return size;
}

template <class T>
void MATStreamedArray<T>::serializePart(std::ostream& os, bool imaginary, const MATMatrixPart& part) const {
  part.tag.serialize(os);
  // A part stored in another type than T's is the compact all-zero form.
  if (part.tag.dataType() != MATValueTraits<T>::dataType) {
    writeMATZeros(os, part.bytes + part.padding);
    return;
  }
  // Deferred only when there are bytes, since defer needs more than 0.
  if (auto* file = dynamic_cast<MATFileStream*>(&os); file != nullptr && part.bytes > 0) {
    // Filled straight into the stream's block: no buffer of its own, no copy.
    file->defer(part.bytes, kBlockValues * sizeof(T), [this, imaginary](uint64_t index, char* out) {
      // Block index times kBlockValues gives the first value: block 2 starts at value 2 *
      // kBlockValues, and the last block gets only the values left.
      const uint64_t first = index * kBlockValues;
      m_fill(imaginary, first, static_cast<std::size_t>(std::min<uint64_t>(m_count - first, kBlockValues)),
             reinterpret_cast<T*>(out));
    });
  } else {
    std::vector<T> block(static_cast<std::size_t>(std::min<uint64_t>(m_count, kBlockValues)));
    // The block holds min(m_count, kBlockValues) values and is refilled for each step of the loop.
    for (uint64_t first = 0; first < m_count; first += block.size()) writeBlock(os, imaginary, first, block);
  }
  // Padding follows on both paths: defer has already moved the position past the deferred bytes.
  writeMATZeros(os, part.padding);
}

template <class T>
void MATStreamedArray<T>::writeBlock(std::ostream& os, bool imaginary, uint64_t first, std::vector<T>& block) const {
  const auto n = static_cast<std::size_t>(std::min<uint64_t>(m_count - first, block.size()));
  m_fill(imaginary, first, n, block.data());
  writeMATBytes(os, block.data(), n * sizeof(T));
}

template <class T>
void MATStreamedArray<T>::serialize(std::ostream& os) const {
  tag.serialize(os);
  serializeChildren(os);
  serializePart(os, false, m_real);
  if (m_complex) serializePart(os, true, m_imag);
}

template <class T>
void MATStreamedArray<T>::deserialize(std::istream& /*is*/) {
  // Throws, so a streamed array never takes values from a file.
  QM_THROW(QMException("A streamed MAT array is written only; read the file into a MATArray instead."));
}

template <class T>
void MATStreamedArray<T>::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

#define QM_MAT_INSTANTIATE(T) template class MATStreamedArray<T>;
QM_MAT_FOR_EACH_VALUE_TYPE(QM_MAT_INSTANTIATE)
#undef QM_MAT_INSTANTIATE

}  // namespace quelmar
