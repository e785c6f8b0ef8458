#pragma once
// The column tables of the CSV format, written once and shared by the data file
// writer, the structure description and the tests.
#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {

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

/// Fixed header columns of the two scope layouts (up to "wave").
const std::vector<std::string>& csvScopeHeaderColumns(bool timestamped);
const CsvKindDescription& csvScopeDescription(bool timestamped);

const std::vector<std::string>& csvPwaHeaderColumns();
/// "chunk", "timestamp", "size", "fieldname" (sweeper, spectrum and advisor waves).
const std::vector<std::string>& csvSignalWaveHeaderColumns();
/// "chunk", "timestamp", "size", "vector".
const std::vector<std::string>& csvVectorHeaderColumns();
/// The 36 columns of a chunk header file.
const std::vector<std::string>& csvChunkHeaderColumns();

}  // namespace quelmar
