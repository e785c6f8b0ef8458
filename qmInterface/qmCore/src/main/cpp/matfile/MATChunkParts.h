#pragma once
// What the chunk converters of every record kind share: the shape of a chunk's arrays,
// the column-major copy into it, the chunk-header and time structs, logical scalars.
#include "ChunkHeader.h"
#include "DataChunk.h"
#include "MATBase.h"

#include <cstddef>
#include <cstdint>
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

/// One field of every sample, in the column-major order of a shape: sample k lands in
/// row k / columns, column k % columns. The vector is reserved once.
template <class V, class Sample, class Field>
std::vector<V> columnMajor(const std::vector<Sample>& samples, const MATChunkShape& shape, Field field) {
  std::vector<V> values;
  values.reserve(shape.rows * shape.columns);
  for (std::size_t c = 0; c < shape.columns; ++c) {
    for (std::size_t r = 0; r < shape.rows; ++r) values.push_back(static_cast<V>(field(samples[r * shape.columns + c])));
  }
  return values;
}

/// The 25-field struct of a chunk header (its name with numeric references decoded).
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
