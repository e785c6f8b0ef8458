/*
 * Reads a fixed block of memory through std::istream without copying it. The nested Buffer points
 * its get area at the bytes, and seeking only moves the read position within them.
 */
#include "ByteInput.h"

namespace quelmar {

// The base is built with no buffer because m_buffer does not exist yet; the buffer is attached
// once it is constructed.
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
  // Positions 0 to size inclusive are accepted, so seeking exactly to the end is allowed; e.g.
  // with size 10, at 4, cur plus 3 gives 7.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

ByteInputStream::Buffer::pos_type ByteInputStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace quelmar
