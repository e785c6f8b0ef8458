#pragma once
// One SXM save of a result tree: a file object per node key, each gridded chunk of
// the written node kinds as one scan image file in the series folder.
#include "CoreNodeTree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelmar {

class SxmFile;

/// Lives for one save on the save thread. Files are named after the node path with
/// "." and "/" as "_", numbered per key from 0 within the save.
class SxmSaver {
 public:
  SxmSaver(std::string directory, std::string saveName, uint64_t sequenceIndex);
  ~SxmSaver();
  SxmSaver(const SxmSaver&) = delete;
  SxmSaver& operator=(const SxmSaver&) = delete;

  /// Writes the files of every node in key order. Failures (folder, open, write) pass
  /// through; the files finished before stay and the later nodes are not written.
  void write(const CoreNodeTree& tree);

  /// The file objects made so far, by key (the node path with every "." as "_").
  const std::map<std::string, std::shared_ptr<SxmFile>>& files() const { return m_files; }

 private:
  std::string m_directory;
  std::string m_saveName;
  uint64_t m_sequenceIndex;
  std::map<std::string, std::shared_ptr<SxmFile>> m_files;
};

}  // namespace quelmar
