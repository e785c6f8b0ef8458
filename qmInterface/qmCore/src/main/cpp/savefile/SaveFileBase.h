#pragma once
// The common base of every file writer of a save: the series sub-directory, the
// numbered file names, one output stream and its size and line counters.
#include <cstdint>
#include <fstream>
#include <string>

namespace quelmar {

/// One object writes the files of one node path within one save series, on the
/// background saver's thread only. Files are named
/// "<directory>/<save name>_<series %03d>/<node path with / and . as _><suffix>_<count %05d>.<extension>".
/// Opening failures are logged (once per failed open) and leave the stream failed;
/// nothing here throws except the folder creation (file-system errors).
class SaveFileBase {
 public:
  SaveFileBase(std::string nodePath, std::string directory, std::string saveName, std::string extension);
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;
  virtual ~SaveFileBase();

  /// Writers that keep per-description counters reset them here; the base keeps none.
  virtual void resetChunkBaseline() {}

  /// "<save name>_<index %03d>", the name cleaned so that it stays one folder level.
  std::string subDirectoryName() const;
  /// "<node path cleaned><suffix>_<fileCount %05d>.<extension>".
  std::string fileName(const std::string& suffix) const;
  /// directory / subDirectory / fileName(suffix).
  std::string filePath(const std::string& suffix) const;

  /// Creates the series folder with its parents once (the file-system error propagates).
  void createDirectory();
  /// Opens the current file unless one is open: truncating when overwrite is set, else appending.
  void openFile(bool binary);
  /// Records the size (-1 on a failed stream) and closes an open file.
  void closeFile();
  void updateFileSize();
  /// Closes the file and moves on to the next file number.
  void finishFile();
  /// A new series: closes the file and restarts the counters; same index: no change.
  void setDirectoryIndex(uint64_t index);
  void resetSizes();

  uint64_t directoryIndex() const { return m_directoryIndex; }
  uint64_t fileCount() const { return m_fileCount; }
  const std::string& directory() const { return m_directory; }
  void setDirectory(const std::string& directory) { m_directory = directory; }
  const std::string& saveName() const { return m_saveName; }
  const std::string& subDirectory() const { return m_subDirectory; }
  uint64_t totalSize() const { return m_totalSize; }
  int64_t fileSize() const { return m_fileSize; }
  bool directoryCreated() const { return m_directoryCreated; }
  bool lastValueWritten() const { return m_lastValueWritten; }
  void setLastValueWritten(bool value) { m_lastValueWritten = value; }
  const std::string& extension() const { return m_extension; }
  bool overwrite() const { return m_overwrite; }
  void setOverwrite(bool value) { m_overwrite = value; }
  const std::string& nodePath() const { return m_nodePath; }
  uint64_t lineCount() const { return m_lineCount; }
  void addLines(uint64_t lines) { m_lineCount += lines; }

 protected:
  std::ofstream m_stream;

 private:
  uint64_t m_directoryIndex = 0;
  uint64_t m_fileCount = 0;
  std::string m_directory;
  std::string m_saveName;
  std::string m_subDirectory;
  uint64_t m_totalSize = 0;
  int64_t m_fileSize = 0;
  bool m_directoryCreated = false;
  bool m_lastValueWritten = false;
  std::string m_extension;
  bool m_overwrite = false;
  std::string m_nodePath;
  uint64_t m_lineCount = 0;
};

/// The save name as it may appear in a folder or file name: numeric character
/// references decoded (repeatedly, so that no reference is left to decode later),
/// XML special characters escaped, and path separators removed, so the name never
/// leads out of the folder it is placed in.
std::string cleanSaveName(const std::string& name);

/// Closes the file when a node's visit ends, also by an exception, so that no stream of
/// a failed node stays open until the saver goes; a failing close is logged.
class CloseSaveFileOnExit {
 public:
  explicit CloseSaveFileOnExit(SaveFileBase& file) : m_file(file) {}
  CloseSaveFileOnExit(const CloseSaveFileOnExit&) = delete;
  CloseSaveFileOnExit& operator=(const CloseSaveFileOnExit&) = delete;
  ~CloseSaveFileOnExit();

 private:
  SaveFileBase& m_file;
};

}  // namespace quelmar
