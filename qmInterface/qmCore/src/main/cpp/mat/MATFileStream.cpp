#include "MATFileStream.h"

#include <cassert>
#include <utility>

namespace quelmar {

MATFileStream::MATFileStream(const std::string& path) : FileWriter(path) {}

void MATFileStream::defer(uint64_t bytes, uint64_t blockBytes, BlockWriter writer) {
  assert(bytes > 0 && blockBytes > 0);
  const std::streamoff offset = tellp();
  m_parts.push_back(Part{offset, bytes, blockBytes, std::move(writer)});
  // The room stays a hole until its values arrive; a part at the very end is written
  // before the file is closed, so the file never ends in a hole.
  seekp(offset + static_cast<std::streamoff>(bytes));
}

void MATFileStream::writeDeferred() {
  for (uint64_t block = 0;; ++block) {
    bool written = false;
    for (const Part& part : m_parts) {
      const uint64_t start = block * part.blockBytes;
      if (start >= part.bytes) continue;
      seekp(part.offset + static_cast<std::streamoff>(start));
      part.writer(*this, block);
      written = true;
    }
    if (!written) break;
  }
  m_parts.clear();
  seekp(0, std::ios::end);
}

}  // namespace quelmar
