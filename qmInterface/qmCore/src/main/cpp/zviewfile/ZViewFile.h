#pragma once
// The file object of one node path in one ZView save: the user's template, the header
// blocks and the data rows of sweeper waves and impedance samples.
#include "ChunkHeader.h"
#include "SaveFileBase.h"
#include "SaveTemplate.h"
#include "ZViewRow.h"

#include <cstdint>
#include <limits>
#include <string>

namespace quelmar {

struct CoreImpedanceSample;
struct CoreSweeperWave;

/// Made by the ZView saver for one node path and one save, used on the save thread
/// only. The template is read from the user's "savefile_template.txt" (written from the
/// built-in text when missing) at construction. Data files are replaced, never
/// appended to, as a save that reuses a series index must not add a second copy.
class ZViewFile : public SaveFileBase {
 public:
  /// An impedance file whose recorded size exceeds this is continued in a new file.
  static constexpr uint64_t kDefaultMaxFileSize = 209715200;

  /// Throws QMException when no home folder is known or the missing template file
  /// cannot be created (see SaveTemplate).
  ZViewFile(const std::string& nodePath, const std::string& directory, const std::string& saveName,
            uint64_t maxFileSize = kDefaultMaxFileSize);

  /// The template's header with the date, time, file name and grid placeholders filled
  /// from the chunk header (local time of its systemtime); an empty pointer counts as a
  /// header of zeros. Throws std::runtime_error when the time has no local form.
  std::string fillHeader(const ChunkHeader::Ptr_t& header) const;
  /// Writes the filled header with "${month_str}" and "${numpoints}" and counts its lines.
  void writeHeader(const ChunkHeader::Ptr_t& header, uint64_t pointCount);

  /// A header block with the wave's length as its point count, then one row per point.
  void writeSweeperWave(const ChunkHeader::Ptr_t& header, const CoreSweeperWave& wave);
  /// One row per entry of the wave's "frequency" signal.
  void writeSweeperRows(const CoreSweeperWave& wave);
  /// Moves on to a new file at the size or line limit or after a failed write, writes the
  /// header of a file that has none, then the sample's row.
  void writeImpedanceSample(const ChunkHeader::Ptr_t& header, const CoreImpedanceSample& sample);
  void writeImpedanceRow(const CoreImpedanceSample& sample);

  /// Starts the current data file unless one is open. Throws QMIOException "Could not
  /// write '<path>': <reason>", so no save reports files it never wrote.
  void openDataFile();

  /// Puts the current data file in place, if one is open. Throws QMIOException as above
  /// when any of its rows could not be written (the file is dropped), so a full disk
  /// does not pass for a finished save.
  void closeDataFile();

  const SaveTemplate& fileTemplate() const { return m_fileTemplate; }
  uint64_t rowCount() const { return m_rowCount; }
  uint64_t firstTimestamp() const { return m_firstTimestamp; }
  double timeBase() const { return m_timeBase; }
  void setTimeBase(double timeBase) { m_timeBase = timeBase; }
  uint64_t maxLines() const { return m_maxLines; }
  uint64_t maxFileSize() const { return m_maxFileSize; }

 private:
  void writeRow(const std::string& row);
  /// Fills the reused row text with values and writes it.
  void writeRow(const ZViewRowValues& values);

  uint64_t m_rowCount = 0;
  uint64_t m_firstTimestamp = 0;  // 0: no reference yet; kept across files
  double m_timeBase = 0.0;
  uint64_t m_maxLines = std::numeric_limits<uint64_t>::max();
  uint64_t m_maxFileSize;
  // Bytes given to the data file since it was opened: its size, as every data file is
  // truncated on opening, known without asking the file's position after every row.
  uint64_t m_bytesInFile = 0;
  SaveTemplate m_fileTemplate;
  ZViewRowFormat m_rowFormat;
  std::string m_rowText;  // the row being written, its room reused
};

}  // namespace quelmar
