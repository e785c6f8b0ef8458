#include "CsvFile.h"

#include "ChunkHeader.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SaveHelpers.h"
#include "ValueRecords.h"
#include "XmlText.h"

#include <cstring>

namespace quelmar {

CSVFile::CSVFile(const std::string& nodePath, const std::string& directory, const std::string& saveName,
                 CSVSaveContext* context)
    : SaveFileBase(nodePath, directory, saveName, "csv"), m_context(context), m_locale(std::locale::classic()) {
  m_stream.imbue(m_locale);
  m_headerStream.imbue(m_locale);
  appendFileName();
}

CSVFile::~CSVFile() = default;

void CSVFile::setLocale(const std::string& name) {
  if (name == m_locale.name()) return;
  m_locale = std::locale(name.c_str());
  m_classicLocale = m_locale == std::locale::classic();
  m_stream.imbue(m_locale);
  m_headerStream.imbue(m_locale);
}

void CSVFile::setLimits(uint64_t lines, uint64_t bytes) {
  m_lineLimit = lines;
  m_sizeLimit = bytes;
}

void CSVFile::rollOverIfFull() {
  const bool sizeOk = fileSize() < 0 || static_cast<uint64_t>(fileSize()) <= m_sizeLimit;
  if (lineCount() < m_lineLimit && sizeOk) return;
  closeHeaderFile();
  m_newHeaderFile = true;
  finishFile();
  openFile(false);
  appendFileName();
}

void CSVFile::appendFileName() { m_fileNames += fileName("") + " "; }

void CSVFile::appendChunkSize(uint64_t count) { m_chunkSizes += std::to_string(count) + " "; }

std::string CSVFile::fileNameList() const { return m_fileNames.substr(0, m_fileNames.find_last_not_of(" \t\n") + 1); }

std::string CSVFile::chunkSizeList() const {
  return m_chunkSizes.substr(0, m_chunkSizes.find_last_not_of(" \t\n") + 1);
}

void CSVFile::resetChunkBaseline() {
  m_chunkBaseline = m_chunkCounter;
  m_chunkSizes.clear();
}

void CSVFile::writeHeaderLine(const std::vector<std::string>& names, std::size_t emptyColumns) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) m_stream << m_separator;
    m_stream << names[i];
  }
  for (std::size_t i = 0; i < emptyColumns; ++i) m_stream << m_separator;
  m_stream << '\n';
  addLines(1);
}

void CSVFile::beginItem(const std::vector<std::string>& names, std::size_t emptyColumns) {
  rollOverIfFull();
  if (lineCount() == 0 && m_headerEnabled) writeHeaderLine(names, emptyColumns);
}

void CSVFile::beginRow() {
  if (plainNumbers()) return putPlain(m_chunkCounter, false);
  m_stream << m_chunkCounter;
}

void CSVFile::endRow() {
  m_stream << '\n';
  addLines(1);
}

// 8-bit fields are numbers, never characters: a byte 10 or the separator byte would
// break the row structure.
void CSVFile::putByte(uint8_t value) { put(static_cast<unsigned>(value)); }

void CSVFile::putDouble(double value, int precision) {
  m_stream.precision(precision);
  put(value);
  m_stream.precision(kCsvDefaultPrecision);
}

void CSVFile::writeValueRow(const std::string& value) {
  beginItem(csvHeaderColumns(CsvKind::Text));
  beginRow();
  put(value);
  endRow();
}

void CSVFile::writeValueRow(uint64_t value) {
  beginItem(csvHeaderColumns(CsvKind::UInt64));
  beginRow();
  put(value);
  endRow();
}

void CSVFile::openHeaderFile() {
  if (m_headerStream.is_open()) return;
  m_headerStream.open(filePath("_header"), overwrite() ? FileWriter::Mode::Replace : FileWriter::Mode::Append);
}

void CSVFile::closeHeaderFile() {
  if (!m_headerStream.is_open()) return;
  m_headerStream.commit();
}

void CSVFile::abandonFiles() noexcept {
  m_headerStream.abandon();
  abandonFile();
}

void CSVFile::writeChunkHeader(uint64_t rowCount, const CsvChunkStatus& chunk, const ChunkHeader* header) {
  std::ostream& out = m_headerStream;
  const std::string& sep = m_separator;
  if (m_newHeaderFile) {
    if (!m_headerFileNames.empty()) m_headerFileNames += " ";
    m_headerFileNames += fileName("_header");
    const auto& names = csvChunkHeaderColumns();
    for (std::size_t i = 0; i < names.size(); ++i) out << (i > 0 ? sep : "") << names[i];
    out << '\n';
    m_newHeaderFile = false;
  }
  out << m_chunkCounter << sep << rowCount << sep << chunk.lasttimestamp << sep << unsigned(chunk.fillholes) << sep
      << chunk.mindelta << sep << unsigned(chunk.dataloss) << sep << unsigned(chunk.blockloss) << sep
      << unsigned(chunk.ratechange) << sep << unsigned(chunk.invalidtimestamp) << sep << chunk.trigger << sep;
  if (header == nullptr) {
    for (int i = 0; i < 20; ++i) out << sep;
  } else {
    std::string name = header->name;
    decodeNumericEntities(name);
    out << header->systemtime << sep << header->createdtimestamp << sep << header->changedtimestamp << sep
        << header->flags << sep << header->moduleflags << sep << header->chunksizebytes << sep << name << sep
        << header->status << sep << header->groupindex << sep << header->color << sep << header->activerow << sep
        << header->triggernumber << sep << header->gridcols << sep << header->gridrows << sep
        << header->gridreserved << sep << gridModeToString(static_cast<int32_t>(header->gridmode)) << sep
        << gridOperationToString(static_cast<int32_t>(header->gridoperation)) << sep
        << gridDirectionToString(static_cast<int32_t>(header->griddirection)) << sep << header->gridrepetitions
        << sep << header->gridcoldelta << sep << header->gridcoloffset << sep << header->gridrowdelta << sep
        << header->gridrowoffset << sep << header->bandwidth << sep << header->center << sep << header->nenbw;
  }
  out << '\n';
}

}  // namespace quelmar
