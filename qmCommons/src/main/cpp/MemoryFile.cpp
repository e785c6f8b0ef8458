#include "MemoryFile.h"

#include "InputFile.h"

#include <algorithm>
#include <cstring>

namespace quelmar {

namespace {

constexpr std::size_t kBlockSize = 4096;
// A token reaching this many characters is refused, even if its bytes would fit.
constexpr std::size_t kTokenLimit = 4096;

bool isSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte-at-a-time decoder of the memory-image text; owns no file.
class MemoryImageDecoder {
 public:
  // A negative size acts as zero, so every data byte reports kMemoryFileTooLong.
  MemoryImageDecoder(uint8_t* buffer, int32_t size, int32_t* highWater)
      : m_buffer(buffer), m_size(size > 0 ? static_cast<uint64_t>(size) : 0u), m_highWater(highWater) {}

  int32_t feed(char c) {
    const char previous = m_previous;
    m_previous = c;
    switch (m_state) {
      case State::Between:
        return between(c);
      case State::CommentStart:
        if (c == '/') m_state = State::LineComment;
        else if (c == '*') m_state = State::BlockComment;
        else return kMemoryFileSyntaxError;
        return kMemoryFileOk;
      case State::LineComment:
        if (c == '\n') m_state = State::Between;
        return kMemoryFileOk;
      case State::BlockComment:
        if (c == '/' && previous == '*') m_state = State::Between;
        return kMemoryFileOk;
      case State::Address:
      case State::Data:
        return inToken(c);
    }
    return kMemoryFileSyntaxError;
  }

  /// A token still open at the end of the file counts as ended there.
  int32_t finish() { return m_state == State::Address || m_state == State::Data ? endToken() : kMemoryFileOk; }

 private:
  enum class State { Between, CommentStart, LineComment, BlockComment, Address, Data };

  int32_t between(char c) {
    if (isSeparator(c)) return kMemoryFileOk;
    if (c == '/') {
      m_state = State::CommentStart;
    } else if (c == '@') {
      m_state = State::Address;
      m_token.clear();
    } else if (hexValue(c) >= 0) {
      m_state = State::Data;
      m_token.assign(1, c);
    } else {
      return kMemoryFileSyntaxError;
    }
    return kMemoryFileOk;
  }

  int32_t inToken(char c) {
    // A '/' both ends the token and opens a comment, so "AB//x" is the byte 0xAB and a comment.
    if (isSeparator(c) || c == '/') {
      const int32_t result = endToken();
      if (c == '/') m_state = State::CommentStart;
      return result;
    }
    if (hexValue(c) < 0) return kMemoryFileSyntaxError;
    m_token.push_back(c);
    return m_token.size() >= kTokenLimit ? kMemoryFileTooLong : kMemoryFileOk;
  }

  int32_t endToken() {
    const bool address = m_state == State::Address;
    m_state = State::Between;
    if (address) {
      uint32_t offset = 0;  // wraps modulo 2^32 as the device's address register does
      // "@1F" sets the position to 31; with more than eight digits only the last eight remain.
      for (char c : m_token) offset = (offset << 4) | static_cast<uint32_t>(hexValue(c));
      m_position = offset;
      return kMemoryFileOk;
    }
    std::size_t i = 0;
    // An odd-length token writes its first digit as a byte of its own: "ABC" gives 0x0A, 0xBC.
    if (m_token.size() % 2 != 0) {
      if (!write(static_cast<uint8_t>(hexValue(m_token[0])))) return kMemoryFileTooLong;
      i = 1;
    }
    for (; i < m_token.size(); i += 2) {
      if (!write(static_cast<uint8_t>(hexValue(m_token[i]) << 4 | hexValue(m_token[i + 1])))) return kMemoryFileTooLong;
    }
    return kMemoryFileOk;
  }

  bool write(uint8_t byte) {
    // Writing at or past the buffer's end stops decoding with kMemoryFileTooLong.
    if (m_position >= m_size) return false;
    m_buffer[m_position++] = byte;
    // The high water is one past the highest byte written, not a count of writes.
    if (m_highWater != nullptr) *m_highWater = std::max(*m_highWater, static_cast<int32_t>(m_position));
    return true;
  }

  uint8_t* m_buffer;
  uint64_t m_size;
  int32_t* m_highWater;
  State m_state = State::Between;
  std::string m_token;
  uint64_t m_position = 0;
  char m_previous = '\0';
};

}  // namespace

int32_t readMemoryFile(const std::string& path, uint8_t* buffer, int32_t size, int32_t* highWater,
                       std::string* openFailure) {
  // Outputs are reset before the file is opened, so a failed open leaves a zeroed buffer and a
  // zero high water.
  if (highWater != nullptr) *highWater = 0;
  if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<std::size_t>(size));
  if (buffer == nullptr) size = 0;  // nothing can be written into no buffer
  InputFile file(path);
  // Copies the stream's failure text for the caller when asked for and gives the open-failure
  // code.
  const auto failed = [&file, openFailure] {
    if (openFailure != nullptr) *openFailure = file.failure();
    return kMemoryFileOpenFailed;
  };
  if (!file.is_open()) return failed();
  MemoryImageDecoder decoder(buffer, size, highWater);
  char block[kBlockSize];
  while (file) {
    file.read(block, sizeof block);
    const std::streamsize count = file.gcount();
    for (std::streamsize i = 0; i < count; ++i) {
      const int32_t result = decoder.feed(block[i]);
      if (result != kMemoryFileOk) return result;
    }
  }
  // A read error must not pass as an empty image.
  if (file.bad()) return failed();
  // The stream closes when it leaves scope, on every return path.
  return decoder.finish();
}

// Same as readMemoryFile, with the extent filled as the high water.
int32_t readMemFile(const std::string& path, uint8_t* buffer, int32_t size, int32_t* extent,
                    std::string* openFailure) {
  return readMemoryFile(path, buffer, size, extent, openFailure);
}

}  // namespace quelmar
