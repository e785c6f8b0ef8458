#include "ByteInput.h"

#include <filesystem>
#include <system_error>

namespace quelmar {

ByteInputStream::ByteInputStream(const void* data, std::size_t size) : std::istream(nullptr), m_buffer(data, size) {
  rdbuf(&m_buffer);
}

ByteInputStream::Buffer::Buffer(const void* data, std::size_t size) {
  // The get area is only read; streambuf merely lacks a const form of it.
  char* begin = const_cast<char*>(static_cast<const char*>(data));
  setg(begin, begin, begin + size);
}

ByteInputStream::Buffer::pos_type ByteInputStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                  std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (direction == std::ios_base::cur) base = gptr() - eback();
  if (direction == std::ios_base::end) base = egptr() - eback();
  const off_type target = base + offset;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

ByteInputStream::Buffer::pos_type ByteInputStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

namespace {

template <class Bytes>
std::string readUpTo(std::istream& file, const std::string& path, uint64_t limit, Bytes& bytes) {
  bytes.clear();
  std::error_code unknown;
  const uintmax_t size = std::filesystem::file_size(path, unknown);
  if (!unknown && size > limit) return std::to_string(size);
  if (!unknown) bytes.reserve(static_cast<std::size_t>(size));
  std::vector<char> piece(std::size_t(1) << 16);
  while (file) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    bytes.insert(bytes.end(), piece.data(), piece.data() + file.gcount());
    if (bytes.size() > limit) {
      Bytes().swap(bytes);
      return "more than " + std::to_string(limit);
    }
  }
  return std::string();
}

}  // namespace

std::string readFileUpTo(std::istream& file, const std::string& path, uint64_t limit, std::string& bytes) {
  return readUpTo(file, path, limit, bytes);
}

std::string readFileUpTo(std::istream& file, const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes) {
  return readUpTo(file, path, limit, bytes);
}

}  // namespace quelmar
