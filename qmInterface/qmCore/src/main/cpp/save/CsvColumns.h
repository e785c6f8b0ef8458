#pragma once
// The column tables of the CSV format, written once and shared by the data file
// writer, the structure description and the tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quelmar {

struct qmScopeWave;

/// One column as structure.xml describes it.
struct CsvColumn {
  std::string name;
  std::string datatype;
  std::string signal;
};

/// What structure.xml says of a node kind: its description text, one entry per
/// fixed column and, for the scope layouts, the element that stands for the samples.
struct CsvKindDescription {
  std::string description;
  std::vector<CsvColumn> columns;
  std::string tailElement;  ///< "col41-n" / "col8-n", empty for the other kinds
  CsvColumn tailColumn;
};

/// How a CSV file spells one column of a record's table: its name in the header line,
/// and the text and the short signal name structure.xml describes it with.
struct CsvSpelling {
  const char* header;
  const char* description;
  const char* signal;
};

/// The wording the record kinds share, by column name; a column not listed there is
/// spelled by its name in all three places. The kinds' own spellings are in
/// CsvRecordColumns.h, beside the walk of their field tables.
CsvSpelling csvCommonSpelling(const char* column);

/// The first column of every data file.
const CsvColumn& csvChunkColumn();

/// The values without a field table, written one row per value without timestamp.
enum class CsvKind {
  Text,    ///< std::string
  UInt64,  ///< single unsigned 64-bit value
};

/// The header column names of such a kind.
const std::vector<std::string>& csvHeaderColumns(CsvKind kind);
/// The structure description of such a kind.
const CsvKindDescription& csvKindDescription(CsvKind kind);

/// Whether the timestamped scope layout has columns for the scope wave's table row of that
/// name: all but the first sample's time and the enabled channels.
bool csvScopeHasColumn(const char* field);

/// A value of the scope layout without timestamps, in the type it is written as.
using CsvPlainScopeValue = std::variant<uint64_t, double, uint8_t>;

/// One column of the scope layout without timestamps, up to the samples: its name in the
/// header line, how structure.xml describes it, and its value. That layout names and
/// describes its columns in its own words, and takes the first channel's settings only,
/// so its columns are listed here rather than taken from the scope wave's field table.
struct CsvPlainScopeColumn {
  const char* header;
  CsvColumn description;
  CsvPlainScopeValue (*value)(const qmScopeWave& wave);
};

const std::vector<CsvPlainScopeColumn>& csvPlainScopeColumns();

/// Fixed header columns of the two scope layouts (up to "wave").
const std::vector<std::string>& csvScopeHeaderColumns(bool timestamped);
const CsvKindDescription& csvScopeDescription(bool timestamped);

const std::vector<std::string>& csvPwaHeaderColumns();
/// "chunk", "timestamp", "size", "fieldname" (sweeper, spectrum and advisor waves).
const std::vector<std::string>& csvSignalWaveHeaderColumns();
/// Whether the vector row has columns for the vector record's table row of that name: all
/// but its flags. The values ("vector") are preceded by their count ("size").
bool csvVectorHasColumn(const char* field);
/// "chunk", "timestamp", "size", "vector".
const std::vector<std::string>& csvVectorHeaderColumns();

}  // namespace quelmar
