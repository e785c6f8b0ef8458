/*
 * Implements the create-only dump. Each variant refuses a path that already exists, makes a fixed
 * one-dimensional set, writes it and flushes the file. The block variant makes every set of every
 * kind with its first block and flushes after each. It then goes through the later offsets,
 * writing the next block of every set in kind order without further flushes.
 */
#include "HDF5Dump.h"

#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"

#include <algorithm>

namespace quelmar {

void hdf5DumpCreateRaw(const HDF5File& file, const std::string& path, const HDF5Type& type, const void* values,
                       uint64_t count) {
  // The existence test comes before createFixed, so a refused path gets no groups and no set.
  if (hdf5LinkExists(file, path))
    throwHDF5<HDF5Exception>("H5Easy: path already exists\nPath: " + path + "\nFilename: " + file.name() + "\n");
  HDF5DataSet dataSet = HDF5DataSet::createFixed(file, path, type, {count});
  // With a count of 0, writeRaw returns without writing.
  dataSet.writeRaw(type, values, count);
  file.flush();
}

void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::vector<std::string>& paths, const HDF5Type& type,
                               uint64_t count, uint64_t blockLength,
                               const std::function<const void*(std::size_t set, uint64_t offset)>& values,
                               const std::function<void(std::size_t set)>& prepare) {
  // The single-type form wraps its arguments as one group, kind 0, and drops the kind index before
  // calling prepare.
  hdf5DumpCreateRawInBlocks(file, {HDF5BlockSets{paths, &type, values}}, count, blockLength,
                            [&prepare](std::size_t, std::size_t set) { prepare(set); });
}

void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::vector<HDF5BlockSets>& kinds, uint64_t count,
                               uint64_t blockLength,
                               const std::function<void(std::size_t kind, std::size_t set)>& prepare) {
  // A zero or too-large block length becomes count, e.g. count 10 with blockLength 0 or 25 -> one
  // block of 10.
  if (blockLength == 0 || blockLength > count) blockLength = count;
  std::vector<std::vector<HDF5DataSet>> sets(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const HDF5BlockSets& kind = kinds[k];
    sets[k].reserve(kind.paths.size());
    for (std::size_t i = 0; i < kind.paths.size(); ++i) {
      prepare(k, i);
      if (hdf5LinkExists(file, kind.paths[i]))
        throwHDF5<HDF5Exception>("H5Easy: path already exists\nPath: " + kind.paths[i] +
                                 "\nFilename: " + file.name() + "\n");
      sets[k].push_back(HDF5DataSet::createFixed(file, kind.paths[i], *kind.type, {count}));
      sets[k].back().writeSelectionRaw(*kind.type, {0}, {blockLength}, kind.values(i, 0), blockLength);
      file.flush();
    }
  }
  // With count 10 and blockLength 4, this loop writes at offsets 4 and 8, with lengths 4 and 2.
  for (uint64_t offset = blockLength; offset < count; offset += blockLength) {
    const uint64_t length = std::min(blockLength, count - offset);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      for (std::size_t i = 0; i < sets[k].size(); ++i)
        sets[k][i].writeSelectionRaw(*kinds[k].type, {offset}, {length}, kinds[k].values(i, offset), length);
    }
  }
}

void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<std::string>& values) {
  const auto pointers = hdf5CStringPointers(values, values.size());
  hdf5DumpCreateRaw(file, path, hdf5Utf8StringType(), pointers.data(), pointers.size());
}

}  // namespace quelmar
