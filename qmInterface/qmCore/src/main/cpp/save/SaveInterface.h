#pragma once
// The save dispatcher of one background saver: chooses the series folder of a save
// and hands the result tree to the writer of the requested file format.
#include "CoreNodeTree.h"
#include "FileFormatProperties.h"
#include "SaveFormatWriters.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// Called only on the saver's thread. Files go to
/// directory / session folder / "<name>[_autosave]_<series %03d>" / ....
class SaveInterface {
 public:
  explicit SaveInterface(std::string sessionFolder, SaveFormatWriters writers = defaultSaveFormatWriters());

  /// Throws QMException (code 0x8011) when the directory cannot be created or used, the
  /// writers' failures (QMIOException "Could not write '<path>': <reason>" for a file not
  /// written; the file an earlier save left stays as it was) and what is no QMException
  /// (locale, HDF5 layer).
  void save(const CoreNodeTree& tree, const std::string& directory, const std::string& saveName,
            const FileFormatProperties& properties, const std::string& moduleName, const std::string& deviceType);

  /// 1 + the largest series number of the folders "<...name_><digits>" in the session
  /// folder; 0 when there is none.
  uint64_t nextSequenceIndex(const std::string& name) const;

  uint64_t seriesIndex() const { return m_seriesIndex; }
  uint64_t autosaveIndex() const { return m_autosaveIndex; }
  const std::string& currentDirectory() const { return m_currentDirectory; }
  const std::string& sessionFolder() const { return m_sessionFolder; }
  /// Test hook: roll-over limits of the CSV files.
  void setCsvLimits(uint64_t lines, uint64_t bytes);

 private:
  void dispatch(const CoreNodeTree& tree, const std::string& saveName, const FileFormatProperties& properties,
                const std::string& moduleName, const std::string& deviceType);

  uint64_t m_seriesIndex = 0;
  uint64_t m_autosaveIndex = 0;
  std::string m_currentDirectory;
  std::string m_sessionFolder;
  SaveFormatWriters m_writers;
  uint64_t m_csvLineLimit;
  uint64_t m_csvSizeLimit;
};

}  // namespace quelmar
