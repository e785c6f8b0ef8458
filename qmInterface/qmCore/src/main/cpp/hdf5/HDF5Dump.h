#pragma once
// The create-only dump: one new one-dimensional data set holding a list, then the whole
// file flushed, so that what one dump wrote is on disk before the next starts.
#include "HDF5Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmar {

class HDF5File;

/// Creates the data set [count] at path of the given type with the missing groups above
/// it and default properties, writes count elements from values (count may be 0) and
/// flushes the whole file. A path that exists already is refused with HDF5Exception
/// "H5Easy: path already exists\nPath: <path>\nFilename: <file name>\n"; the flush
/// fails with HDF5FileException "Unable to flush file <file name>"; the rest as
/// HDF5DataSet.
void hdf5DumpCreateRaw(const HDF5File& file, const std::string& path, const HDF5Type& type, const void* values,
                       uint64_t count);

/// hdf5DumpCreateRaw of the sets paths[0], paths[1], ... of count values each (count >
/// 0), their values a block of at most blockLength at a time: values(i, offset) returns
/// set i's values from offset on, the block's length of them readable. The blocks are
/// asked for in the file's order: the first block of every set, each set made and the
/// file flushed after it, then the second block of every set, and so on, so that a
/// caller may go through records holding a value of each set once. Before set i is made,
/// prepare(i) runs. The file is the same as from hdf5DumpCreateRaw of each set in turn,
/// prepare(i) before each: a fixed set gets its file space whole at its first write, and
/// a later write of part of it changes no other byte of the file.
void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::vector<std::string>& paths, const HDF5Type& type,
                               uint64_t count, uint64_t blockLength,
                               const std::function<const void*(std::size_t set, uint64_t offset)>& values,
                               const std::function<void(std::size_t set)>& prepare);

/// The sets of one element type among those hdf5DumpCreateRawInBlocks of several types
/// makes: paths, their type (held by the caller), and values(i, offset) as there.
struct HDF5BlockSets {
  std::vector<std::string> paths;
  const HDF5Type* type;
  std::function<const void*(std::size_t set, uint64_t offset)> values;
};

/// hdf5DumpCreateRawInBlocks of the groups of sets kinds[0], kinds[1], ... together: the
/// sets of every group made in turn, each with its first block and the file flushed after
/// it (prepare(k, i) before set i of group k), then the second block of every set of every
/// group, and so on. The file is the same as from hdf5DumpCreateRawInBlocks of each group
/// in turn: a caller holding records with values of several types reads each record once.
void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::vector<HDF5BlockSets>& kinds, uint64_t count,
                               uint64_t blockLength,
                               const std::function<void(std::size_t kind, std::size_t set)>& prepare);

template <class T>
void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<T>& values) {
  hdf5DumpCreateRaw(file, path, hdf5TypeOf<T>(), values.data(), values.size());
}
void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<std::string>& values);

}  // namespace quelmar
