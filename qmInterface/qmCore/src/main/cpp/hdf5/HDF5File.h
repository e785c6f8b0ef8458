#pragma once
// One open HDF5 file and the name it was opened with, which the layer's messages quote.
#include "HDF5Handle.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// Owns an open file (or none, when default-made or moved from); closing it on
/// destruction or reassignment. One thread at a time may use an instance; HDF5 itself
/// serialises calls from different threads on different files.
class HDF5File {
 public:
  HDF5File() noexcept = default;
  HDF5File(HDF5File&&) noexcept = default;
  /// Closes the file held before, once the other one is taken over.
  HDF5File& operator=(HDF5File&&) noexcept = default;

  /// The HDF5 identifier, for calls on the file or its root group; -1 when none.
  int64_t id() const noexcept { return m_handle.get(); }
  bool isOpen() const noexcept { return m_handle.valid(); }
  /// The path the file was opened with.
  const std::string& name() const noexcept { return m_name; }

  /// Writes everything buffered for the whole file (global scope) to disk;
  /// HDF5FileException "Unable to flush file <name>" on failure.
  void flush() const;
  /// Closes the file now, reporting a failure (HDF5FileException "Unable to close file")
  /// that the destructor could only log. A write of the close that the disk refused is
  /// put in refusedWrite as its errno (0 when none) when given, else thrown with its
  /// reason. The instance holds no file afterwards, either way.
  void close(int* refusedWrite = nullptr);

 private:
  friend HDF5File openHDF5File(const std::string& path, const std::string& name);
  HDF5File(HDF5Handle<HDF5Kind::File> handle, std::string name) noexcept;

  HDF5Handle<HDF5Kind::File> m_handle;
  std::string m_name;
};

/// Opens the file at path for reading and writing, or, when that fails, creates it
/// (exclusively: an existing file is never truncated). HDF5FileException when both fail,
/// for instance in a missing folder or on a file that is not HDF5; its message holds the
/// error stacks of both attempts. Nothing is printed on stderr. name (when not empty) is
/// the name the file goes by in messages, for a file written under a temporary name.
HDF5File openHDF5File(const std::string& path, const std::string& name = std::string());

/// Closes a file opened by openHDF5File, returning H5Fclose's result. A write or resize the
/// disk refuses during the close does not fail it (a failed close would leave the library
/// a file it crashes on at process exit); refusedWrite gets its errno, else 0.
int hdf5CloseFile(int64_t id, int& refusedWrite);

/// Runs close(id) for an object other than a file (a data set, group, ...), with a write
/// the disk refuses taken as done and left for the file's close to report.
int hdf5CloseObject(int (*close)(int64_t), int64_t id);

/// Whether the closed file at path opens for reading: HDF5 refuses a file that ends
/// before its own records say it does, as one does whose writes the disk refused.
bool hdf5FileOpens(const std::string& path);

}  // namespace quelmar
