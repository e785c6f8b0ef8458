#pragma once
// The steps every chunk converter shares: the array shape of a chunk (its length,
// or the grid of its header), the "header" entry, the numpy columns and the
// sample-loss dict. Internal to the converters; interpreter lock held.
#include "PyPrelude.h"

#include "ChunkHeader.h"
#include "RecordFields.h"

#include <boost/python/numpy.hpp>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelmar {
namespace python {

/// The dict of one chunk while it is filled, and the shape of its arrays.
struct PyChunkDict {
  boost::python::dict dict;
  uint64_t count = 0;          // samples in the chunk
  uint64_t shape[2] = {0, 1};  // (count, 1) or the grid (rows, cols)
  int ndim = 1;                // 1, or 2 for a grid

  /// Elements of an array of this shape; never below count.
  uint64_t capacity() const { return ndim == 2 ? shape[0] * shape[1] : shape[0]; }
};

/// Starts the dict of a chunk of count samples and applies its header (when set).
void initChunkDict(PyChunkDict& chunkDict, std::size_t count, const ChunkHeader* header);

/// Takes the grid of the header as the shape when it has room for every sample (a
/// grid that is smaller, or has a zero extent, would let the copy write past the
/// array, so the shape stays (count,)), and stores "header" when the header is the
/// chunk's own (ChunkHeader::kFlagOwnHeader).
void applyChunkHeader(PyChunkDict& chunkDict, const ChunkHeader& header);

/// The 25-key dict of a chunk header.
boost::python::dict chunkHeaderToPython(const ChunkHeader& header);

/// Adds "header" to dict when the chunk's header asks for it (for converters whose
/// shape comes from the data, not the grid).
void addHeaderEntry(boost::python::dict& dict, const ChunkHeader* header);

/// A new C-ordered numpy array that owns its memory.
boost::python::numpy::ndarray makeArray(int ndim, const uint64_t* shape, const boost::python::numpy::dtype& type);
boost::python::numpy::ndarray makeArray1d(std::size_t length, const boost::python::numpy::dtype& type);

/// What fills grid cells that no sample reaches: NaN where the type has one, else 0.
template <class V>
V emptyCellValue() {
  if constexpr (std::is_floating_point<V>::value) {
    return std::numeric_limits<V>::quiet_NaN();
  } else if constexpr (std::is_same<V, std::complex<double>>::value) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  } else {
    return V{};
  }
}

/// A new array of the chunk's shape and element type V, to be filled through data
/// (count elements); the cells past count already hold emptyCellValue.
template <class V>
struct NumpyColumn {
  using Value = V;
  boost::python::numpy::ndarray array;
  V* data;
};

template <class V>
NumpyColumn<V> makeColumn(const PyChunkDict& chunkDict) {
  boost::python::numpy::ndarray array =
      makeArray(chunkDict.ndim, chunkDict.shape, boost::python::numpy::dtype::get_builtin<V>());
  V* data = reinterpret_cast<V*>(array.get_data());
  for (uint64_t i = chunkDict.count; i < chunkDict.capacity(); ++i) {
    data[i] = emptyCellValue<V>();
  }
  return {array, data};
}

/// One column of a chunk dict: its key, its element type V and how its element is
/// read from a record. Made with column<V>(key, get).
template <class V, class Get>
struct ColumnSpec {
  using Value = V;
  const char* key;
  Get get;
};

template <class V, class Get>
ColumnSpec<V, Get> column(const char* key, Get get) {
  return {key, get};
}

namespace detail {
template <class Record, class Arrays, class Specs, std::size_t... I>
void fillColumns(const std::vector<Record>& samples, Arrays& arrays, const Specs& specs,
                 std::index_sequence<I...> /*columns*/) {
  const std::size_t n = samples.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Record& record = samples[i];
    ((std::get<I>(arrays).data[i] =
          static_cast<typename std::tuple_element_t<I, Arrays>::Value>(std::get<I>(specs).get(record))),
     ...);
  }
}
}  // namespace detail

/// Stores under each spec's key, in the order given, an array of its element type
/// whose element i is get(samples[i]). Every array is made first and all are filled
/// in one pass over the samples: a pass per column would read every record once per
/// column, and records are far larger than the field each column takes.
template <class Record, class... Specs>
void addColumns(PyChunkDict& chunkDict, const std::vector<Record>& samples, const Specs&... specs) {
  std::tuple<NumpyColumn<typename Specs::Value>...> arrays{makeColumn<typename Specs::Value>(chunkDict)...};
  detail::fillColumns(samples, arrays, std::tie(specs...), std::index_sequence_for<Specs...>{});
  std::apply([&](const auto&... array) { ((chunkDict.dict[specs.key] = array.array), ...); }, arrays);
}

/// One column per row of the record's field table, each of the row's value type, in
/// table order.
template <class Record>
void addTableColumns(PyChunkDict& chunkDict, const std::vector<Record>& samples) {
  std::apply(
      [&](const auto&... row) {
        addColumns(chunkDict, samples,
                   column<typename std::decay_t<decltype(row)>::Value>(
                       row.name, [row](const Record& r) { return fieldValue(row, r); })...);
      },
      RecordFields<Record>::rows());
}

/// Loss indicators of a chunk as passed to lossFlagsToPython.
struct ChunkLossFlags {
  uint64_t trigger;
  uint8_t dataloss;
  uint8_t blockloss;
  uint8_t ratechange;
  uint8_t invalidtimestamp;
  uint64_t mindelta;
};

/// The "time" dict; logs the data-loss and invalid-timestamp warnings each time.
boost::python::dict lossFlagsToPython(const ChunkLossFlags& flags);

template <class Chunk>
boost::python::dict lossFlagsToPython(const Chunk& chunk) {
  return lossFlagsToPython(ChunkLossFlags{chunk.trigger, chunk.dataloss, chunk.blockloss, chunk.ratechange,
                                          chunk.invalidtimestamp, chunk.mindelta});
}

}  // namespace python
}  // namespace quelmar
