#pragma once
// The CSV writer of one node path of a save: numbered data files with a header line
// and one row per sample (several per wave), rolled over by lines and by bytes, the
// node's chunk header files, and the counters structure.xml is built from.
#include "CsvColumns.h"
#include "NodeTypes.h"
#include "NumberText.h"
#include "SaveFileBase.h"

#include <cstdint>
#include <fstream>
#include <locale>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

class CSVSaveContext;
struct ChunkHeader;

/// Digits of a CSV value unless its column asks for more.
constexpr int kCsvDefaultPrecision = 6;

/// The status fields every chunk type carries, as the chunk header row writes them.
struct CsvChunkStatus {
  uint8_t fillholes = 0;
  uint64_t mindelta = 0;
  uint8_t dataloss = 0;
  uint8_t blockloss = 0;
  uint8_t ratechange = 0;
  uint8_t invalidtimestamp = 0;
  uint64_t trigger = 0;
  uint64_t lasttimestamp = 0;
};

/// Used on the background saver's thread only, by one save. A file that cannot be
/// opened or written throws QMIOException (see SaveFileBase) and leaves no part behind; a
/// locale name the system does not know throws std::runtime_error from setLocale.
class CSVFile : public SaveFileBase {
 public:
  static constexpr uint64_t kLineLimit = 1048576;
  static constexpr uint64_t kSizeLimit = 209715200;

  /// context is not owned; it outlives the file (it owns it).
  CSVFile(const std::string& nodePath, const std::string& directory, const std::string& saveName,
          CSVSaveContext* context);
  ~CSVFile() override;

  void setSeparator(const std::string& separator) { m_separator = separator; }
  const std::string& separator() const { return m_separator; }
  /// Imbues both streams with the named locale when it differs from the current one
  /// ("C": decimal point, no grouping; "": the user's settings).
  void setLocale(const std::string& name);
  /// Test hook: smaller roll-over limits.
  void setLimits(uint64_t lines, uint64_t bytes);

  /// Starts the next data file when the current one holds line-limit lines or more
  /// than size-limit bytes.
  void rollOverIfFull();
  void appendFileName();
  void appendChunkSize(uint64_t count);
  std::string fileNameList() const;
  std::string chunkSizeList() const;
  const std::string& headerFileNameList() const { return m_headerFileNames; }
  uint64_t chunkCounter() const { return m_chunkCounter; }
  uint64_t chunkBaseline() const { return m_chunkBaseline; }
  void nextChunk() { ++m_chunkCounter; }
  void resetChunkBaseline() override;

  /// One record of a kind with a field table: roll-over check, header line when the file
  /// has none yet, the row (defined in CsvRecordColumns.h).
  template <class Record>
  void writeItem(const Record& record);
  void writeValueRow(const std::string& value);
  void writeValueRow(uint64_t value);
  void writeWave(const qmPwaWave& wave);
  void writeWave(const qmScopeWave& wave, bool timestamped);
  void writeWave(const CoreSweeperWave& wave);
  void writeWave(const CoreSpectrumWave& wave);
  void writeWave(const CoreAdvisorWave& wave);
  void writeWave(const CoreVectorData& vector);

  void openHeaderFile();
  /// Puts the chunk header file in place (throws as closeFile does).
  void closeHeaderFile();
  /// Drops both files of a node whose visit failed; never throws.
  void abandonFiles() noexcept;
  /// One chunk header row (preceded by the header line in a new header file); header may be null.
  void writeChunkHeader(uint64_t rowCount, const CsvChunkStatus& chunk, const ChunkHeader* header);

  /// Adds this node's element to the context's structure description.
  void addNodeStructure(const CsvKindDescription& kind);

 private:
  void writeHeaderLine(const std::vector<std::string>& names, std::size_t emptyColumns = 0);
  /// Header line when needed, after the roll-over check.
  void beginItem(const std::vector<std::string>& names, std::size_t emptyColumns = 0);
  void beginRow();
  void endRow();
  /// Numbers a stream prints as digits (not characters, not bool).
  template <class V>
  static constexpr bool kDigits = std::is_arithmetic_v<V> && !std::is_same_v<V, bool> &&
                                  !std::is_same_v<V, char> && !std::is_same_v<V, signed char> &&
                                  !std::is_same_v<V, unsigned char>;

  /// One field: the separator, then the value under the file's locale and precision.
  template <class V>
  void put(const V& value) {
    if constexpr (kDigits<V>) {
      if (plainNumbers()) return putPlain(value, true);
    }
    m_stream << m_separator << value;
  }
  /// Under the classic locale and the stream's default flags, numbers are formatted here
  /// rather than by the stream's locale facets, which cost more than the file's writes.
  bool plainNumbers() const { return m_classicLocale && m_stream.flags() == kDefaultFlags && m_stream.width() == 0; }
  /// The characters the stream would print, in one write.
  template <class V>
  void putPlain(V value, bool separated) {
    m_field.clear();
    if (separated) m_field += m_separator;
    appendStreamNumber(m_field, value, static_cast<int>(m_stream.precision()));
    m_stream.write(m_field.data(), static_cast<std::streamsize>(m_field.size()));
  }
  void putByte(uint8_t value);
  /// The column or, for a complex row, the two columns of one table row.
  template <class Row, class Record>
  void putField(const Row& row, const Record& record);
  void putDouble(double value, int precision);
  /// Rows of a sweeper, spectrum or advisor wave: one per double signal, then (sweeper
  /// only) one per integer signal.
  template <class Wave>
  void writeSignalWave(const Wave& wave, bool sweeper);
  template <class V>
  void putSamples(const std::vector<V>& samples);
  /// One value of a wave's row, an 8-bit value as its number.
  template <class V>
  void putValue(V value);
  /// A vector row's values: their count ("size"), then the values in the vector's element type.
  void putVectorValues(const CoreVectorData& vector);

  static constexpr std::ios::fmtflags kDefaultFlags = std::ios::skipws | std::ios::dec;

  FileWriter m_headerStream;
  bool m_newHeaderFile = true;
  CSVSaveContext* m_context;
  std::string m_separator = ";";
  std::locale m_locale;
  bool m_classicLocale = true;
  std::string m_field;  // the text of one field, reused
  bool m_headerEnabled = true;
  uint64_t m_lineLimit = kLineLimit;
  uint64_t m_sizeLimit = kSizeLimit;
  uint64_t m_chunkCounter = 0;
  uint64_t m_chunkBaseline = 0;
  std::string m_chunkSizes;
  std::string m_fileNames;
  std::string m_headerFileNames;
};

}  // namespace quelmar
