#pragma once
// The one way a file a user named is read: opened without waiting, refused unless it is
// a regular file, read from the descriptor that was checked.
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace quelmar {

/// A regular file opened for reading, as a seekable input stream. Opening never waits:
/// a FIFO, a socket, a device or a folder is refused at once (judged on the opened
/// descriptor, so nothing put under the name meanwhile is read instead), and so is a
/// file that cannot be opened. A read error sets bad() (a streambuf iterator, which no
/// stream function guards, sees it as std::ios_base::failure). Owns its descriptor; a
/// plain object for one thread.
class InputFile : public std::istream {
 public:
  InputFile();
  /// As open(); check is_open() or failure().
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  /// False, with failure() saying why, when path is not a regular file that can be read.
  bool open(const std::string& path);
  bool is_open() const { return m_buffer.fd() >= 0; }
  void close();
  /// Why the last open or a read since failed ("No such file or directory", "Is a FIFO,
  /// not a regular file", "Input/output error"); empty while nothing failed.
  const std::string& failure() const { return m_buffer.readError().empty() ? m_failure : m_buffer.readError(); }
  /// The file's size when it was opened.
  uint64_t size() const { return m_size; }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    void attach(int fd);
    int detach();
    int fd() const { return m_fd; }
    const std::string& readError() const { return m_readError; }

   protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    int m_fd = -1;
    int64_t m_end = 0;  // file offset of the byte after the buffered ones
    std::vector<char> m_bytes;
    std::string m_readError;
  };

  Buffer m_buffer;
  std::string m_failure;
  uint64_t m_size = 0;
};

/// Reads file from where it stands to its end into bytes, at most limit bytes. A file
/// larger than limit is refused by its size before anything is read; one that grows
/// meanwhile, as soon as it passes limit. Returns the refused file's size as text ("N" or
/// "more than <limit>"), bytes then empty; an empty text when the file was read (check
/// file.bad() for a read error).
std::string readFileUpTo(InputFile& file, uint64_t limit, std::string& bytes);
std::string readFileUpTo(InputFile& file, uint64_t limit, std::vector<uint8_t>& bytes);

}  // namespace quelmar
