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
  /// Fills block `block` of a part into out, which has room for the block's bytes
  /// (blockBytes, fewer for the last block) and is aligned for any value type.
  using BlockFiller = std::function<void(uint64_t block, char* out)>;

  /// Deferred bytes from which writeDeferred fills the blocks on a thread of its own
  /// while it writes the blocks filled before: taking the values from the records costs
  /// about as much as the write, and the two then overlap. Below this, a thread costs
  /// more than the overlap wins, and the blocks in flight (up to 2 MiB) would add more
  /// than a sixteenth to the memory the saved data take.
  static constexpr uint64_t kOverlapMinBytes = 32 * 1024 * 1024;

  /// Starts the file that commit() puts at path; overlapMinBytes in place of
  /// kOverlapMinBytes (tests).
  explicit MATFileStream(const std::string& path, uint64_t overlapMinBytes = kOverlapMinBytes);

  /// Leaves bytes (more than 0) at the current position to fill, which fills them in
  /// blocks of blockBytes (more than 0; the last block may be shorter). Whatever the
  /// filler reads must outlive writeDeferred and not change meanwhile: from the overlap
  /// size on, the fillers run on another thread than the caller's (one at a time, in the
  /// order of the blocks).
  void defer(uint64_t bytes, uint64_t blockBytes, BlockFiller fill);
  /// Writes the parts left so far, then stands at the end of the file. What a filler
  /// throws passes through, once no filler runs any more.
  void writeDeferred();

 private:
  struct Part {
    std::streamoff offset;
    uint64_t bytes;
    uint64_t blockBytes;
    BlockFiller fill;
  };
  const uint64_t m_overlapMinBytes;
  std::vector<Part> m_parts;
};

}  // namespace quelmar
