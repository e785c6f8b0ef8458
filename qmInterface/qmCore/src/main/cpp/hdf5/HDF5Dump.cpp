#include "HDF5Dump.h"

#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"

#include <algorithm>

namespace quelmar {

void hdf5DumpCreateRaw(const HDF5File& file, const std::string& path, const HDF5Type& type, const void* values,
                       uint64_t count) {
  if (hdf5LinkExists(file, path))
    throwHDF5<HDF5Exception>("H5Easy: path already exists\nPath: " + path + "\nFilename: " + file.name() + "\n");
  HDF5DataSet dataSet = HDF5DataSet::createFixed(file, path, type, {count});
  dataSet.writeRaw(type, values, count);
  file.flush();
}

void hdf5DumpCreateRawInBlocks(const HDF5File& file, const std::string& path, const HDF5Type& type, uint64_t count,
                               uint64_t blockLength, const std::function<const void*(uint64_t offset)>& values) {
  if (hdf5LinkExists(file, path))
    throwHDF5<HDF5Exception>("H5Easy: path already exists\nPath: " + path + "\nFilename: " + file.name() + "\n");
  if (blockLength == 0) blockLength = count;
  HDF5DataSet dataSet = HDF5DataSet::createFixed(file, path, type, {count});
  // A fixed set gets its file space at its first write, whole, and a write of part of it
  // puts its values where a write of all of them would.
  for (uint64_t offset = 0; offset < count; offset += blockLength) {
    const uint64_t length = std::min(blockLength, count - offset);
    dataSet.writeSelectionRaw(type, {offset}, {length}, values(offset), length);
  }
  file.flush();
}

void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<std::string>& values) {
  const auto pointers = hdf5CStringPointers(values, values.size());
  hdf5DumpCreateRaw(file, path, hdf5Utf8StringType(), pointers.data(), pointers.size());
}

}  // namespace quelmar
