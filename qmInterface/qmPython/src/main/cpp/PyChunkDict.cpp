/*
 * Builds the shared pieces of a chunk's Python dict: the array shape, taken from the sample count
 * or the header's grid, plus the "header" entry, new numpy arrays and the loss-flags dict.
 * initChunkDict sets the 1-D shape first, and applyChunkHeader may then switch it to the grid.
 * Columns must therefore be made after both. makeArray creates each array inside a
 * PooledArrayScope, so large buffers come from the block pool.
 */
#include "PyChunkDict.h"

#include "PyNumpyBlockPool.h"
#include "PyNumpyConvert.h"
#include "PyText.h"
#include "QMLog.h"
#include "RecordFields.h"

#include <type_traits>

namespace quelmar {
namespace python {

namespace np = boost::python::numpy;

void initChunkDict(PyChunkDict& chunkDict, std::size_t count, const ChunkHeader* header) {
  // count is set before the header is applied, because the grid test compares against it.
  chunkDict.count = count;
  chunkDict.shape[0] = count;
  chunkDict.shape[1] = 1;
  chunkDict.ndim = 1;
  if (header != nullptr) {
    applyChunkHeader(chunkDict, *header);
  }
}

void applyChunkHeader(PyChunkDict& chunkDict, const ChunkHeader& header) {
  const uint64_t rows = header.gridrows;
  const uint64_t cols = header.gridcols;
  // With count 10, a 3x4 grid holds 12 cells, so the shape becomes (3, 4) and two cells get the
  // empty value. A 3x3 grid holds only 9, so the shape stays (10,).
  if (rows != 0 && cols != 0 && rows * cols >= chunkDict.count) {
    chunkDict.ndim = 2;
    chunkDict.shape[0] = rows;
    chunkDict.shape[1] = cols;
  }
  if ((header.flags & ChunkHeader::kFlagOwnHeader) != 0) {
    chunkDict.dict["header"] = chunkHeaderToPython(header);
  }
}

void addHeaderEntry(boost::python::dict& dict, const ChunkHeader* header) {
  if (header != nullptr && (header->flags & ChunkHeader::kFlagOwnHeader) != 0) {
    dict["header"] = chunkHeaderToPython(*header);
  }
}

namespace {

/// A header field as the dict holds it: numbers as one-element arrays, the name as text.
template <class T>
boost::python::object headerValueToPython(const T& value) {
  // The branch is chosen at compile time; a field of any other type stops the build at the
  // static_assert.
  if constexpr (std::is_same_v<T, std::string>) {
    return toPyText(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return doubleToPyArray(value);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return uint32ToPyArray(value);
  } else {
    static_assert(std::is_same_v<T, uint64_t>, "a header field of another type needs its conversion here");
    return uint64ToPyArray(value);
  }
}

}  // namespace

boost::python::dict chunkHeaderToPython(const ChunkHeader& header) {
  boost::python::dict dict;
  // forEachField hands each field's name and member pointer, and the field is read through the
  // pointer.
  forEachField<ChunkHeader>([&](const char* name, auto member) { dict[name] = headerValueToPython(header.*member); });
  return dict;
}

np::ndarray makeArray(int ndim, const uint64_t* shape, const np::dtype& type) {
  // A 1-D array gets 1 as its second extent, so the product below is still the element count.
  Py_intptr_t extents[2] = {static_cast<Py_intptr_t>(shape[0]), ndim > 1 ? static_cast<Py_intptr_t>(shape[1]) : 1};
  // The scope lasts past np::empty, so the array's buffer is allocated while the pool handler may
  // be installed; the scope itself decides from this byte count whether to install it.
  PooledArrayScope pooled(static_cast<double>(extents[0]) * static_cast<double>(extents[1]) * type.get_itemsize());
  return np::empty(ndim, extents, type);
}

np::ndarray makeArray1d(std::size_t length, const np::dtype& type) {
  const uint64_t shape[1] = {length};
  return makeArray(1, shape, type);
}

boost::python::dict lossFlagsToPython(const ChunkLossFlags& flags) {
  boost::python::dict dict;
  dict["trigger"] = flags.trigger;
  // The one-byte indicators become Python bools, while trigger and mindelta stay numbers.
  dict["dataloss"] = flags.dataloss != 0;
  dict["blockloss"] = flags.blockloss != 0;
  dict["ratechange"] = flags.ratechange != 0;
  dict["invalidtimestamp"] = flags.invalidtimestamp != 0;
  dict["mindelta"] = flags.mindelta;
  // These warnings are logged on every conversion of a chunk that carries the flag, not once per
  // stream.
  if (flags.dataloss != 0) {
    QM_LOG(quelmar::logging::warning) << "Data loss detected. Check data loss indicators.";
  }
  if (flags.invalidtimestamp != 0) {
    QM_LOG(quelmar::logging::warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  return dict;
}

}  // namespace python
}  // namespace quelmar
