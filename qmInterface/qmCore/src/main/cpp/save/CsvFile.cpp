#include "CsvFile.h"

#include "ChunkHeader.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SaveHelpers.h"
#include "ValueRecords.h"
#include "XmlText.h"

#include <cstring>
#include <ostream>
#include <type_traits>

namespace quelmar {

namespace csv_chunk_header {
namespace {

/// What a chunk header row's first columns are taken from: the chunk's status, the
/// number of its first column in the data file and the rows it wrote there.
struct ChunkRow : CsvChunkStatus {
  uint64_t chunkNumber;
  uint64_t rowCount;
};

/// One column of the chunk header file: its name in the header line and how its value
/// is written. The file's names and order are its own (columns before rows, the grid's
/// reserved word, the grid settings as text), so the columns are listed here rather than
/// taken from the chunk header's field table.
template <class Source>
struct Column {
  const char* name;
  void (*write)(std::ostream& out, const Source& source);
};

/// A member as the stream prints it, an 8-bit flag as its number.
template <class Source, auto Member>
void member(std::ostream& out, const Source& source) {
  const auto& value = source.*Member;
  if constexpr (std::is_same_v<std::decay_t<decltype(value)>, uint8_t>) {
    out << unsigned(value);
  } else {
    out << value;
  }
}

template <auto Member>
constexpr auto status = &member<ChunkRow, Member>;
template <auto Member>
constexpr auto field = &member<ChunkHeader, Member>;

void historyName(std::ostream& out, const ChunkHeader& header) {
  std::string name = header.name;
  decodeNumericEntities(name);
  out << name;
}
void gridMode(std::ostream& out, const ChunkHeader& header) {
  out << gridModeToString(static_cast<int32_t>(header.gridmode));
}
void gridOperation(std::ostream& out, const ChunkHeader& header) {
  out << gridOperationToString(static_cast<int32_t>(header.gridoperation));
}
void gridDirection(std::ostream& out, const ChunkHeader& header) {
  out << gridDirectionToString(static_cast<int32_t>(header.griddirection));
}

const Column<ChunkRow> kStatusColumns[] = {
    {"chunk_number", status<&ChunkRow::chunkNumber>},
    {"chunk_size", status<&ChunkRow::rowCount>},
    {"last_timestamp", status<&ChunkRow::lasttimestamp>},
    {"fill_holes", status<&ChunkRow::fillholes>},
    {"min_delta", status<&ChunkRow::mindelta>},
    {"data_loss", status<&ChunkRow::dataloss>},
    {"block_loss", status<&ChunkRow::blockloss>},
    {"rate_change", status<&ChunkRow::ratechange>},
    {"invalid_delta", status<&ChunkRow::invalidtimestamp>},
    {"trigger", status<&ChunkRow::trigger>},
};

const Column<ChunkHeader> kHeaderColumns[] = {
    {"system_time", field<&ChunkHeader::systemtime>},
    {"created_timestamp", field<&ChunkHeader::createdtimestamp>},
    {"changed_timestamp", field<&ChunkHeader::changedtimestamp>},
    {"flags", field<&ChunkHeader::flags>},
    {"module_flags", field<&ChunkHeader::moduleflags>},
    {"chunk_size_bytes", field<&ChunkHeader::chunksizebytes>},
    {"history_name", historyName},
    {"history_status", field<&ChunkHeader::status>},
    {"history_group_index", field<&ChunkHeader::groupindex>},
    {"history_color", field<&ChunkHeader::color>},
    {"history_active_row", field<&ChunkHeader::activerow>},
    {"sw-trigger_number", field<&ChunkHeader::triggernumber>},
    {"grid_columns", field<&ChunkHeader::gridcols>},
    {"grid_rows", field<&ChunkHeader::gridrows>},
    {"grid_reserved", field<&ChunkHeader::gridreserved>},
    {"grid_mode", gridMode},
    {"grid_operation", gridOperation},
    {"grid_direction", gridDirection},
    {"grid_repetitions", field<&ChunkHeader::gridrepetitions>},
    {"grid_col_delta", field<&ChunkHeader::gridcoldelta>},
    {"grid_col_offset", field<&ChunkHeader::gridcoloffset>},
    {"grid_row_delta", field<&ChunkHeader::gridrowdelta>},
    {"grid_row_offset", field<&ChunkHeader::gridrowoffset>},
    {"grid_bandwidth", field<&ChunkHeader::bandwidth>},
    {"grid_center", field<&ChunkHeader::center>},
    {"grid_nenbw", field<&ChunkHeader::nenbw>},
};

/// A chunk without a header of its own has always had 20 empty cells after its status,
/// not one per header column: its row is shorter than the header line.
constexpr int kSeparatorsWithoutHeader = 20;

/// each(column) for the columns in order, the separator between two.
template <class Source, std::size_t N, class F>
void joined(std::ostream& out, const std::string& separator, const Column<Source> (&columns)[N], F&& each) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out << separator;
    each(columns[i]);
  }
}

}  // namespace
}  // namespace csv_chunk_header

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
  using namespace csv_chunk_header;
  std::ostream& out = m_headerStream;
  const std::string& sep = m_separator;
  if (m_newHeaderFile) {
    if (!m_headerFileNames.empty()) m_headerFileNames += " ";
    m_headerFileNames += fileName("_header");
    const auto name = [&out](const auto& column) { out << column.name; };
    joined(out, sep, kStatusColumns, name);
    out << sep;
    joined(out, sep, kHeaderColumns, name);
    out << '\n';
    m_newHeaderFile = false;
  }
  const ChunkRow row{chunk, m_chunkCounter, rowCount};
  joined(out, sep, kStatusColumns, [&out, &row](const auto& column) { column.write(out, row); });
  out << sep;
  if (header == nullptr) {
    for (int i = 0; i < kSeparatorsWithoutHeader; ++i) out << sep;
  } else {
    joined(out, sep, kHeaderColumns, [&out, header](const auto& column) { column.write(out, *header); });
  }
  out << '\n';
}

}  // namespace quelmar
