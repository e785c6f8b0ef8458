#include "HDF5Dump.h"

#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"

namespace quelmar {

void hdf5DumpCreateRaw(const HDF5File& file, const std::string& path, const HDF5Type& type, const void* values,
                       uint64_t count) {
  if (hdf5LinkExists(file, path))
    throwHDF5<HDF5Exception>("H5Easy: path already exists\nPath: " + path + "\nFilename: " + file.name() + "\n");
  HDF5DataSet dataSet = HDF5DataSet::createFixed(file, path, type, {count});
  dataSet.writeRaw(type, values, count);
  file.flush();
}

void hdf5DumpCreate(const HDF5File& file, const std::string& path, const std::vector<std::string>& values) {
  const auto pointers = hdf5CStringPointers(values, values.size());
  hdf5DumpCreateRaw(file, path, hdf5Utf8StringType(), pointers.data(), pointers.size());
}

}  // namespace quelmar
