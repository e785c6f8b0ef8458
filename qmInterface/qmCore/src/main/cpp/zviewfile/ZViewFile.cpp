/*
 * Writes ZView text files from sweeper waves and impedance samples, using a header template and a
 * row format. A sweeper wave gets a header with its point count and then one row per point.
 * Impedance samples stream rows into the current file, and a new file with a fresh header starts
 * when the line or size limit is reached. Header fields come from the chunk header, a null one
 * read as a default-constructed header. Byte and line counts are kept in step with every write so
 * that the limits can be checked.
 */
#include "ZViewFile.h"

#include "CoreSweeperWave.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SaveHelpers.h"
#include "TemplateFields.h"
#include "ZViewRow.h"
#include "ZViewTemplate.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace quelmar {

namespace zviewfile {
// A static default-constructed header stands in for a null pointer, so callers can always read
// fields.
const ChunkHeader& headerOrZeros(const ChunkHeader::Ptr_t& header) {
  static const ChunkHeader zeros;
  return header ? *header : zeros;
}

// The chunk's own time, not the time of saving: systemtime is microseconds since the
// Unix epoch in UTC.
std::tm localTimeOf(const ChunkHeader& header) {
  // Only whole seconds are kept, for example 1500000 µs becomes 1 s.
  return localCalendarTime(static_cast<std::time_t>(header.systemtime / 1000000));
}

const char* monthAbbreviation(int month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon counts from 0, so 0 gives "Jan"; a value outside 0 to 11 gives an empty string.
  return month >= 0 && month < 12 ? names[month] : "";
}
}  // namespace zviewfile

ZViewFile::ZViewFile(const std::string& nodePath, const std::string& directory, const std::string& saveName,
                     uint64_t maxFileSize)
    : SaveFileBase(nodePath, directory, saveName, "txt"),
      m_maxFileSize(maxFileSize),
      m_fileTemplate(zviewBuiltInTemplate(), zviewUserTemplatePath(), false),
      m_rowFormat(m_fileTemplate.row) {
  setOverwrite(true);
}

std::string ZViewFile::fillHeader(const ChunkHeader::Ptr_t& chunkHeader) const {
  const ChunkHeader& h = zviewfile::headerOrZeros(chunkHeader);
  const std::tm local = zviewfile::localTimeOf(h);
  std::string text = m_fileTemplate.header;
  fillTemplatePathAndDate(text, filePath(""), local);
  // Integer header fields are widened to uint64_t so that the unsigned overload formats them.
  fillTemplateField(text, "${grid_columns}", "%d", uint64_t{h.gridcols});
  fillTemplateField(text, "${grid_rows}", "%d", uint64_t{h.gridrows});
  fillTemplateField(text, "${grid_mode}", "%s", gridModeToString(static_cast<int32_t>(h.gridmode)));
  fillTemplateField(text, "${grid_operation}", "%s", gridOperationToString(static_cast<int32_t>(h.gridoperation)));
  fillTemplateField(text, "${grid_direction}", "%s", gridDirectionToString(static_cast<int32_t>(h.griddirection)));
  fillTemplateField(text, "${grid_repetitions}", "%d", uint64_t{h.gridrepetitions});
  fillTemplateField(text, "${grid_col_delta}", "%e", h.gridcoldelta);
  fillTemplateField(text, "${grid_col_offset}", "%e", h.gridcoloffset);
  fillTemplateField(text, "${grid_row_delta}", "%e", h.gridrowdelta);
  fillTemplateField(text, "${grid_row_offset}", "%e", h.gridrowoffset);
  fillTemplateField(text, "${fft_bandwidth}", "%e", h.bandwidth);
  fillTemplateField(text, "${fft_center}", "%e", h.center);
  fillTemplateField(text, "${fft_nenbw}", "%e", h.nenbw);
  return text;
}

// Month and point count are filled only here; impedance files pass 0 points for their header.
void ZViewFile::writeHeader(const ChunkHeader::Ptr_t& header, uint64_t pointCount) {
  std::string text = fillHeader(header);
  const std::tm local = zviewfile::localTimeOf(zviewfile::headerOrZeros(header));
  fillTemplateField(text, "${month_str}", "%s", std::string(zviewfile::monthAbbreviation(local.tm_mon)));
  fillTemplateField(text, "${numpoints}", "%d", pointCount);
  m_stream << text;
  m_bytesInFile += text.size();
  // Lines are counted from the newlines of the filled text, so a changed template keeps lineCount
  // right.
  addLines(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

void ZViewFile::writeSweeperWave(const ChunkHeader::Ptr_t& header, const CoreSweeperWave& wave) {
  writeHeader(header, wave.samplecount);
  writeSweeperRows(wave);
}

void ZViewFile::writeSweeperRows(const CoreSweeperWave& wave) {
  const ZViewSweeperSignals signals(wave);
  for (std::size_t i = 0; i < signals.points(); ++i)
    writeRow(signals.row(i, m_timeBase));
}

void ZViewFile::writeImpedanceSample(const ChunkHeader::Ptr_t& header, const CoreImpedanceSample& sample) {
  // A failed write ends the save here (the close throws it) rather than after every row.
  if (!m_stream) closeFile();
  // Bytes compare with >, lines with >=. The new file restarts row numbering at 0 but keeps
  // m_firstTimestamp, so times stay relative to the first sample of the whole save.
  if (lineCount() >= m_maxLines || m_bytesInFile > m_maxFileSize) {
    finishFile();
    openDataFile();
    m_rowCount = 0;
  }
  // A fresh file gets the header, and one more line is counted beyond the header's own newlines.
  if (lineCount() == 0) {
    writeHeader(header, 0);
    addLines(1);
  }
  writeImpedanceRow(sample);
}

void ZViewFile::writeImpedanceRow(const CoreImpedanceSample& sample) {
  // m_firstTimestamp of 0 means unset, so if the first sample's timestamp is 0 the next sample's
  // timestamp becomes the reference.
  if (m_firstTimestamp == 0) m_firstTimestamp = sample.timestamp;
  writeRow(zviewImpedanceRow(sample, m_rowCount, m_firstTimestamp, m_timeBase));
}

void ZViewFile::openDataFile() {
  // The byte count restarts only when the stream was closed before this call.
  const bool opening = !m_stream.is_open();
  openFile(false);
  if (opening) m_bytesInFile = 0;
}

void ZViewFile::closeDataFile() {
  // Throws when a write failed, the last rows' included; the file is then dropped whole.
  closeFile();
}

void ZViewFile::writeRow(const ZViewRowValues& values) {
  // m_rowText is cleared and reused for every row, so the format appends into an empty string.
  m_rowText.clear();
  m_rowFormat.append(m_rowText, values);
  writeRow(m_rowText);
}

// Every row counts as one line and advances m_rowCount, which numbers impedance rows within the
// current file.
void ZViewFile::writeRow(const std::string& row) {
  m_stream << row;
  m_bytesInFile += row.size();
  addLines(1);
  ++m_rowCount;
}

}  // namespace quelmar
