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

/// Kinds with a fixed CSV header line. The enumerators name the record types.
enum class CsvKind {
  DemodSample,
  AuxInSample,
  DioSample,
  Double,
  Integer,
  Complex,
  String,
  Text,    ///< std::string, no timestamp
  UInt64,  ///< single unsigned 64-bit value, no timestamp
  TreeChanged,
  AsyncReply,
  ImpedanceSample,
  CounterSample,
  TriggerSample,
};

/// The header column names of a kind with one row per sample.
const std::vector<std::string>& csvHeaderColumns(CsvKind kind);
/// The structure description of such a kind.
const CsvKindDescription& csvKindDescription(CsvKind kind);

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
