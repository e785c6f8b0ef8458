/*
 * Creates, opens, sizes and writes HDF5 data sets through owning handles, and turns each failed
 * library call into a typed exception that carries HDF5's error stack. Writes of a whole set or of
 * a selection first check the shape and the number of values. A one-dimensional write may then
 * send its whole chunks straight to the file with H5Dwrite_chunk, and its head and tail through an
 * ordinary hyperslab write. m_written is set by every write that writes something, and it switches
 * that direct path off for later writes through the same handle. Library calls run under an
 * HDF5ErrorSilencer, so failures reach the caller only as exceptions.
 */
#include "HDF5DataSet.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"

#include <hdf5.h>

namespace quelmar {

// toExtents copies element by element, and this assertion keeps both types the same width so that
// no extent is narrowed on the way to HDF5.
static_assert(sizeof(hsize_t) == sizeof(uint64_t), "extents are passed as uint64_t");

namespace hdf5_dataset {

std::vector<hsize_t> toExtents(const std::vector<uint64_t>& values) {
  return std::vector<hsize_t>(values.begin(), values.end());
}

// Product of the extents: an empty list gives 1, and any zero extent gives 0, e.g. {3, 0} -> 0.
uint64_t elementCount(const std::vector<uint64_t>& dimensions) {
  uint64_t count = 1;
  for (const uint64_t d : dimensions) count *= d;
  return count;
}

// Formats extents for messages, e.g. {4, 2} -> "[4, 2]" and {} -> "[]".
std::string joined(const std::vector<uint64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// maximum, when given, needs one entry per dimension; null makes the maximum equal the current
// extent, so the set can never grow.
HDF5DataSpace makeSpace(const std::vector<uint64_t>& dimensions, const std::vector<hsize_t>* maximum) {
  const auto current = toExtents(dimensions);
  HDF5DataSpace space(H5Screate_simple(static_cast<int>(current.size()), current.data(),
                                       maximum != nullptr ? maximum->data() : nullptr));
  if (!space.valid()) throwHDF5Error<HDF5DataSpaceException>("Unable to create the data space " + joined(dimensions));
  return space;
}

// The path is taken from the file's root, and the link properties create missing groups above it.
// creationProperties selects the layout, and H5P_DEFAULT gives a contiguous set. Nothing is
// written here.
HDF5Handle<HDF5Kind::DataSet> createAt(const HDF5File& file, const std::string& path, const HDF5Type& type,
                                       const HDF5DataSpace& space, hid_t creationProperties) {
  const HDF5PropertyList linkProperties = hdf5LinkPropertiesWithParents();
  HDF5Handle<HDF5Kind::DataSet> handle(H5Dcreate2(file.id(), path.c_str(), type.get(), space.get(),
                                                  linkProperties.get(), creationProperties, H5P_DEFAULT));
  if (!handle.valid())
    throwHDF5Error<HDF5DataSetException>("Unable to create the data set " + path + " in " + file.name());
  return handle;
}

// The chunk length of a one-dimensional set whose chunks may be written as they are
// from memory of memoryType, or 0. HDF5 passes each chunk it writes through its chunk
// cache, one more copy of the values. A whole chunk written directly lands in the same
// place of the file provided the cache would have held it alone: then the cached path
// too gives each new chunk its file space in chunk order, as the direct writes do. With
// no filter and the file's own type, the chunk's bytes are the values' bytes.
uint64_t directChunkLength(hid_t set, hid_t memoryType) {
  // Any property that cannot be read ends in 0, which only sends the write through the cache. Only
  // a chunked layout without filters qualifies.
  const HDF5PropertyList creation(H5Dget_create_plist(set));
  if (!creation.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED || H5Pget_nfilters(creation.get()) != 0)
    return 0;
  hsize_t chunk[1] = {0};
  // H5Pget_chunk returns the set's rank, so a set of any rank other than 1 is declined here.
  if (H5Pget_chunk(creation.get(), 1, chunk) != 1 || chunk[0] == 0) return 0;
  const HDF5Type fileType(H5Dget_type(set));
  // The memory type must equal the file type. Variable-length strings and vlen types are excluded
  // because their memory elements are pointers, not the bytes the chunk holds.
  if (!fileType.valid() || H5Tequal(fileType.get(), memoryType) <= 0 || H5Tis_variable_str(fileType.get()) != 0 ||
      H5Tget_class(fileType.get()) == H5T_VLEN)
    return 0;
  const HDF5PropertyList access(H5Dget_access_plist(set));
  std::size_t slots = 0;
  std::size_t cacheBytes = 0;
  double w0 = 0;
  if (!access.valid() || H5Pget_chunk_cache(access.get(), &slots, &cacheBytes, &w0) < 0) return 0;
  const uint64_t chunkBytes = chunk[0] * H5Tget_size(fileType.get());
  // The chunk must fit the cache and take more than half of it. With a 1048576-byte cache, chunks
  // of 100000 doubles (800000 bytes) qualify, and chunks of 50000 doubles (400000 bytes) are
  // declined because two of them would fit.
  if (chunkBytes > UINT32_MAX || chunkBytes > cacheBytes || 2 * chunkBytes <= cacheBytes) return 0;
  return chunk[0];
}

}  // namespace hdf5_dataset

HDF5DataSet::HDF5DataSet(HDF5Handle<HDF5Kind::DataSet> handle, std::string path) noexcept
    : m_handle(std::move(handle)), m_path(std::move(path)) {}

HDF5DataSet HDF5DataSet::createExtendible(const HDF5File& file, const std::string& path, const HDF5Type& type,
                                          uint64_t size, uint64_t chunkLength) {
  HDF5ErrorSilencer silence;
  // An unlimited maximum is what lets resize and extendBy grow the set later, and HDF5 accepts an
  // unlimited dimension only with a chunked layout.
  const std::vector<hsize_t> unlimited{H5S_UNLIMITED};
  const HDF5DataSpace space = hdf5_dataset::makeSpace({size}, &unlimited);
  HDF5PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
  if (!creation.valid()) throwHDF5Error<HDF5PropertyException>("Unable to create data set creation properties");
  // H5Pset_chunk rejects a chunk length of 0, which then surfaces as HDF5PropertyException.
  const hsize_t chunk[1] = {chunkLength};
  if (H5Pset_chunk(creation.get(), 1, chunk) < 0)
    throwHDF5Error<HDF5PropertyException>("Unable to set the chunk length " + std::to_string(chunkLength) +
                                          " for " + path);
  return HDF5DataSet(hdf5_dataset::createAt(file, path, type, space, creation.get()), path);
}

// With no maximum the extent is fixed. The default layout is contiguous, so writeChunksDirectly
// always declines for these sets.
HDF5DataSet HDF5DataSet::createFixed(const HDF5File& file, const std::string& path, const HDF5Type& type,
                                     const std::vector<uint64_t>& dimensions) {
  HDF5ErrorSilencer silence;
  const HDF5DataSpace space = hdf5_dataset::makeSpace(dimensions, nullptr);
  return HDF5DataSet(hdf5_dataset::createAt(file, path, type, space, H5P_DEFAULT), path);
}

// The extent is read from the data space on each call. A scalar space has rank 0 and gives an
// empty vector.
std::vector<uint64_t> HDF5DataSet::dimensions() const {
  HDF5ErrorSilencer silence;
  const HDF5DataSpace space(H5Dget_space(m_handle.get()));
  if (!space.valid()) throwHDF5Error<HDF5DataSetException>("Unable to get the data space of " + m_path);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) throwHDF5Error<HDF5DataSpaceException>("Unable to get the rank of " + m_path);
  std::vector<hsize_t> extents(static_cast<std::size_t>(rank));
  if (H5Sget_simple_extent_dims(space.get(), extents.data(), nullptr) < 0)
    throwHDF5Error<HDF5DataSpaceException>("Unable to get the dimensions of " + m_path);
  return std::vector<uint64_t>(extents.begin(), extents.end());
}

void HDF5DataSet::resize(const std::vector<uint64_t>& dimensions) {
  const auto current = this->dimensions();
  // Checked here because HDF5 reads one extent per dimension of the set.
  if (dimensions.size() != current.size())
    throwHDF5<HDF5DataSpaceException>("Unable to resize " + m_path + " of extent " + hdf5_dataset::joined(current) +
                                      " to " + hdf5_dataset::joined(dimensions));
  HDF5ErrorSilencer silence;
  const auto extents = hdf5_dataset::toExtents(dimensions);
  // H5Dset_extent also shrinks the set. Growing past the maximum extent, and so any growth of a
  // fixed set, fails here.
  if (H5Dset_extent(m_handle.get(), extents.data()) < 0)
    throwHDF5Error<HDF5DataSetException>("Unable to resize " + m_path + " to " + hdf5_dataset::joined(dimensions));
}

// A set of extent 10 extended by 5 becomes 15 and 10 is returned, which is the offset where append
// writes. A count of 0 leaves the extent as it is and returns the current end.
uint64_t HDF5DataSet::extendBy(uint64_t count) {
  const auto current = dimensions();
  if (current.size() != 1)
    throwHDF5<HDF5DataSpaceException>("Unable to append to " + m_path + ": it has " +
                                      std::to_string(current.size()) + " dimensions, not 1");
  resize({current[0] + count});
  return current[0];
}

void HDF5DataSet::writeRaw(const HDF5Type& memoryType, const void* values, uint64_t valueCount) {
  const auto extents = dimensions();
  const uint64_t needed = hdf5_dataset::elementCount(extents);
  // Checked here because HDF5 would read past the caller's buffer.
  if (valueCount < needed)
    throwHDF5<HDF5DataSpaceException>("Unable to write " + m_path + ": " + std::to_string(valueCount) +
                                      " values for " + std::to_string(needed) + " elements");
  // Returning before any write also leaves m_written unset, so direct chunk writes stay possible
  // for the next write.
  if (needed == 0) return;
  // A whole one-dimensional set is offered to the direct path as offset 0 with count equal to the
  // extent. When that path declines, the ordinary write below writes everything.
  if (extents.size() == 1 && writeChunksDirectly(memoryType, extents[0], 0, extents[0], values)) return;
  // m_written is set before the call, so a write that throws still switches off later direct
  // writes.
  m_written = true;
  HDF5ErrorSilencer silence;
  if (H5Dwrite(m_handle.get(), memoryType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0)
    throwHDF5Error<HDF5DataSetException>("Unable to write the data set " + m_path);
}

void HDF5DataSet::writeSelectionRaw(const HDF5Type& memoryType, const std::vector<uint64_t>& offset,
                                    const std::vector<uint64_t>& count, const void* values, uint64_t valueCount) {
  const auto extents = dimensions();
  // offset and count each need one entry per dimension. Whether the selection lies inside the
  // extent is left to HDF5.
  if (offset.size() != extents.size() || count.size() != extents.size())
    throwHDF5<HDF5DataSpaceException>("Unable to select " + hdf5_dataset::joined(count) + " at " +
                                      hdf5_dataset::joined(offset) + " in " + m_path + " of extent " +
                                      hdf5_dataset::joined(extents));
  const uint64_t needed = hdf5_dataset::elementCount(count);
  if (valueCount < needed)
    throwHDF5<HDF5DataSpaceException>("Unable to write " + m_path + ": " + std::to_string(valueCount) +
                                      " values for a selection of " + std::to_string(needed));
  if (needed == 0) return;
  // writeChunksDirectly declines a selection that runs past the extent, and HDF5 then reports it
  // through the hyperslab write.
  if (extents.size() == 1 && writeChunksDirectly(memoryType, extents[0], offset[0], count[0], values)) return;
  m_written = true;
  writeHyperslab(memoryType, offset, count, values);
}

bool HDF5DataSet::writeChunksDirectly(const HDF5Type& memoryType, uint64_t extent, uint64_t offset, uint64_t count,
                                      const void* values) {
  // An earlier write may have left a new chunk in the cache, to get its file space when
  // it leaves the cache: after the chunks written directly, not before them.
  if (m_written || offset > extent || count > extent - offset) return false;
  uint64_t chunk = 0;
  {
    HDF5ErrorSilencer silence;
    chunk = hdf5_dataset::directChunkLength(m_handle.get(), memoryType.get());
  }
  if (chunk == 0) return false;
  // first rounds the offset up to a chunk boundary and last rounds the end down. With chunk 100,
  // offset 150 and count 300, first is 200 and last is 400: chunks 200 and 300 go direct, elements
  // 150..199 are the head and 400..449 the tail.
  const uint64_t first = (offset + chunk - 1) / chunk * chunk;
  const uint64_t last = (offset + count) / chunk * chunk;
  // This covers a selection with no whole chunk inside it, e.g. offset 150 and count 100 give
  // first 200 and last 200.
  if (first >= last) return false;
  if (first > offset) {
    // The chunk the head falls in goes through the cache too: were it new, it would get
    // its file space after the whole chunks.
    const hsize_t head[1] = {first - chunk};
    unsigned filters = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t bytes = 0;
    HDF5ErrorSilencer silence;
    // When the head chunk's address cannot be read or is undefined, the whole write falls back to
    // the cached path.
    if (H5Dget_chunk_info_by_coord(m_handle.get(), head, &filters, &address, &bytes) < 0 || address == HADDR_UNDEF)
      return false;
  }
  // From here on this write takes the direct path, and every later write through this handle takes
  // the cached one.
  m_written = true;
  // In chunk order, as one write takes them: the head, the whole chunks, the tail.
  const std::size_t size = H5Tget_size(memoryType.get());
  const auto* bytes = static_cast<const unsigned char*>(values);
  // The head's values are the first first - offset elements of the buffer.
  if (first > offset) writeHyperslab(memoryType, {offset}, {first - offset}, values);
  HDF5ErrorSilencer silence;
  for (uint64_t at = first; at < last; at += chunk) {
    const hsize_t chunkOffset[1] = {at};
    // Each chunk's values start at element (at - offset) of the buffer and take chunk * size
    // bytes, e.g. 100 doubles -> 800 bytes. Filter mask 0 matches the set's empty filter pipeline.
    if (H5Dwrite_chunk(m_handle.get(), H5P_DEFAULT, 0, chunkOffset, chunk * size, bytes + (at - offset) * size) < 0)
      throwHDF5Error<HDF5DataSetException>("Unable to write the chunk at " + std::to_string(at) + " into " + m_path);
  }
  // The tail starts (last - offset) elements into the buffer: with the numbers above, 50 values
  // from element 250.
  if (offset + count > last)
    writeHyperslab(memoryType, {last}, {offset + count - last}, bytes + (last - offset) * size);
  return true;
}

void HDF5DataSet::writeHyperslab(const HDF5Type& memoryType, const std::vector<uint64_t>& offset,
                                 const std::vector<uint64_t>& count, const void* values) {
  HDF5ErrorSilencer silence;
  const HDF5DataSpace fileSpace(H5Dget_space(m_handle.get()));
  if (!fileSpace.valid()) throwHDF5Error<HDF5DataSetException>("Unable to get the data space of " + m_path);
  const auto start = hdf5_dataset::toExtents(offset);
  const auto block = hdf5_dataset::toExtents(count);
  // The extents are passed as the count, with default stride and a block of 1, so count[i]
  // consecutive elements are selected from start[i].
  if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, block.data(), nullptr) < 0)
    throwHDF5Error<HDF5DataSpaceException>("Unable to select " + hdf5_dataset::joined(count) + " at " +
                                           hdf5_dataset::joined(offset) + " in " + m_path);
  // The memory space has the selection's own shape, so the values are read densely in row order
  // from the start of the buffer.
  const HDF5DataSpace memorySpace = hdf5_dataset::makeSpace(count, nullptr);
  if (H5Dwrite(m_handle.get(), memoryType.get(), memorySpace.get(), fileSpace.get(), H5P_DEFAULT, values) < 0)
    throwHDF5Error<HDF5DataSetException>("Unable to write " + hdf5_dataset::joined(count) + " at " +
                                         hdf5_dataset::joined(offset) + " into " + m_path);
}

// Strings go to writeRaw as one C-string pointer per element with the variable-length UTF-8 type.
// directChunkLength excludes that type, so string writes always take the cached path.
void HDF5DataSet::write(const std::vector<std::string>& values) {
  const auto pointers = hdf5CStringPointers(values, values.size());
  writeRaw(hdf5Utf8StringType(), pointers.data(), pointers.size());
}

void HDF5DataSet::writeSelection(const std::vector<uint64_t>& offset, const std::vector<uint64_t>& count,
                                 const std::vector<std::string>& values) {
  const auto pointers = hdf5CStringPointers(values, values.size());
  writeSelectionRaw(hdf5Utf8StringType(), offset, count, pointers.data(), pointers.size());
}

// A freshly opened set starts with m_written unset, so its first write may use direct chunk writes
// again.
HDF5DataSet hdf5OpenDataSet(const HDF5File& file, const std::string& path) {
  HDF5ErrorSilencer silence;
  HDF5Handle<HDF5Kind::DataSet> handle(H5Dopen2(file.id(), path.c_str(), H5P_DEFAULT));
  if (!handle.valid())
    throwHDF5Error<HDF5DataSetException>("Unable to open the data set " + path + " in " + file.name());
  return HDF5DataSet(std::move(handle), path);
}

}  // namespace quelmar
