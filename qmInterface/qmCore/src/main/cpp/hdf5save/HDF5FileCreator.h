#pragma once
// The file side of one HDF5 save: the names of the series, the one open file, the flags
// that steer a pass, the fixed-format records and attributes, and the data set writers
// of every element kind.
#include "ChunkHeader.h"
#include "DataChunk.h"
#include "HDF5File.h"
#include "HDF5Types.h"
#include "SaveFileBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

struct CoreSweeperWave;

/// "<name cleaned by cleanSaveName>_<index %03d>".
std::string subdirectoryName(const std::string& name, uint64_t index);

/// Whether the header carries a created time stamp (not 0).
bool chunkHasHeader(const ChunkHeader::Ptr_t& header);

/// Made by one save job and used on its thread only. Files are
/// directory/subdirectoryName(saveName, saveIndex)/<fileName cleaned>_<fileCounter %05d>.h5.
/// Failures of the file system and of the HDF5 layer (std::exception subclasses) pass
/// through; nothing is caught here. A file new to this save is written under a temporary
/// name beside its target and put in place by commitFiles() only; a creator dropped
/// before that removes them, so a failed save leaves no new file, whole or part. A file
/// that exists already (an autosave series) grows in place.
class HDF5FileCreator : public SaveFileBase {
 public:
  HDF5FileCreator(const std::string& directory, const std::string& saveName, uint64_t saveIndex,
                  const std::string& fileName, uint64_t fileCounter, int autosave, const std::string& moduleName,
                  const std::string& deviceType);
  ~HDF5FileCreator() override;

  std::string currentFilePath() const;
  /// Opens the file at currentFilePath, or creates it; the new file replaces the open
  /// one only once it is open, so a failure leaves the open file in place.
  void openHDF5File();
  /// fileWasNew = the file at currentFilePath does not exist.
  void checkFileIsNew();
  /// Closes the open file and puts the files of this save in place, each checked to be
  /// whole first; QMIOException "Could not write '<path>': <reason>" otherwise.
  void commitFiles();
  /// The same: the end of the creator's save.
  void releaseFile();
  /// Whether path names a file, on disk or written by this save.
  bool fileExists(const std::string& path) const;
  /// The size of that file in bytes.
  uint64_t fileSize(const std::string& path) const;

  /// The open file; HDF5FileException when there is none.
  const HDF5File& file() const;
  bool hasFile() const { return m_file.isOpen(); }

  /// Writes each root attribute the open file lacks, keeping those it has.
  void writeRootAttributes();
  /// Gives the group "nodetype" and "timebase" unless it has "nodetype"; with an empty
  /// type name only checks that the group exists.
  void writeNodeAttributes(const std::string& groupPath, const std::string& typeName, double timeBase);
  /// The one-record compound "chunkheader" under the group, unless one is there.
  template <class T>
  void writeChunkHeader(const ChunkHeader::Ptr_t& header, const qmDataChunk<T>& chunk, const std::string& groupPath) {
    writeChunkHeaderRecord(*header, chunk.dataloss, chunk.ratechange, chunk.trigger, groupPath);
  }
  /// The one-record compound "sweeperheader" under the group, unless one is there.
  void writeSweeperHeader(const CoreSweeperWave& wave, const std::string& groupPath);

  /// Stores column i as the data set groupPath/names[i]: appended to an extendible set
  /// when lastNodeUnchunked is set, else a fixed set ([rows, n / rows] when rows >= 2
  /// divides n >= 2, else [n]). The group is made when missing. A fixed set that exists
  /// already is replaced when the overwrite flag is set, else its creation fails.
  /// std::out_of_range when there are fewer columns than names (earlier sets stay).
  template <class E>
  void writeColumnDataSets(const std::string& groupPath, const std::vector<std::string>& names,
                           const std::vector<std::vector<E>>& columns, uint64_t rows);
  /// The same for columns of count values each (count > 0) that the fixed sets take as
  /// one-dimensional ([count]), with the lastNodeUnchunked flag clear: values(i, offset)
  /// returns column i's values from offset on, blockLength of them or up to the end
  /// readable. They are asked for a block at a time, the same block of every column
  /// before the next (hdf5DumpCreateRawInBlocks). The file is the same as from
  /// writeColumnDataSets. Arithmetic element kinds only.
  template <class E>
  void writeFixedColumnsInBlocks(const std::string& groupPath, const std::vector<std::string>& names,
                                 uint64_t count, uint64_t blockLength,
                                 const std::function<const E*(std::size_t column, uint64_t offset)>& values);

  /// writeFixedColumnsInBlocks of the columns of several element kinds together, in the
  /// order of kinds (each the native type of its values and its column names):
  /// values(k, i, offset) returns column i of kind k from offset on. The same block of
  /// every column of every kind is asked for before the next; the file is the same as
  /// from writeFixedColumnsInBlocks of each kind in turn.
  void writeFixedColumnKindsInBlocks(
      const std::string& groupPath, const std::vector<std::pair<HDF5NativeKind, std::vector<std::string>>>& kinds,
      uint64_t count, uint64_t blockLength,
      const std::function<const void*(std::size_t kind, std::size_t column, uint64_t offset)>& values);

  const std::map<std::string, std::string>& rootAttributes() const { return m_rootAttributes; }
  uint64_t saveIndex() const { return m_saveIndex; }
  void setSaveIndex(uint64_t index) { m_saveIndex = index; }
  uint64_t fileCounter() const { return m_fileCounter; }
  void setFileCounter(uint64_t counter) { m_fileCounter = counter; }
  bool lastNodeUnchunked() const { return m_lastNodeUnchunked; }
  void setLastNodeUnchunked(bool value) { m_lastNodeUnchunked = value; }
  bool fileWasNew() const { return m_fileWasNew; }
  bool groupPerChunk() const { return m_groupPerChunk; }
  void setGroupPerChunk(bool value) { m_groupPerChunk = value; }
  /// Set when all passes share one file and its groups 000 (file modes other than 0 and
  /// 1): a chunked node's fields are fixed sets, which a later chunk cannot go into, so
  /// such a node numbers its groups by chunk there.
  bool chunkedNodeGroupPerChunk() const { return m_chunkedNodeGroupPerChunk; }
  void setChunkedNodeGroupPerChunk(bool value) { m_chunkedNodeGroupPerChunk = value; }

 private:
  void writeChunkHeaderRecord(const ChunkHeader& header, uint8_t dataloss, uint8_t ratechange, uint64_t trigger,
                              const std::string& groupPath);
  template <class E>
  void appendColumnDataSet(const std::string& path, const std::vector<E>& column);
  template <class E>
  void writeFixedColumnDataSet(const std::string& path, const std::vector<E>& column, uint64_t rows);

  std::string m_directory;
  std::string m_saveName;
  uint64_t m_saveIndex;
  std::string m_fileName;
  uint64_t m_fileCounter;
  /// The file at path, written under its temporary name when it is new to this save.
  std::string writtenPath(const std::string& path) const;
  /// Closes the open file; a file that failed to close is reported with its target's name.
  void closeOpenFile();

  HDF5File m_file;
  std::string m_openTarget;
  std::map<std::string, std::string> m_staged;  // target -> temporary, new files of this save
  std::vector<std::string> m_grown;             // existing files written in place
  bool m_lastNodeUnchunked = false;
  std::map<std::string, std::string> m_rootAttributes;
  bool m_fileWasNew = false;
  bool m_groupPerChunk = false;
  bool m_chunkedNodeGroupPerChunk = false;
};

}  // namespace quelmar
