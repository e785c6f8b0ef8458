// The data set writers of the file creator, one instance per element kind.
#include "HDF5FileCreator.h"

#include "HDF5DataSet.h"
#include "HDF5Dump.h"
#include "HDF5Links.h"
#include "HDF5Types.h"

#include <algorithm>

namespace quelmar {

namespace hdf5columndatasets {
// Chunks of at least 100 elements keep small first writes from making a set of tiny
// chunks that later appends inherit; at most 100000 keeps one chunk's I/O bounded.
constexpr uint64_t kMinChunkLength = 100;
constexpr uint64_t kMaxChunkLength = 100000;
}  // namespace hdf5columndatasets

// Writes one data set per name under groupPath, column i going to name i. The loop follows names,
// so columns must hold at least as many entries (at() throws std::out_of_range otherwise) and
// extra columns are ignored. Appending or fixed writing is chosen once per call from the flag the
// visitor set for the node.
template <class E>
void HDF5FileCreator::writeColumnDataSets(const std::string& groupPath, const std::vector<std::string>& names,
                                          const std::vector<std::vector<E>>& columns, uint64_t rows) {
  const HDF5File& target = file();
  // The group is made on a node's first write; later passes find the link and reuse it.
  if (!hdf5LinkExists(target, groupPath)) hdf5CreateGroup(target, groupPath);
  // Held open for the call: a path naming something other than a group fails here,
  // before any data set is touched.
  const HDF5Group group = hdf5OpenGroup(target, groupPath);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = groupPath + "/" + names[i];
    const std::vector<E>& column = columns.at(i);
    // True when the node has no chunked output: its sets then grow across passes instead of being
    // replaced.
    if (m_lastNodeUnchunked) {
      appendColumnDataSet(path, column);
    } else {
      // rows only shapes fixed sets; appended sets stay one-dimensional whatever it is.
      writeFixedColumnDataSet(path, column, rows);
    }
  }
}

// Values come from the callback by set index and offset instead of whole vectors; it must return a
// pointer to the values of that set starting at offset. The element type of every set is
// hdf5TypeOf<E>.
template <class E>
void HDF5FileCreator::writeFixedColumnsInBlocks(const std::string& groupPath, const std::vector<std::string>& names,
                                                uint64_t count, uint64_t blockLength,
                                                const std::function<const E*(std::size_t, uint64_t)>& values) {
  const HDF5File& target = file();
  if (!hdf5LinkExists(target, groupPath)) hdf5CreateGroup(target, groupPath);
  const HDF5Group group = hdf5OpenGroup(target, groupPath);
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(groupPath + "/" + name);
  hdf5DumpCreateRawInBlocks(
      target, paths, hdf5TypeOf<E>(), count, blockLength,
      [&values](std::size_t set, uint64_t offset) -> const void* { return values(set, offset); },
      [&](std::size_t set) {
        // As in writeFixedColumnDataSet, an existing set of that path is deleted first when the
        // creator overwrites.
        if (overwrite() && hdf5LinkExists(target, paths[set])) hdf5DeleteLink(target, paths[set]);
      });
}

// The same for several element kinds in one call: each pair gives a native kind and its set names,
// and values is asked by kind index, column index within the kind and offset.
void HDF5FileCreator::writeFixedColumnKindsInBlocks(
    const std::string& groupPath, const std::vector<std::pair<HDF5NativeKind, std::vector<std::string>>>& kinds,
    uint64_t count, uint64_t blockLength,
    const std::function<const void*(std::size_t kind, std::size_t column, uint64_t offset)>& values) {
  const HDF5File& target = file();
  if (!hdf5LinkExists(target, groupPath)) hdf5CreateGroup(target, groupPath);
  const HDF5Group group = hdf5OpenGroup(target, groupPath);
  std::vector<HDF5Type> types;
  types.reserve(kinds.size());
  // All types are pushed before any address is taken below; types must not grow afterwards, since
  // each HDF5BlockSets keeps a pointer into it.
  for (const auto& kind : kinds) types.push_back(hdf5NativeType(kind.first));
  std::vector<HDF5BlockSets> sets;
  sets.reserve(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    HDF5BlockSets kind{{}, &types[k],
                       [&values, k](std::size_t set, uint64_t offset) { return values(k, set, offset); }};
    kind.paths.reserve(kinds[k].second.size());
    for (const std::string& name : kinds[k].second) kind.paths.push_back(groupPath + "/" + name);
    sets.push_back(std::move(kind));
  }
  hdf5DumpCreateRawInBlocks(target, sets, count, blockLength, [&](std::size_t kind, std::size_t set) {
    if (overwrite() && hdf5LinkExists(target, sets[kind].paths[set])) hdf5DeleteLink(target, sets[kind].paths[set]);
  });
}

template <class E>
void HDF5FileCreator::appendColumnDataSet(const std::string& path, const std::vector<E>& column) {
  const HDF5File& target = file();
  const uint64_t n = column.size();
  if (hdf5LinkExists(target, path)) {
    // An empty column leaves an existing set untouched, but on a first call it still creates an
    // empty extendible set.
    if (n == 0) return;
    HDF5DataSet set = hdf5OpenDataSet(target, path);
    const uint64_t extent = set.dimensions().at(0);
    // Grows the set and writes behind the old values, e.g. extent 300 and 50 values give extent
    // 350 with the new values at 300 to 349. dimensions().at(0) takes the set as one-dimensional.
    set.resize({extent + n});
    set.writeSelection({extent}, {n}, column);
    return;
  }
  using namespace hdf5columndatasets;
  // The first write fixes the chunk length for all later appends: 0 or 5 values give 100, 5000
  // give 5000, 250000 give 100000.
  const uint64_t chunkLength = std::max(std::min(n, kMaxChunkLength), kMinChunkLength);
  HDF5DataSet set = HDF5DataSet::createExtendible(target, path, hdf5TypeOf<E>(), n, chunkLength);
  set.write(column);
}

template <class E>
void HDF5FileCreator::writeFixedColumnDataSet(const std::string& path, const std::vector<E>& column, uint64_t rows) {
  const HDF5File& target = file();
  // An autosave continues a file whose earlier save wrote this set: its values are the
  // newer ones, and a fixed set cannot take them in place.
  if (overwrite() && hdf5LinkExists(target, path)) hdf5DeleteLink(target, path);
  const uint64_t n = column.size();
  // Two dimensions only when the rows take every value; otherwise the values that do
  // not fill a row would be lost, so they stay one-dimensional.
  if (rows >= 2 && n >= 2 && n % rows == 0) {
    HDF5DataSet set = HDF5DataSet::createFixed(target, path, hdf5TypeOf<E>(), {rows, n / rows});
    set.write(column);
    return;
  }
  hdf5DumpCreate(target, path, column);
}

// Explicit instantiations let other files link against these templates; appendColumnDataSet and
// writeFixedColumnDataSet are instantiated through writeColumnDataSets. The block writers below
// have no std::string instance.
#define QM_HDF5_COLUMN_WRITERS(E)                                                                               \
  template void HDF5FileCreator::writeColumnDataSets<E>(const std::string&, const std::vector<std::string>&, \
                                                         const std::vector<std::vector<E>>&, uint64_t);
QM_HDF5_COLUMN_WRITERS(float)
QM_HDF5_COLUMN_WRITERS(double)
QM_HDF5_COLUMN_WRITERS(uint8_t)
QM_HDF5_COLUMN_WRITERS(uint16_t)
QM_HDF5_COLUMN_WRITERS(uint32_t)
QM_HDF5_COLUMN_WRITERS(uint64_t)
QM_HDF5_COLUMN_WRITERS(int32_t)
QM_HDF5_COLUMN_WRITERS(int64_t)
QM_HDF5_COLUMN_WRITERS(std::string)
#undef QM_HDF5_COLUMN_WRITERS

#define QM_HDF5_BLOCK_COLUMN_WRITERS(E)                                                                        \
  template void HDF5FileCreator::writeFixedColumnsInBlocks<E>(const std::string&, const std::vector<std::string>&, \
                                                               uint64_t, uint64_t,                                 \
                                                               const std::function<const E*(std::size_t, uint64_t)>&);
QM_HDF5_BLOCK_COLUMN_WRITERS(float)
QM_HDF5_BLOCK_COLUMN_WRITERS(double)
QM_HDF5_BLOCK_COLUMN_WRITERS(uint8_t)
QM_HDF5_BLOCK_COLUMN_WRITERS(uint16_t)
QM_HDF5_BLOCK_COLUMN_WRITERS(uint32_t)
QM_HDF5_BLOCK_COLUMN_WRITERS(uint64_t)
QM_HDF5_BLOCK_COLUMN_WRITERS(int32_t)
QM_HDF5_BLOCK_COLUMN_WRITERS(int64_t)
#undef QM_HDF5_BLOCK_COLUMN_WRITERS

}  // namespace quelmar
