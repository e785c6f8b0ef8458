/*
 * Wraps a POSIX file descriptor in a std::istream through its own stream buffer, which refills a
 * 64 KiB block by read(), keeps the file offset just past the buffered bytes, and drops the block
 * on every seek. open() records the size at open time and the failure text when opening fails.
 * readFileUpTo reads the whole file into a string or a byte vector, giving up once more than a
 * limit would be held.
 */
#include "InputFile.h"

#include "FileOpen.h"

#include <cerrno>
#include <cstring>
#include <ios>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {

namespace {
// Bytes asked for in each read() call, and the size of the buffer.
constexpr std::size_t kReadBytes = 64 * 1024;
}  // namespace

// No get area yet, so the first read goes to underflow, which returns end of file until a
// descriptor is attached.
InputFile::Buffer::Buffer() : m_bytes(kReadBytes) { setg(nullptr, nullptr, nullptr); }

void InputFile::Buffer::attach(int fd) {
  m_fd = fd;
  m_end = 0;
  m_readError.clear();
  // An empty get area makes the next read call underflow, which reads from the file's current
  // offset.
  setg(m_bytes.data(), m_bytes.data(), m_bytes.data());
}

// Hands the descriptor back for the caller to close; buffered bytes are dropped.
int InputFile::Buffer::detach() {
  const int fd = m_fd;
  m_fd = -1;
  m_readError.clear();
  setg(nullptr, nullptr, nullptr);
  return fd;
}

InputFile::Buffer::int_type InputFile::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (m_fd < 0) return traits_type::eof();
  ssize_t got = 0;
  do {
    got = ::read(m_fd, m_bytes.data(), m_bytes.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Thrown, the stream takes it as a bad read (bad()): an end of file would pass a
    // damaged disk's file as a short one.
    m_readError = std::strerror(errno);
    throw std::ios_base::failure(m_readError);
  }
  // m_end counts the bytes taken from the descriptor since attach or the last seek, so it is the
  // file offset just past the buffer.
  m_end += got;
  setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

InputFile::Buffer::pos_type InputFile::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                      std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0 || m_fd < 0) return pos_type(off_type(-1));
  // Position of the next unread byte: for 65536 bytes read and 100 consumed, 65536 - 65436 = 100.
  const off_type here = static_cast<off_type>(m_end - (egptr() - gptr()));
  // Asking where the stream stands (tellg) moves nothing.
  if (direction == std::ios_base::cur && offset == 0) return pos_type(here);
  off_type target = offset;
  if (direction == std::ios_base::cur) target += here;
  if (direction == std::ios_base::end) {
    // Seeks from the end use the size the file has now, not the one open() recorded.
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) return pos_type(off_type(-1));
    target += static_cast<off_type>(status.st_size);
  }
  if (target < 0) return pos_type(off_type(-1));
  // What is buffered is dropped, as a file stream drops it: a read after a seek reads the
  // file as it is now, so a file cut short meanwhile is noticed.
  if (::lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0) return pos_type(off_type(-1));
  m_end = static_cast<int64_t>(target);
  setg(m_bytes.data(), m_bytes.data(), m_bytes.data());
  return pos_type(target);
}

InputFile::Buffer::pos_type InputFile::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

// The base is built before m_buffer exists, so the buffer is attached afterwards.
InputFile::InputFile() : std::istream(nullptr) { rdbuf(&m_buffer); }

InputFile::InputFile(const std::string& path) : InputFile() { open(path); }

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path) {
  // Closing first lets one object be reopened; clear() drops a failbit left by the earlier file.
  close();
  clear();
  m_size = 0;
  const int fd = openFileNow(path, O_RDONLY, true, m_failure);
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) != 0) {
    m_failure = std::strerror(errno);
    ::close(fd);
  } else if (fd >= 0) {
    m_size = static_cast<uint64_t>(status.st_size);
    m_buffer.attach(fd);
    return true;
  }
  // On failure m_failure holds the reason and the stream stays failed.
  setstate(std::ios_base::failbit);
  return false;
}

void InputFile::close() {
  const int fd = m_buffer.detach();
  if (fd >= 0) ::close(fd);
}

namespace {

template <class Bytes>
std::string readUpTo(InputFile& file, uint64_t limit, Bytes& bytes) {
  bytes.clear();
  // A file already known to be too big is not read; the returned text is its size and bytes stay
  // empty. An empty return means success.
  if (file.size() > limit) return std::to_string(file.size());
  bytes.reserve(static_cast<std::size_t>(file.size()));
  std::vector<char> piece(std::size_t(1) << 16);
  // read() sets failbit at end of file, ending the loop; gcount still gives the short last piece.
  while (file) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    bytes.insert(bytes.end(), piece.data(), piece.data() + file.gcount());
    if (bytes.size() > limit) {
      // Swapping with an empty object frees the memory, which clear() would keep.
      Bytes().swap(bytes);
      return "more than " + std::to_string(limit);
    }
  }
  return std::string();
}

}  // namespace

std::string readFileUpTo(InputFile& file, uint64_t limit, std::string& bytes) { return readUpTo(file, limit, bytes); }

std::string readFileUpTo(InputFile& file, uint64_t limit, std::vector<uint8_t>& bytes) {
  return readUpTo(file, limit, bytes);
}

}  // namespace quelmar
