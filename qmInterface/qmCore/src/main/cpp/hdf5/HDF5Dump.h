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

/// hdf5DumpCreateRaw of count values (count > 0) that come a block of at most
/// blockLength at a time: values(offset) returns the values from offset on, the
/// block's length of them readable, and may wait until they are there. The file is the
/// same as from one call with all the values.
void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::string& path, const HDF5Type& type, uint64_t count,
                               uint64_t blockLength, const std::function<const void*(uint64_t offset)>& values);

template <class T>
void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<T>& values) {
  hdf5DumpCreateRaw(file, path, hdf5TypeOf<T>(), values.data(), values.size());
}
void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<std::string>& values);

}  // namespace quelmar
