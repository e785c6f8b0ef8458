#pragma once
// What the chunk converters of every record kind share: the shape of a chunk's arrays,
// the per-field arrays in it, the chunk-header and time structs, logical scalars.
#include "ChunkHeader.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBase.h"
#include "MATBuilders.h"
#include "MATCodes.h"
#include "MATStreamedArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace quelmar {

/// Rows and columns of the per-field arrays of a chunk.
struct MATChunkShape {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

/// 1 x n for n samples (0 x 0 for none), or the header's grid when its rows x columns
/// (a 64-bit product, which cannot wrap) equals n.
MATChunkShape chunkMatrixShape(std::size_t samples, const ChunkHeader* header);

template <class T>
MATChunkShape chunkMatrixShape(const qmDataChunk<T>& chunk) {
  return chunkMatrixShape(chunk.samples.size(), chunk.header.get());
}

/// Values first .. first + count - 1 of one field in the column-major order of a shape:
/// value i is the field of sample (i % rows) * columns + i / rows.
template <class V, class Sample, class Field>
void fillColumnMajor(const std::vector<Sample>& samples, const MATChunkShape& shape, const Field& field,
                     uint64_t first, std::size_t count, V* out) {
  if (count == 0) return;
  if (shape.rows == 1) {
    const Sample* row = samples.data() + first;
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<V>(field(row[k]));
    return;
  }
  // Row and column advance together: no division per value.
  auto r = static_cast<std::size_t>(first % shape.rows);
  auto c = static_cast<std::size_t>(first / shape.rows);
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = static_cast<V>(field(samples[r * shape.columns + c]));
    if (++r == shape.rows) {
      r = 0;
      ++c;
    }
  }
}

/// One field of every sample, in the column-major order of a shape.
template <class V, class Sample, class Field>
std::vector<V> columnMajor(const std::vector<Sample>& samples, const MATChunkShape& shape, Field field) {
  std::vector<V> values(shape.rows * shape.columns);
  fillColumnMajor(samples, shape, field, 0, values.size(), values.data());
  return values;
}

/// Fields of at least this many bytes are written straight from the samples instead of
/// being copied into a column first: beyond the caches, the copy costs as much memory
/// traffic as the write. Smaller fields are held, so that a chunk converted and dropped
/// at once (the node's stand-in chunk of its last value) leaves no reference behind.
constexpr uint64_t kMATStreamedFieldBytes = uint64_t{1} << 20;

/// One field of every sample as an array of the shape, of V's class. A large one reads
/// the samples while it is written: they must stay unchanged until the last write.
template <class V, class Sample, class Field>
MATBase::Ptr_t fieldMatrix(const std::vector<Sample>& samples, const MATChunkShape& shape, Field field) {
  const std::size_t count = shape.rows * shape.columns;
  if (uint64_t{count} * sizeof(V) < kMATStreamedFieldBytes) {
    return std::make_shared<MATArray<V>>("", shape.rows, shape.columns, MATValueTraits<V>::arrayClass,
                                         columnMajor<V>(samples, shape, field));
  }
  return std::make_shared<MATStreamedArray<V>>(
      "", shape.rows, shape.columns, false,
      [&samples, shape, field](bool, uint64_t first, std::size_t n, V* out) {
        fillColumnMajor(samples, shape, field, first, n, out);
      });
}

/// Two fields of every sample as the real and imaginary parts of a double array of the
/// shape; an empty chunk gives a plain 0 x 0 double. Large ones as fieldMatrix.
template <class Sample, class RealField, class ImagField>
MATBase::Ptr_t complexFieldMatrix(const std::vector<Sample>& samples, const MATChunkShape& shape, RealField real,
                                  ImagField imag) {
  const std::size_t count = shape.rows * shape.columns;
  if (uint64_t{count} * sizeof(double) < kMATStreamedFieldBytes) {
    return std::make_shared<MATArray<double>>("", shape.rows, shape.columns, mxDOUBLE_CLASS,
                                              columnMajor<double>(samples, shape, real),
                                              columnMajor<double>(samples, shape, imag));
  }
  return std::make_shared<MATStreamedArray<double>>(
      "", shape.rows, shape.columns, true,
      [&samples, shape, real, imag](bool imaginary, uint64_t first, std::size_t n, double* out) {
        if (imaginary) {
          fillColumnMajor(samples, shape, imag, first, n, out);
        } else {
          fillColumnMajor(samples, shape, real, first, n, out);
        }
      });
}

/// The 25-field struct of a chunk header (its name with numeric references decoded).
/// The 1 x 1 element of one numeric field of a record's field table, by its type.
template <class T>
MATBase::Ptr_t makeFieldScalar(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return makeDoubleScalar(value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return makeUInt8Scalar(value);
  } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t>) {
    // 16-bit fields have always been saved widened to uint32.
    return makeUInt32Scalar(value);
  } else {
    static_assert(std::is_same_v<T, uint64_t>, "a field of another type needs its element here");
    return makeUInt64Scalar(value);
  }
}

MATBase::Ptr_t makeChunkHeaderStruct(const ChunkHeader& header);

/// The chunk's header struct; a chunk without a header (only a moved-from or reset
/// chunk has none) gives the struct of an all-zero header rather than failing.
template <class T>
MATBase::Ptr_t makeChunkHeaderStruct(const qmDataChunk<T>& chunk) {
  return chunk.header ? makeChunkHeaderStruct(*chunk.header) : makeChunkHeaderStruct(*makeChunkHeader());
}

/// A 1 x 1 logical with an empty name.
MATBase::Ptr_t makeLogicalScalar(bool value);

/// The chunk's loss indicators as they reach the time struct.
struct MATChunkTime {
  uint64_t trigger = 0;
  bool dataloss = false;
  bool blockloss = false;
  bool ratechange = false;
  bool invalidtimestamp = false;
  uint64_t mindelta = 0;
};

/// The 6-field time struct; logs data loss and invalid timestamp deltas as warnings.
MATBase::Ptr_t makeChunkTimeStruct(const MATChunkTime& time);

template <class T>
MATBase::Ptr_t makeChunkTimeStruct(const qmDataChunk<T>& chunk) {
  MATChunkTime time;
  time.trigger = chunk.trigger;
  time.dataloss = chunk.dataloss != 0;
  time.blockloss = chunk.blockloss != 0;
  time.ratechange = chunk.ratechange != 0;
  time.invalidtimestamp = chunk.invalidtimestamp != 0;
  time.mindelta = chunk.mindelta;
  return makeChunkTimeStruct(time);
}

}  // namespace quelmar
