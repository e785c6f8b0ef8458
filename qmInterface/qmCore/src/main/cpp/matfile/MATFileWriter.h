#pragma once
// Writes a result node tree as one MATLAB level-5 MAT file: the folder of the save
// series, the numbered file name, the header and the element tree in one pass.
#include "CoreNodeTree.h"
#include "MATBase.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// Made for one save on the saver's thread; not copied, not shared. Files go to
/// directory + "/" + base + "_%03d" (series number) / base + "_%05d.mat" (file counter),
/// base being the base name with its numeric references decoded, escaped for XML and
/// stripped of path separators, so that no name leads out of the directory.
class MATFileWriter {
 public:
  MATFileWriter(std::string directory, std::string baseName, uint64_t seriesNumber);
  MATFileWriter(const MATFileWriter&) = delete;
  MATFileWriter& operator=(const MATFileWriter&) = delete;

  /// Writes one file for the tree and then counts it. The element tree is built, named
  /// and sized before any file is touched, and the file is written under a temporary
  /// name that replaces the final one only once every byte is written: a converter
  /// error, a tree too large for the format (QMException) or a failed write (QMException)
  /// leaves no new file, and an existing file of the same name unchanged. A folder that
  /// cannot be created gives the file system's error.
  void save(const CoreNodeTree& tree);
  /// The file part of save for an element tree built by the caller: clears its nested
  /// names, sizes it (QMException for a byte count that does not fit) and writes it.
  void write(MATBase& root);

  /// The folder of the series and the path of the next file.
  std::string folder() const;
  std::string nextFilePath() const;
  uint64_t fileCounter() const { return m_fileCounter; }

 private:
  std::string baseName() const;

  std::string m_directory;
  std::string m_baseName;
  uint64_t m_seriesNumber;
  uint64_t m_fileCounter = 0;
};

}  // namespace quelmar
