#pragma once
// One ZView save of a result tree: a file object per node path, each node written by
// its own visitor.
#include "CoreNodeTree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelmar {

class ZViewFile;

/// Made for one save on the save thread and dropped after write(); dropping it closes
/// every file it made. Takes no locks.
class ZViewSaver {
 public:
  ZViewSaver(std::string directory, std::string saveName, uint64_t sequenceIndex);
  ~ZViewSaver();
  ZViewSaver(const ZViewSaver&) = delete;
  ZViewSaver& operator=(const ZViewSaver&) = delete;

  /// Writes the nodes in path order; an empty tree touches nothing. The first failure
  /// (template, data file, local time) passes through and ends the save: the nodes
  /// after it are not written, the files before it stay.
  void write(const CoreNodeTree& tree);

  /// Node path (unchanged) to its file object.
  const std::map<std::string, std::shared_ptr<ZViewFile>>& files() const { return m_files; }

 private:
  std::string m_directory;
  std::string m_saveName;
  uint64_t m_sequenceIndex;
  std::map<std::string, std::shared_ptr<ZViewFile>> m_files;
};

}  // namespace quelmar
