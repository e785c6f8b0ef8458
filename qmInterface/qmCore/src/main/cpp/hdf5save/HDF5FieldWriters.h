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
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

namespace detail {
/// Records per appended block: as many as the longest HDF5 chunk the first append
/// chooses, so a long chunk's data sets get the same storage as from one append.
constexpr std::size_t kHDF5AppendBlock = 100000;

/// Records per block of a long chunk's fixed data sets, whose storage does not depend on
/// the blocks. The two slots of columns are fresh memory on every save, and on a virtual
/// machine the first touch of a page costs more than the file takes of it: at 100000
/// records their first touch cost a save of a million samples about as much as its file
/// did. Few enough that the slots stay small and in the cache between the two threads;
/// enough that a block of eight-byte values passes HDF5's 64 KiB sieve buffer, which would
/// read the file's bytes in and copy them once more, and that the calls per block stay few.
constexpr std::size_t kHDF5FixedBlock = 32768;

/// Calls take(slot, b) and then write(slot) for the blocks b = 0 .. blocks - 1 in order,
/// the takes on a second thread while the blocks before are written, through the two
/// slots 0 and 1. Returns false when a take did; an exception of a take or of a write
/// passes through, after the other thread has ended. Compiled once: as a template over
/// the record type and the element kind, its thread machinery made the node visitor
/// several minutes' work for a sanitizer build.
bool hdf5RunBlocksTakenAhead(std::size_t blocks, const std::function<bool(int, std::size_t)>& take,
                             const std::function<void(int)>& write);

/// Calls take(b) for the blocks b = 0 .. blocks - 1 in order on a second thread and,
/// meanwhile, write(ready) on this one, which calls ready(b) as it needs block b:
/// ready(b) returns once take(b) has, and tells that the blocks before b are written.
/// take(b) starts only once block b - 2 is written, so that takes may go into two slots,
/// b % 2. An exception of a take comes out of ready, and one of write passes through,
/// each after the second thread has ended (it takes no block more once write has ended).
/// Without a thread to spare, ready(b) takes block b itself.
void hdf5RunTakenBeside(std::size_t blocks, const std::function<void(std::size_t)>& take,
                        const std::function<void(const std::function<void(std::size_t)>&)>& write);

/// hdf5RunBlocksTakenAhead through two sets of columnCount columns.
template <class E, class Take, class Write>
bool hdf5WriteBlocksTakenAhead(std::size_t blocks, std::size_t columnCount, const Take& take, const Write& write) {
  HDF5Columns<E> buffers[2] = {HDF5Columns<E>(columnCount), HDF5Columns<E>(columnCount)};
  return hdf5RunBlocksTakenAhead(
      blocks, [&](int slot, std::size_t block) { return take(buffers[slot], block); },
      [&](int slot) { write(buffers[slot]); });
}

/// The fixed one-dimensional sets of a long chunk of records with fixed fields. Whole
/// columns would be fresh memory, whose first touch alone costs more than the file on a
/// virtual machine; the file takes the sets a block at a time instead, the same block of
/// every set together, so the records are read once, a block at a time, into one of two
/// sets of columns that are reused, on a second thread while this one writes the block
/// before. false, with nothing written, for the chunks this does not fit.
template <class E, class T>
bool writeFixedColumnsTakenBeside(HDF5FileCreator& creator, const std::vector<T>& records,
                                  const std::string& groupPath, uint64_t rows) {
  if constexpr (!std::is_arithmetic_v<E> || !HDF5HasTakeBlock<HDF5Fields<E, T>>::value) {
    return false;
  } else {
    const std::size_t n = records.size();
    if (n <= kHDF5AppendBlock || (rows >= 2 && n % rows == 0)) return false;
    std::vector<std::string> names;
    HDF5Fields<E, T>::names(&records.front(), names);
    if (names.empty()) return false;
    HDF5Columns<E> slots[2] = {HDF5Columns<E>(names.size()), HDF5Columns<E>(names.size())};
    const auto take = [&](std::size_t b) {
      const std::size_t from = b * kHDF5FixedBlock;
      const std::size_t to = std::min(n, from + kHDF5FixedBlock);
      hdf5TakeRecords<E>(records.data() + from, records.data() + to, slots[b % 2], names);
    };
    const std::size_t blocks = (n + kHDF5FixedBlock - 1) / kHDF5FixedBlock;
    hdf5RunTakenBeside(blocks, take, [&](const std::function<void(std::size_t)>& ready) {
      creator.writeFixedColumnsInBlocks<E>(groupPath, names, n, kHDF5FixedBlock,
                                           [&](std::size_t column, uint64_t offset) -> const E* {
                                             const auto b = static_cast<std::size_t>(offset / kHDF5FixedBlock);
                                             if (column == 0) ready(b);
                                             return slots[b % 2].at(column).data();
                                           });
    });
    return true;
  }
}

/// Records read at once for both kinds of a pair: few enough that they are still in the
/// cache when the second kind's fields are taken from them.
constexpr std::size_t kHDF5PairSubBlock = 2048;

/// Whether kind E writes nothing for the records, whatever their values: no names and
/// no walk over the records.
template <class E, class T>
bool hdf5KindWritesNothing(const T& first) {
  std::vector<std::string> names;
  HDF5Fields<E, T>::names(&first, names);
  return names.empty() && !hdf5WalksRecordsWithoutNames<E, T>();
}

/// writeFixedColumnsTakenBeside of the double and the uint64 fields together, for chunks
/// that both kinds take that way and whose kinds between them in the visit's order write
/// nothing: each block of records is read once for both kinds, a few records at a time,
/// instead of once per kind. The file is the same as from the two kinds in turn. false,
/// with nothing written, for the chunks this does not fit.
template <class T>
bool writeDoubleAndUInt64TakenBeside(HDF5FileCreator& creator, const std::vector<T>& records,
                                     const std::string& groupPath, uint64_t rows) {
  using DoubleFields = HDF5Fields<double, T>;
  using IntegerFields = HDF5Fields<uint64_t, T>;
  if constexpr (!HDF5HasTakeBlock<DoubleFields>::value || !HDF5HasTakeBlock<IntegerFields>::value) {
    return false;
  } else {
    const std::size_t n = records.size();
    if (creator.lastNodeUnchunked() || n <= kHDF5AppendBlock || (rows >= 2 && n % rows == 0)) return false;
    const T& first = records.front();
    if (!hdf5KindWritesNothing<uint8_t>(first) || !hdf5KindWritesNothing<uint16_t>(first) ||
        !hdf5KindWritesNothing<uint32_t>(first))
      return false;
    std::vector<std::string> doubleNames;
    std::vector<std::string> integerNames;
    DoubleFields::names(&first, doubleNames);
    IntegerFields::names(&first, integerNames);
    if (doubleNames.empty() || integerNames.empty()) return false;
    struct Slot {
      HDF5Columns<double> doubles;
      HDF5Columns<uint64_t> integers;
    };
    Slot slots[2] = {{HDF5Columns<double>(doubleNames.size()), HDF5Columns<uint64_t>(integerNames.size())},
                     {HDF5Columns<double>(doubleNames.size()), HDF5Columns<uint64_t>(integerNames.size())}};
    const auto take = [&](std::size_t b) {
      const std::size_t from = b * kHDF5FixedBlock;
      const std::size_t length = std::min(n, from + kHDF5FixedBlock) - from;
      Slot& slot = slots[b % 2];
      for (auto& column : slot.doubles) column.resize(length);
      for (auto& column : slot.integers) column.resize(length);
      for (std::size_t at = 0; at < length; at += kHDF5PairSubBlock) {
        const std::size_t count = std::min(kHDF5PairSubBlock, length - at);
        DoubleFields::copyBlock(records.data() + from + at, count, slot.doubles, at);
        IntegerFields::copyBlock(records.data() + from + at, count, slot.integers, at);
      }
    };
    const std::size_t blocks = (n + kHDF5FixedBlock - 1) / kHDF5FixedBlock;
    hdf5RunTakenBeside(blocks, take, [&](const std::function<void(std::size_t)>& ready) {
      creator.writeFixedColumnKindsInBlocks(
          groupPath, {{HDF5NativeKind::Double, doubleNames}, {HDF5NativeKind::UInt64, integerNames}}, n,
          kHDF5FixedBlock, [&](std::size_t kind, std::size_t column, uint64_t offset) -> const void* {
            const auto b = static_cast<std::size_t>(offset / kHDF5FixedBlock);
            if (kind == 0 && column == 0) ready(b);
            const Slot& slot = slots[b % 2];
            if (kind == 0) return slot.doubles.at(column).data();
            return slot.integers.at(column).data();
          });
    });
    return true;
  }
}

template <class E, class T>
void writeKindColumns(HDF5FileCreator& creator, const qmDataChunk<T>& chunk, const std::string& groupPath,
                      uint64_t rows) {
  const std::vector<T>& records = chunk.samples;
  std::vector<std::string> names;
  if (!creator.lastNodeUnchunked() && writeFixedColumnsTakenBeside<E>(creator, records, groupPath, rows)) return;
  if (!creator.lastNodeUnchunked() || records.size() <= kHDF5AppendBlock) {
    const HDF5Columns<E> columns = hdf5CollectColumns<E>(records, names, groupPath);
    creator.writeColumnDataSets<E>(groupPath, names, columns, rows);
    return;
  }
  // Appended data sets take a long chunk block by block through columns that are
  // reused: whole columns would be a second copy of the chunk, fresh memory whose page
  // faults alone cost more than the file. Reading the records costs about as much as
  // the file takes, so the blocks are taken on a second thread; the HDF5 calls stay on
  // this one and in their order, so the file is the same.
  HDF5Fields<E, T>::names(&records.front(), names);
  if (names.empty() && !hdf5WalksRecordsWithoutNames<E, T>()) {
    creator.writeColumnDataSets<E>(groupPath, names, HDF5Columns<E>(), rows);
    return;
  }
  const auto take = [&records, &names](HDF5Columns<E>& columns, std::size_t block) {
    const T* begin = records.data() + block * kHDF5AppendBlock;
    const T* end = records.data() + std::min(records.size(), (block + 1) * kHDF5AppendBlock);
    return hdf5TakeRecords<E>(begin, end, columns, names);
  };
  const auto write = [&](const HDF5Columns<E>& columns) {
    creator.writeColumnDataSets<E>(groupPath, names, columns, rows);
  };
  const std::size_t blocks = (records.size() + kHDF5AppendBlock - 1) / kHDF5AppendBlock;
  if (!hdf5WriteBlocksTakenAhead<E>(blocks, names.size(), take, write))
    logHDF5ValuesLeftOut(HDF5ElementKindOf<E>::value, groupPath);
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

/// The double and uint64 columns of the chunk in one pass over its records where that
/// fits (detail::writeDoubleAndUInt64TakenBeside); false where the kinds go one by one.
template <class T>
bool writeDoubleAndUInt64Columns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g,
                                 uint64_t rows) {
  return detail::writeDoubleAndUInt64TakenBeside(c, chunk.samples, g, rows);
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
