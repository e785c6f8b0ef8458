#pragma once
// The common base of every file writer of a save: the series sub-directory, the
// numbered file names, one output stream and its size and line counters.
#include "FileWriter.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// One object writes the files of one node path within one save series, on the
/// background saver's thread only. Files are named
/// "<directory>/<save name>_<series %03d>/<node path with / and . as _><suffix>_<count %05d>.<extension>".
/// Every file is written whole or not at all (FileWriter): a new one takes its name when
/// it is closed; with overwrite off an existing one grows and is cut back to its earlier
/// size when a write fails. Opening, writing and closing failures throw QMIOException
/// "Could not write '<path>': <reason>"; a file given up (abandonFile, destruction while
/// open) leaves no part behind.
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

  /// Creates the series folder with its parents once (QMIOException naming the file).
  void createDirectory();
  /// Opens the current file unless one is open: replacing it when overwrite is set, else
  /// appending to it. binary is kept for the callers; files are written byte for byte.
  void openFile(bool binary);
  /// Records the size and puts an open file in place; a write that failed throws here.
  void closeFile();
  /// Drops an open file without a trace; never throws.
  void abandonFile() noexcept;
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
  FileWriter m_stream;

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

/// Gives up the file when a node's visit ends by an exception, so that no part of it stays
/// and no stream of a failed node stays open until the saver goes. The visit closes the
/// file itself when it ends normally, where a failing close can throw.
class CloseSaveFileOnExit {
 public:
  explicit CloseSaveFileOnExit(SaveFileBase& file) : m_file(file) {}
  CloseSaveFileOnExit(const CloseSaveFileOnExit&) = delete;
  CloseSaveFileOnExit& operator=(const CloseSaveFileOnExit&) = delete;
  ~CloseSaveFileOnExit();
  /// The normal end: closes the file (throws what closeFile throws).
  void close();

 private:
  SaveFileBase& m_file;
};

}  // namespace quelmar
