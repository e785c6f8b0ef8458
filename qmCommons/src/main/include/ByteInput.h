#pragma once
// Bytes held in memory read as a stream, and whole files read into memory up to a limit.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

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

/// Reads file, opened from path, from where it stands to its end into bytes, at most
/// limit bytes. A file larger than limit is refused by its size before anything is read;
/// one that tells no size (a pipe) or grows meanwhile, as soon as it passes limit.
/// Returns the refused file's size as text ("N" or "more than <limit>"), bytes then
/// empty; an empty text when the file was read (check file.bad() for a read error).
std::string readFileUpTo(std::istream& file, const std::string& path, uint64_t limit, std::string& bytes);
std::string readFileUpTo(std::istream& file, const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes);

}  // namespace quelmar
