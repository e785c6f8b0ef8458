#pragma once
// One HDF5 save of a result tree: the chunks of all nodes numbered by their created time
// stamps, one write pass per number, the files of the series in a numbered folder.
#include "CoreNodeTree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class HDF5FileCreator;

/// Made for one save job on the saver's thread. chunkFileMode 0: one file (the next one
/// past the size limit), groups numbered by chunk; 1: a new file for every pass, group 000;
/// other values: one file, group 000 (a chunked node's chunks, whose fixed fields cannot
/// share a group, keep a group per chunk). autosave continues the file an earlier save left.
class WriteNodeToHDF5 {
 public:
  /// A file larger than this before a pass is left for the next file of the series.
  static constexpr uint64_t kFileSizeLimit = 1000000000;

  WriteNodeToHDF5(const std::string& directory, const std::string& saveName, uint64_t saveIndex,
                  const std::string& moduleName, const std::string& deviceType, int autosave, int32_t chunkFileMode);
  ~WriteNodeToHDF5();
  WriteNodeToHDF5(const WriteNodeToHDF5&) = delete;
  WriteNodeToHDF5& operator=(const WriteNodeToHDF5&) = delete;

  /// Runs the whole save. Writes nothing (and opens no file) only when no node has a
  /// chunk. Saves of all threads take turns here, one process-wide lock for all, as the
  /// error silencing and the file series are not meant to be shared between saves.
  /// A failure throws QMIOException "Could not write '<path>': <reason>"; the new files of
  /// the save are then removed (a file an earlier save left grows in place and keeps what
  /// was written to it). New files take their names only once all are written whole.
  void write(const CoreNodeTree& tree);

  const HDF5FileCreator& fileCreator() const { return *m_fileCreator; }

 private:
  void writePasses(const CoreNodeTree& tree, const std::map<std::string, std::vector<uint64_t>>& numbers,
                   uint64_t last);

  std::string m_directory;
  std::string m_saveName;
  uint64_t m_saveIndex;
  std::shared_ptr<HDF5FileCreator> m_fileCreator;
  int32_t m_chunkFileMode;
  std::string m_moduleName;
  std::string m_deviceType;
};

/// Every chunk's number: the position of its created time stamp among the tree's sorted
/// distinct non-zero stamps, or their count for a chunk without stamp; but a chunk whose
/// number would not be above the number of the chunk before it in its node gets that
/// number plus one, so every chunk of a node has a pass of its own, in the node's order.
std::map<std::string, std::vector<uint64_t>> numberChunks(const CoreNodeTree& tree);

}  // namespace quelmar
