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
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace quelmar {

namespace detail {
/// Records per appended block: as many as the longest HDF5 chunk the first append
/// chooses, so a long chunk's data sets get the same storage as from one append.
constexpr std::size_t kHDF5AppendBlock = 100000;

template <class E, class T>
void writeKindColumns(HDF5FileCreator& creator, const qmDataChunk<T>& chunk, const std::string& groupPath,
                      uint64_t rows) {
  const std::vector<T>& records = chunk.samples;
  std::vector<std::string> names;
  if (!creator.lastNodeUnchunked() || records.size() <= kHDF5AppendBlock) {
    const HDF5Columns<E> columns = hdf5CollectColumns<E>(records, names, groupPath);
    creator.writeColumnDataSets<E>(groupPath, names, columns, rows);
    return;
  }
  // Appended data sets take a long chunk block by block through two sets of columns
  // that are reused: whole columns would be a second copy of the chunk, fresh memory
  // whose page faults alone cost more than the file.
  HDF5Fields<E, T>::names(&records.front(), names);
  HDF5Columns<E> current(names.size());
  if (names.empty() && !hdf5WalksRecordsWithoutNames<E, T>()) {
    creator.writeColumnDataSets<E>(groupPath, names, current, rows);
    return;
  }
  HDF5Columns<E> next(names.size());
  const auto take = [&records, &names](HDF5Columns<E>& columns, std::size_t start) {
    const T* begin = records.data() + start;
    const T* end = records.data() + std::min(records.size(), start + kHDF5AppendBlock);
    return hdf5TakeRecords<E>(begin, end, columns, names);
  };
  bool complete = take(current, 0);
  for (std::size_t start = 0; start < records.size(); start += kHDF5AppendBlock) {
    // Reading the records costs about as much as the file takes, so the next block is
    // taken on a second thread while this one is written; the HDF5 calls stay on this
    // thread and in their order, so the file is the same. Where no thread can be
    // started, the taking runs at get(). Made after next, the future is destroyed
    // first: a throwing write waits for the taking to end.
    std::future<bool> taking;
    const std::size_t following = start + kHDF5AppendBlock;
    if (following < records.size()) taking = std::async(take, std::ref(next), following);
    creator.writeColumnDataSets<E>(groupPath, names, current, rows);
    if (taking.valid() && !taking.get()) complete = false;
    std::swap(current, next);
  }
  if (!complete) logHDF5ValuesLeftOut(HDF5ElementKindOf<E>::value, groupPath);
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
