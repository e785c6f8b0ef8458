#pragma once
// The column writers (the fields of one element kind for all samples of a chunk) and
// the last-value writers (the node's newest sample as one-element data sets), one
// template per role over the record type. Only the node visitor includes this.
#include "DataChunk.h"
#include "HDF5FieldLayout.h"
#include "HDF5FileCreator.h"
#include "HDF5Links.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

namespace detail {
template <class E, class T>
void writeKindColumns(HDF5FileCreator& creator, const qmDataChunk<T>& chunk, const std::string& groupPath,
                      uint64_t rows) {
  std::vector<std::string> names;
  const HDF5Columns<E> columns = hdf5CollectColumns<E>(chunk.samples, names, groupPath);
  creator.writeColumnDataSets<E>(groupPath, names, columns, rows);
}

template <class E, class T>
void writeLastValueKind(HDF5FileCreator& creator, const T& last, const std::string& groupPath) {
  std::vector<std::string> names;
  HDF5Fields<E, T>::names(&last, names);
  if (names.empty()) return;
  // The group holds this kind's data already (an earlier chunk or last value).
  if (hdf5LinkExists(creator.file(), groupPath + "/" + names.front())) return;
  const bool withTimestamp = std::find(names.begin(), names.end(), "timestamp") != names.end();
  // The time stamp rides with the kind that holds the value.
  if (withTimestamp && names.size() == 1) return;
  HDF5Columns<E> columns(names.size());
  hdf5AppendRecord<E>(last, columns, names);
  creator.writeColumnDataSets<E>(groupPath, names, columns, 1);
  if (withTimestamp) return;
  std::vector<std::string> integerNames;
  HDF5Fields<uint64_t, T>::names(&last, integerNames);
  if (!integerNames.empty() && hdf5LinkExists(creator.file(), groupPath + "/" + integerNames.front())) return;
  HDF5Columns<uint64_t> integerColumns(integerNames.size());
  if (!integerNames.empty()) hdf5AppendRecord<uint64_t>(last, integerColumns, integerNames);
  creator.writeColumnDataSets<uint64_t>(groupPath, integerNames, integerColumns, 1);
}
}  // namespace detail

/// The created time stamp of each chunk's header in list order, 0 where it has none.
template <class ChunkList>
std::vector<uint64_t> collectChunkCreatedTimestamps(const ChunkList& chunks) {
  std::vector<uint64_t> stamps;
  stamps.reserve(chunks.size());
  for (const auto& chunk : chunks) stamps.push_back(chunkHasHeader(chunk->header) ? chunk->header->createdtimestamp : 0);
  return stamps;
}

// The nine column writers, in the kind order in which a visit calls them.
template <class T>
void writeFloatColumns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<float>(c, chunk, g, rows);
}
template <class T>
void writeDoubleColumns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<double>(c, chunk, g, rows);
}
template <class T>
void writeUInt8Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<uint8_t>(c, chunk, g, rows);
}
template <class T>
void writeUInt16Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<uint16_t>(c, chunk, g, rows);
}
template <class T>
void writeUInt32Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<uint32_t>(c, chunk, g, rows);
}
template <class T>
void writeUInt64Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<uint64_t>(c, chunk, g, rows);
}
template <class T>
void writeInt32Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<int32_t>(c, chunk, g, rows);
}
template <class T>
void writeInt64Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<int64_t>(c, chunk, g, rows);
}
template <class T>
void writeStringColumns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  detail::writeKindColumns<std::string>(c, chunk, g, rows);
}

// The last-value writers: nothing when the kind has no names or its first data set
// exists; the first kind holding more than the time stamp also writes the uint64 fields.
template <class T>
void writeLastValueFloatColumns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<float>(c, last, g);
}
template <class T>
void writeLastValueDoubleColumns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<double>(c, last, g);
}
template <class T>
void writeLastValueUInt8Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<uint8_t>(c, last, g);
}
template <class T>
void writeLastValueUInt16Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<uint16_t>(c, last, g);
}
template <class T>
void writeLastValueUInt32Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<uint32_t>(c, last, g);
}
template <class T>
void writeLastValueUInt64Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<uint64_t>(c, last, g);
}
template <class T>
void writeLastValueInt32Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<int32_t>(c, last, g);
}
template <class T>
void writeLastValueInt64Columns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<int64_t>(c, last, g);
}
template <class T>
void writeLastValueStringColumns(HDF5FileCreator& c, const T& last, const std::string& g) {
  detail::writeLastValueKind<std::string>(c, last, g);
}

}  // namespace quelmar
