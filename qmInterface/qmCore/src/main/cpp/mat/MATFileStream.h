#pragma once
// The output stream of a MAT file. Large streamed arrays leave the room of their values
// on it and have them written once the tree is written: every such part block by block,
// block 0 of each, then block 1 of each, and so on. Fields taken from the same records
// then read each record once, while it is in the cache, instead of once per field: for
// records of a cache line each, a pass per field reads the whole chunk every time.
#include "FileWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmar {

/// Used by one writer on one thread. Failures show in the stream state; the file takes
/// its target's name only at commit() (see FileWriter).
class MATFileStream : public FileWriter {
 public:
  /// Writes block `block` of a part at the stream's position, which the stream has set.
  using BlockWriter = std::function<void(std::ostream& os, uint64_t block)>;

  /// Starts the file that commit() puts at path.
  explicit MATFileStream(const std::string& path);

  /// Leaves bytes (more than 0) at the current position to writer, which writes them in
  /// blocks of blockBytes (more than 0; the last block may be shorter). Whatever the
  /// writer reads must outlive writeDeferred.
  void defer(uint64_t bytes, uint64_t blockBytes, BlockWriter writer);
  /// Writes the parts left so far, then stands at the end of the file.
  void writeDeferred();

 private:
  struct Part {
    std::streamoff offset;
    uint64_t bytes;
    uint64_t blockBytes;
    BlockWriter writer;
  };
  std::vector<Part> m_parts;
};

}  // namespace quelmar
