#include "HDF5File.h"

#include "HDF5ErrorSilencer.h"
#include "HDF5Exception.h"
#include "HDF5Handle.h"

#include "FileOpen.h"

#include <hdf5.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace quelmar {

namespace hdf5_file {

// A failed H5Fclose leaves the file's identifier registered over an object the library
// has already torn down, and the library's own exit handler then closes it a second time
// and crashes the process; a failed close of a data set or group leaves the library
// blocks it never frees, and so does a failed create. So no close or create of ours may
// fail because the disk refused a write: the files are written through a driver of our
// own that, while a close or create runs, takes a refused write or resize as done, keeps
// its bytes for reads that follow, and keeps the reason, which the file's close reports
// after the library let go of the file. Elsewhere a refused write fails as ever. In every
// other way it writes what the default (POSIX) driver writes, byte for byte.

struct RefusalsKeptScope {
  bool active = false;
  int error = 0;
};
thread_local RefusalsKeptScope t_refusals;

/// While it lives, refused writes of the calling thread are taken as done: the library runs
/// a close's or create's writes on the calling thread.
class RefusalsKept {
 public:
  RefusalsKept() : m_outer(t_refusals) { t_refusals = RefusalsKeptScope{true, 0}; }
  ~RefusalsKept() { t_refusals = m_outer; }
  RefusalsKept(const RefusalsKept&) = delete;
  RefusalsKept& operator=(const RefusalsKept&) = delete;
  /// The errno of a refused write of the file closed in this scope, 0 when none.
  int error() const { return t_refusals.error; }

 private:
  RefusalsKeptScope m_outer;
};

struct PosixFile {
  H5FD_t pub;  // first: the library casts between the two
  int fd = -1;
  // Writes taken as done though the disk refused them, in their order: the close may read
  // back what it wrote, and must find it.
  std::vector<std::pair<haddr_t, std::vector<unsigned char>>> kept;
  haddr_t eoa = 0;
  haddr_t eof = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int refusedError = 0;  // the first write or resize taken as done though refused
};

constexpr haddr_t kMaxAddress = static_cast<haddr_t>(std::numeric_limits<off_t>::max());

PosixFile* posix(H5FD_t* file) { return reinterpret_cast<PosixFile*>(file); }
const PosixFile* posix(const H5FD_t* file) { return reinterpret_cast<const PosixFile*>(file); }

herr_t fail(H5E_major_t major, H5E_minor_t minor, const char* what, const char* function, int error) {
  H5Epush2(H5E_DEFAULT, __FILE__, function, __LINE__, H5E_ERR_CLS, major, minor, "%s, errno = %d, error message = '%s'",
           what, error, std::strerror(error));
  errno = error;
  return -1;
}

/// A refused write or resize: while a close runs it is kept for the file's close to report.
herr_t refused(PosixFile* file, const char* what, const char* function) {
  const int error = errno;
  if (t_refusals.active) {
    if (file->refusedError == 0) file->refusedError = error;
    return 0;
  }
  return fail(H5E_IO, H5E_WRITEERROR, what, function, error);
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t, haddr_t maxaddr) {
  if (name == nullptr || *name == '\0' || maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMaxAddress) {
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_BADVALUE, "bad file name or size");
    return nullptr;
  }
  int mode = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
  if (flags & H5F_ACC_TRUNC) mode |= O_TRUNC;
  if (flags & H5F_ACC_CREAT) mode |= O_CREAT;
  if (flags & H5F_ACC_EXCL) mode |= O_EXCL;
  // A save appends to a file of its series that is already there: a FIFO or a device
  // put in its place is refused at once instead of holding the saver.
  std::string reason;
  const int fd = openFileNow(name, mode, true, reason);
  if (fd < 0) {
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_FILE, H5E_CANTOPENFILE,
             "unable to open file: %s", reason.c_str());
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    fail(H5E_FILE, H5E_BADFILE, "unable to fstat file", __func__, error);
    return nullptr;
  }
  auto* file = new (std::nothrow) PosixFile();
  if (file == nullptr) {
    ::close(fd);
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_RESOURCE, H5E_NOSPACE, "out of memory");
    return nullptr;
  }
  file->fd = fd;
  file->eof = static_cast<haddr_t>(status.st_size);
  file->device = status.st_dev;
  file->inode = status.st_ino;
  return &file->pub;
}

herr_t closeFile(H5FD_t* handle) {
  PosixFile* file = posix(handle);
  const int fd = file->fd;
  const int refusedError = file->refusedError;
  delete file;
  // Only a file's own close reaches here; its caller reports what was refused.
  if (t_refusals.error == 0) t_refusals.error = refusedError;
  if (::close(fd) != 0 && t_refusals.error == 0) t_refusals.error = errno;
  return 0;
}

int compareFiles(const H5FD_t* first, const H5FD_t* second) {
  const PosixFile* a = posix(first);
  const PosixFile* b = posix(second);
  if (a->device != b->device) return a->device < b->device ? -1 : 1;
  if (a->inode != b->inode) return a->inode < b->inode ? -1 : 1;
  return 0;
}

herr_t queryFeatures(const H5FD_t*, unsigned long* flags) {
  // The default driver's features: they steer where the library puts what, so the bytes
  // of a file depend on them.
  if (flags != nullptr) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_SUPPORTS_SWMR_IO |
             H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
  }
  return 0;
}

haddr_t endOfAddresses(const H5FD_t* file, H5FD_mem_t) { return posix(file)->eoa; }

herr_t setEndOfAddresses(H5FD_t* file, H5FD_mem_t, haddr_t address) {
  posix(file)->eoa = address;
  return 0;
}

haddr_t endOfFile(const H5FD_t* file, H5FD_mem_t) { return posix(file)->eof; }

herr_t fileHandle(H5FD_t* file, hid_t, void** handle) {
  *handle = &posix(file)->fd;
  return 0;
}

herr_t readBytes(H5FD_t* handle, H5FD_mem_t, hid_t, haddr_t address, size_t size, void* buffer) {
  PosixFile* file = posix(handle);
  if (address == HADDR_UNDEF || address + size > file->eoa || address + size < address) {
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW, "address overflow");
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  auto offset = static_cast<off_t>(address);
  const size_t wanted = size;
  while (size > 0) {
    const ssize_t got = ::pread(file->fd, bytes, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(H5E_IO, H5E_READERROR, "file read failed", __func__, errno);
    if (got == 0) {
      std::memset(bytes, 0, size);  // beyond the end of the file: zeros
      break;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  const haddr_t end = address + wanted;
  for (const auto& kept : file->kept) {
    const haddr_t from = std::max(address, kept.first);
    const haddr_t to = std::min(end, kept.first + kept.second.size());
    if (from < to)
      std::memcpy(static_cast<unsigned char*>(buffer) + (from - address), kept.second.data() + (from - kept.first),
                  to - from);
  }
  return 0;
}

herr_t writeBytes(H5FD_t* handle, H5FD_mem_t, hid_t, haddr_t address, size_t size, const void* buffer) {
  PosixFile* file = posix(handle);
  if (address == HADDR_UNDEF || address + size > file->eoa || address + size < address) {
    H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW, "address overflow");
    return -1;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  auto offset = static_cast<off_t>(address);
  const haddr_t end = address + size;
  while (size > 0) {
    const ssize_t put = ::pwrite(file->fd, bytes, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      if (refused(file, "file write failed", __func__) < 0) return -1;
      try {
        file->kept.emplace_back(static_cast<haddr_t>(offset), std::vector<unsigned char>(bytes, bytes + size));
      } catch (const std::bad_alloc&) {
        H5Epush2(H5E_DEFAULT, __FILE__, __func__, __LINE__, H5E_ERR_CLS, H5E_RESOURCE, H5E_NOSPACE, "out of memory");
        return -1;
      }
      break;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
  if (end > file->eof) file->eof = end;
  return 0;
}

herr_t truncateFile(H5FD_t* handle, hid_t, hbool_t) {
  PosixFile* file = posix(handle);
  if (file->eoa == file->eof) return 0;
  if (::ftruncate(file->fd, static_cast<off_t>(file->eoa)) != 0)
    return refused(file, "unable to extend file properly", __func__);
  file->eof = file->eoa;
  return 0;
}

herr_t lockFile(H5FD_t* file, hbool_t readWrite) {
  if (::flock(posix(file)->fd, (readWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || errno == ENOSYS) return 0;
  return fail(H5E_VFL, H5E_CANTLOCKFILE, "unable to lock file", __func__, errno);
}

herr_t unlockFile(H5FD_t* file) {
  if (::flock(posix(file)->fd, LOCK_UN) == 0 || errno == ENOSYS) return 0;
  return fail(H5E_VFL, H5E_CANTUNLOCKFILE, "unable to unlock file", __func__, errno);
}

hid_t driver() {
  static const hid_t id = [] {
    H5FD_class_t cls{};
    cls.name = "qm_posix";
    cls.maxaddr = kMaxAddress;
    cls.fc_degree = H5F_CLOSE_WEAK;
    cls.open = openFile;
    cls.close = closeFile;
    cls.cmp = compareFiles;
    cls.query = queryFeatures;
    cls.get_eoa = endOfAddresses;
    cls.set_eoa = setEndOfAddresses;
    cls.get_eof = endOfFile;
    cls.get_handle = fileHandle;
    cls.read = readBytes;
    cls.write = writeBytes;
    cls.truncate = truncateFile;
    cls.lock = lockFile;
    cls.unlock = unlockFile;
    const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
    std::memcpy(cls.fl_map, map, sizeof(map));
    return H5FDregister(&cls);
  }();
  return id;
}

HDF5PropertyList accessList() {
  HDF5PropertyList list(H5Pcreate(H5P_FILE_ACCESS));
  if (!list.valid() || driver() < 0 || H5Pset_driver(list.get(), driver(), nullptr) < 0)
    throwHDF5Error<HDF5FileException>("Unable to set up the file driver");
  return list;
}

}  // namespace hdf5_file

int hdf5CloseFile(int64_t id, int& refusedWrite) {
  const hdf5_file::RefusalsKept keep;
  const herr_t closed = H5Fclose(id);
  refusedWrite = keep.error();
  return closed;
}

int hdf5CloseObject(herr_t (*close)(int64_t), int64_t id) {
  const hdf5_file::RefusalsKept keep;
  return close(id);
}

HDF5File::HDF5File(HDF5Handle<HDF5Kind::File> handle, std::string name) noexcept
    : m_handle(std::move(handle)), m_name(std::move(name)) {}

void HDF5File::flush() const {
  HDF5ErrorSilencer silence;
  if (H5Fflush(m_handle.get(), H5F_SCOPE_GLOBAL) < 0)
    throwHDF5Error<HDF5FileException>("Unable to flush file " + m_name);
}

void HDF5File::close(int* refusedWrite) {
  if (!m_handle.valid()) return;
  const hid_t id = m_handle.release();
  HDF5ErrorSilencer silence;
  int refused = 0;
  if (hdf5CloseFile(id, refused) < 0) throwHDF5Error<HDF5FileException>("Unable to close file " + m_name);
  if (refusedWrite != nullptr) {
    *refusedWrite = refused;
  } else if (refused != 0) {
    throwHDF5<HDF5FileException>("Unable to close file " + m_name + ": " + std::strerror(refused));
  }
}

HDF5File openHDF5File(const std::string& path, const std::string& name) {
  const std::string& shown = name.empty() ? path : name;
  HDF5ErrorSilencer silence;
  const HDF5PropertyList access = hdf5_file::accessList();
  HDF5Handle<HDF5Kind::File> handle(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get()));
  if (handle.valid()) return HDF5File(std::move(handle), shown);
  // The create attempt clears the stack, and the open attempt's report is usually the
  // telling one (no such file, not an HDF5 file), so keep it first.
  const std::string openStack = hdf5ErrorStackText();
  {
    const hdf5_file::RefusalsKept keep;
    handle = HDF5Handle<HDF5Kind::File>(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access.get()));
  }
  if (handle.valid()) return HDF5File(std::move(handle), shown);
  throwHDF5Error<HDF5FileException>("Unable to open or create file " + shown + openStack);
}

bool hdf5FileOpens(const std::string& path) {
  HDF5ErrorSilencer silence;
  const hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (id < 0) return false;
  return H5Fclose(id) >= 0;
}

}  // namespace quelmar
