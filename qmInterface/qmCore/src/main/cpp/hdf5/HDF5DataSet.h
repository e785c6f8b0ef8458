#pragma once
// Data sets of one element type: extendible one-dimensional sets that grow by appends,
// fixed sets of any rank, and writes of whole sets or of hyperslabs from memory.
#include "HDF5Handle.h"
#include "HDF5Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class HDF5File;

/// Owns one open data set (or none, when default-made or moved from). Failures throw
/// HDF5DataSetException (creation, opening, extent, writes), HDF5DataSpaceException
/// (shapes, selections, too few values) or HDF5PropertyException (chunking); nothing is
/// printed. One thread at a time may use an instance.
class HDF5DataSet {
 public:
  HDF5DataSet() noexcept = default;

  /// A one-dimensional set of extent size, unlimited maximum extent and chunks of
  /// chunkLength elements (at least 1), with the missing groups above path; no filter,
  /// no fill value of its own. Nothing is written.
  static HDF5DataSet createExtendible(const HDF5File& file, const std::string& path, const HDF5Type& type,
                                      uint64_t size, uint64_t chunkLength);
  /// A set of the given extent that cannot grow, contiguous, with the missing groups
  /// above path. Nothing is written.
  static HDF5DataSet createFixed(const HDF5File& file, const std::string& path, const HDF5Type& type,
                                 const std::vector<uint64_t>& dimensions);

  int64_t id() const noexcept { return m_handle.get(); }
  const std::string& path() const noexcept { return m_path; }

  /// The current extent, one entry per dimension.
  std::vector<uint64_t> dimensions() const;
  /// Sets the extent (HDF5's set-extent): fails on a set that is not extendible that far.
  void resize(const std::vector<uint64_t>& dimensions);

  /// Writes the whole set in row order from the first element count of values (more
  /// values are ignored, fewer throw).
  template <class T>
  void write(const std::vector<T>& values) {
    writeRaw(hdf5TypeOf<T>(), values.data(), values.size());
  }
  void write(const std::vector<std::string>& values);

  /// Writes the hyperslab at offset of extent count (no stride, no block) in row order
  /// from the first product(count) values (more are ignored, fewer throw).
  template <class T>
  void writeSelection(const std::vector<uint64_t>& offset, const std::vector<uint64_t>& count,
                      const std::vector<T>& values) {
    writeSelectionRaw(hdf5TypeOf<T>(), offset, count, values.data(), values.size());
  }
  void writeSelection(const std::vector<uint64_t>& offset, const std::vector<uint64_t>& count,
                      const std::vector<std::string>& values);

  /// Extends a one-dimensional set by values.size() and writes them behind the values it
  /// held; those stay unchanged.
  template <class T>
  void append(const std::vector<T>& values) {
    const uint64_t at = extendBy(values.size());
    writeSelection({at}, {values.size()}, values);
  }

  /// write() from memory of the given type; valueCount elements are readable at values.
  void writeRaw(const HDF5Type& memoryType, const void* values, uint64_t valueCount);
  /// writeSelection() from memory of the given type; valueCount elements are readable.
  void writeSelectionRaw(const HDF5Type& memoryType, const std::vector<uint64_t>& offset,
                         const std::vector<uint64_t>& count, const void* values, uint64_t valueCount);

 private:
  friend HDF5DataSet hdf5OpenDataSet(const HDF5File& file, const std::string& path);
  HDF5DataSet(HDF5Handle<HDF5Kind::DataSet> handle, std::string path) noexcept;
  /// Grows a one-dimensional set by count elements; returns the former extent.
  uint64_t extendBy(uint64_t count);
  /// Writes count values at offset of a one-dimensional set of the extent, its whole
  /// chunks directly, when it has such chunks and they may be; false when nothing was
  /// written for that.
  bool writeChunksDirectly(const HDF5Type& memoryType, uint64_t extent, uint64_t offset, uint64_t count,
                           const void* values);
  /// Writes the checked selection through HDF5's selection path.
  void writeHyperslab(const HDF5Type& memoryType, const std::vector<uint64_t>& offset,
                      const std::vector<uint64_t>& count, const void* values);

  HDF5Handle<HDF5Kind::DataSet> m_handle;
  std::string m_path;
  bool m_written = false;  // a write was made through this handle
};

/// Opens the data set at path with default access properties; HDF5DataSetException
/// "Unable to open the data set ..." when it is missing or not a data set.
HDF5DataSet hdf5OpenDataSet(const HDF5File& file, const std::string& path);

}  // namespace quelmar
