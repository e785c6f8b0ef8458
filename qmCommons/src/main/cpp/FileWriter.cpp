#include "FileWriter.h"

#include "FileOpen.h"
#include "QMException.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kNameAttempts = 64;

std::string errorReason(int error) { return std::strerror(error != 0 ? error : EIO); }

[[noreturn]] void throwWriteError(const std::string& path, const std::string& reason) {
  QM_THROW(QMFileWriteException(path, reason));
}

[[noreturn]] void throwWriteError(const std::string& path, int error) { throwWriteError(path, errorReason(error)); }

std::string randomSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  uint64_t value = seed + 0x9e3779b97f4a7c15ULL * ++counter;
  value ^= value >> 31;
  char text[16];
  std::snprintf(text, sizeof(text), "%06llx", static_cast<unsigned long long>(value & 0xffffff));
  return text;
}

/// Creates a new file named after target in its folder; the descriptor, or -1 with errno.
int createTemporary(const std::string& target, std::string& path) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = target + "." + randomSuffix() + ".part";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

/// fsync of a file by its name, for files another library wrote and closed.
int syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }
}  // namespace

std::string fileWriteErrorText(const std::string& path, const std::string& reason) {
  return "Could not write '" + path + "': " + reason;
}

QMFileWriteException::QMFileWriteException(const std::string& path, const std::string& reason)
    : QMIOException(fileWriteErrorText(path, reason)), m_path(path), m_reason(reason) {}

FileOutputBuffer::FileOutputBuffer() : m_buffer(kBufferBytes) {}

void FileOutputBuffer::attach(int fd, int64_t position) {
  m_fd = fd;
  m_error = 0;
  m_position = position;
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

void FileOutputBuffer::detach() {
  m_fd = -1;
  setp(nullptr, nullptr);
}

bool FileOutputBuffer::writeOut(const char* data, std::size_t count) {
  if (m_error != 0) return false;
  if (m_fd < 0) {
    m_error = EBADF;
    return false;
  }
  while (count > 0) {
    const ssize_t written = ::write(m_fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      return false;
    }
    if (written == 0) {
      m_error = EIO;
      return false;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
    m_position += written;
  }
  return true;
}

bool FileOutputBuffer::flushAll() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  const bool ok = pending == 0 ? m_error == 0 : writeOut(pbase(), pending);
  if (m_fd >= 0) setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  return ok;
}

bool FileOutputBuffer::refuseDetached() {
  if (m_fd >= 0) return false;
  // Nothing to write into (never attached, or detached): every write fails, none may
  // land in the buffer's absent memory.
  if (m_error == 0) m_error = EBADF;
  return true;
}

FileOutputBuffer::int_type FileOutputBuffer::overflow(int_type c) {
  if (refuseDetached() || !flushAll()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FileOutputBuffer::xsputn(const char* data, std::streamsize count) {
  if (count <= 0 || refuseDetached()) return 0;
  const auto size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return count;
  }
  if (!flushAll()) return 0;
  if (size < m_buffer.size()) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return count;
  }
  return writeOut(data, size) ? count : 0;
}

int FileOutputBuffer::sync() { return flushAll() ? 0 : -1; }

FileOutputBuffer::pos_type FileOutputBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode which) {
  if ((which & std::ios_base::out) == 0 || m_fd < 0) return pos_type(off_type(-1));
  // Asking where the stream stands (tellp) writes nothing: writers ask after every row.
  if (offset == 0 && direction == std::ios_base::cur) {
    return pos_type(static_cast<off_type>(m_position + (pptr() - pbase())));
  }
  if (!flushAll()) return pos_type(off_type(-1));
  const int whence = direction == std::ios_base::beg ? SEEK_SET : direction == std::ios_base::cur ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (position < 0) return pos_type(off_type(-1));
  m_position = static_cast<int64_t>(position);
  return pos_type(static_cast<off_type>(position));
}

FileOutputBuffer::pos_type FileOutputBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

FileWriter::FileWriter() : std::ostream(nullptr) { rdbuf(&m_buffer); }

FileWriter::FileWriter(const std::string& target, Mode mode, bool sync) : FileWriter() { open(target, mode, sync); }

FileWriter::~FileWriter() { abandon(); }

void FileWriter::open(const std::string& target, Mode mode, bool sync) {
  abandon();
  clear();
  m_target = target;
  m_destination = target;
  m_sync = sync;
  m_inPlace = false;
  m_cutBack = false;
  m_startSize = 0;
  const auto refuse = [this, &target](const std::string& reason) {
    m_written.clear();
    setstate(std::ios::badbit);
    throwWriteError(target, reason);
  };
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) refuse(errorReason(EISDIR));
  // Only a file that replaces another must be on the disk before its name is: else a
  // crash right after the rename could leave neither the old file nor the new one. A new
  // file lost in a crash is lost as it would have been a moment earlier.
  m_sync = sync && exists;
  std::string reason;
  int fd = -1;
  if (exists && !S_ISREG(status.st_mode)) {
    // A device or a pipe is written as it is: there is no file to replace, and renaming
    // over it would put a file in its place. A pipe no program reads from is refused
    // rather than waited for.
    fd = openFileNow(target, O_WRONLY, false, reason);
    if (fd < 0) refuse(reason);
    m_inPlace = true;
    m_sync = false;
    m_written = target;
    m_fd = fd;
    m_buffer.attach(fd, 0);
    return;
  }
  struct stat link {};
  if (exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // The file a link points to is the one replaced; the link stays.
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
      m_destination = resolved;
      std::free(resolved);
    }
  }
  if (mode == Mode::Append && exists) {
    // Grown in place only while it is still the regular file found above.
    fd = openFileNow(m_destination, O_WRONLY | O_APPEND, true, reason);
    if (fd < 0) refuse(reason);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      const int error = errno;
      ::close(fd);
      refuse(errorReason(error));
    }
    m_inPlace = true;
    m_cutBack = true;
    m_startSize = static_cast<int64_t>(opened.st_size);
    m_written = m_destination;
  } else {
    fd = createTemporary(m_destination, m_written);
    if (fd < 0) refuse(errorReason(errno));
  }
  m_fd = fd;
  m_buffer.attach(fd, m_startSize);
}

std::string FileWriter::errorText() const {
  return m_buffer.error() == 0 ? std::string() : fileWriteErrorText(m_target, errorReason(m_buffer.error()));
}

void FileWriter::failWith(int error) {
  abandon();
  setstate(std::ios::badbit);
  throwWriteError(m_target, error);
}

void FileWriter::commit() {
  if (m_fd < 0) return;
  if (!m_buffer.flushAll() || bad()) failWith(m_buffer.error());
  if (m_sync && ::fsync(m_fd) != 0) failWith(errno);
  const int fd = m_fd;
  m_fd = -1;
  m_buffer.detach();
  if (::close(fd) != 0) {
    const int error = errno;
    m_fd = -2;  // closed, yet the file still to be dropped
    failWith(error);
  }
  if (!m_inPlace && std::rename(m_written.c_str(), m_destination.c_str()) != 0) {
    const int error = errno;
    m_fd = -2;
    failWith(error);
  }
  m_written.clear();
}

void FileWriter::abandon() noexcept {
  if (m_fd == -1) return;
  if (m_fd >= 0) {
    m_buffer.detach();
    if (m_cutBack) {
      // Cut back to where the file stood: nothing of this write stays, not even a part row.
      if (::ftruncate(m_fd, static_cast<off_t>(m_startSize)) != 0) {
        // The file keeps the extra bytes; nothing more can be done here.
      }
    }
    ::close(m_fd);
  } else if (m_cutBack) {
    if (::truncate(m_written.c_str(), static_cast<off_t>(m_startSize)) != 0) {
      // As above.
    }
  }
  if (!m_inPlace && !m_written.empty()) removeQuietly(m_written);
  m_fd = -1;
  m_written.clear();
}

void createFolderFor(const std::string& folder, const std::string& target) {
  boost::system::error_code error;
  boost::filesystem::create_directories(boost::filesystem::path(folder), error);
  if (!error && !boost::filesystem::is_directory(boost::filesystem::path(folder), error) && !error) {
    error = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
  }
  if (!error) return;
  // A file where a folder should be: said as such, not as the library's "File exists".
  for (boost::filesystem::path part(folder); !part.empty(); part = part.parent_path()) {
    boost::system::error_code ignored;
    const auto kind = boost::filesystem::status(part, ignored).type();
    if (kind == boost::filesystem::directory_file) break;
    if (kind != boost::filesystem::file_not_found && kind != boost::filesystem::status_error) {
      throwWriteError(target, ENOTDIR);
    }
    if (part == part.root_path()) break;
  }
  throwWriteError(target, error.value());
}

void writeWholeFile(const std::string& target, const std::function<void(std::ostream&)>& write, bool sync) {
  FileWriter file(target, FileWriter::Mode::Replace, sync);
  write(file);
  file.commit();
}

std::string reserveTemporaryPath(const std::string& target) {
  std::string temporary;
  const int fd = createTemporary(target, temporary);
  if (fd < 0) throwWriteError(target, errno);
  ::close(fd);
  removeQuietly(temporary);
  return temporary;
}

void syncFile(const std::string& path, const std::string& target) {
  const int error = syncPath(path);
  if (error != 0) throwWriteError(target, error);
}

void writeWholeFileAt(const std::string& target, const std::function<void(const std::string& temporary)>& write,
                      bool sync) {
  struct stat status {};
  const bool replaces = ::stat(target.c_str(), &status) == 0;
  const std::string temporary = reserveTemporaryPath(target);
  struct Remover {
    const std::string& path;
    bool keep = false;
    ~Remover() {
      if (!keep) removeQuietly(path);
    }
  } remover{temporary};
  write(temporary);
  if (sync && replaces) syncFile(temporary, target);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) throwWriteError(target, errno);
  remover.keep = true;
}

}  // namespace quelmar
