#pragma once
// Bytes held in memory read as a stream.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace quelmar {

/// An input stream over bytes held elsewhere (not copied); they must outlive it. It
/// seeks, so readers that ask how much is left can tell.
class ByteInputStream : public std::istream {
 public:
  ByteInputStream(const void* data, std::size_t size);

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(const void* data, std::size_t size);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  };
  Buffer m_buffer;
};

}  // namespace quelmar
