/*
 * Builds the column tables of the CSV format: header names and structure.xml descriptions for each
 * node kind, with the two scope layouts as the largest case. The timestamped scope layout comes
 * from qmScopeWave's field table, filtered by csvScopeHasColumn and worded by scopeWords. The
 * plain scope layout uses the hand-written csvPlainScopeColumns list instead. The public functions
 * return references to function-local statics built on their first call, so every later call gets
 * the same unchanged vectors.
 */
#include "CsvColumns.h"

#include "CsvRecordColumns.h"

#include <cstring>
#include <map>
#include <string>

namespace quelmar {

namespace {

// The chunk column has no short signal name and shows "-" there, which is why
// makeTimestampedScopeHeader heads it by its name instead.
const CsvColumn kChunk{"chunk", "uint64", "-"};
const CsvColumn kTimestamp{"timestamp", "uint64", "ts"};

// Keys are record column names. A key's header spelling can differ from the key itself, as
// frequency is headed freq.
const std::map<std::string, CsvSpelling>& commonSpellings() {
  static const std::map<std::string, CsvSpelling> table{
      {"timestamp", {"timestamp", "timestamp", "ts"}},
      {"x", {"x", "in-phase value", "x"}},
      {"y", {"y", "out-of-phase value", "y"}},
      {"realz", {"realz", "in-phase value", "realz"}},
      {"imagz", {"imagz", "out-of-phase value", "imagz"}},
      {"frequency", {"freq", "frequency", "freq"}},
      {"phase", {"phase", "oscillator phase", "phase"}},
      {"auxin0", {"auxin0", "aux input 1", "auxin0"}},
      {"auxin1", {"auxin1", "aux input 2", "auxin1"}},
      {"param0", {"param0", "parameter 1", "param0"}},
      {"param1", {"param1", "parameter 2", "param1"}},
  };
  return table;
}

/// The words structure.xml describes a timestamped scope wave's columns with, by row; a
/// per-channel row's columns are "channel k" and its words.
const std::map<std::string, std::string>& scopeWords() {
  // at() throws std::out_of_range for a missing key, so every qmScopeWave field that
  // csvScopeHasColumn accepts must have an entry here.
  static const std::map<std::string, std::string> words{
      {"timestamp", "timestamp"},
      {"triggertimestamp", "trigger timestamp"},
      {"dt", "time difference between samples"},
      {"channelenable", "enable"},
      {"channelinput", "input"},
      {"triggerenable", "trigger enable"},
      {"triggerinput", "trigger input"},
      {"channelbwlimit", "BW limit"},
      {"channelmath", "math"},
      {"channelscaling", "scaling"},
      {"channeloffset", "offset"},
      {"sequencenumber", "sequence number"},
      {"segmentnumber", "segment number"},
      {"totalsegments", "total segments"},
      {"blocknumber", "block number"},
      {"totalsamples", "total samples"},
      {"datatransfermode", "data transfer mode"},
      {"blockmarker", "block marker"},
      {"flags", "flags"},
      {"sampleformat", "sample format"},
      {"samplecount", "sample count"},
  };
  return words;
}

/// The columns of the timestamped scope layout up to the samples, one per value of the
/// table rows it has.
std::vector<CsvColumn> timestampedScopeColumns() {
  std::vector<CsvColumn> columns{kChunk};
  // Columns follow the order in which forEachField visits the fields, after the leading chunk
  // column.
  forEachField<qmScopeWave>([&columns](const char* name, auto member) {
    if (!csvScopeHasColumn(name)) return;
    using Values = FieldElement<RecordFieldType_t<decltype(member)>>;
    const char* datatype = csvDatatype<typename Values::type>();
    const std::string& words = scopeWords().at(name);
    // A per-channel field becomes four columns. Example: channelenable gives "channel 0 enable"
    // with signal channelenable_0, and so on up to channel 3.
    if constexpr (Values::kPerChannel) {
      for (int k = 0; k < 4; ++k) {
        const std::string digit = std::to_string(k);
        columns.push_back({"channel " + digit + " " + words, datatype, name + ("_" + digit)});
      }
    } else {
      columns.push_back({words, datatype, name});
    }
  });
  return columns;
}

CsvKindDescription makeTimestampedScope() {
  // The tail column stands for the samples that follow the fixed columns, which may be any of the
  // three sample types.
  return {"qmScopeWave", timestampedScopeColumns(), "col41-n", {"scope wave data", "int16/int32/float", "wave"}};
}

CsvKindDescription makeScope() {
  // The chunk comes first, then the plain columns' descriptions in list order, so the descriptions
  // line up with the names from makeScopeHeader.
  CsvKindDescription result{"qmScopeWave", {kChunk}, "col8-n", {"scope wave data", "int16", "wave"}};
  for (const auto& column : csvPlainScopeColumns()) result.columns.push_back(column.description);
  return result;
}

std::vector<std::string> makeScopeHeader() {
  std::vector<std::string> names{kChunk.name};
  for (const auto& column : csvPlainScopeColumns()) names.emplace_back(column.header);
  // The samples' column closes the header, matching the tail column of the description.
  names.emplace_back("wave");
  return names;
}

std::vector<std::string> makeTimestampedScopeHeader() {
  // Each column is headed by its signal name, the chunk's by its name.
  std::vector<std::string> names{kChunk.name};
  const std::vector<CsvColumn> columns = timestampedScopeColumns();
  // Index 0 is the chunk, whose signal is "-", so the loop skips it and names the rest by their
  // signals.
  for (std::size_t k = 1; k < columns.size(); ++k) names.push_back(columns[k].signal);
  names.emplace_back("wave");
  return names;
}

}  // namespace

const std::vector<CsvPlainScopeColumn>& csvPlainScopeColumns() {
  using Value = CsvPlainScopeValue;
  // Each value reads one field of the wave, and the channel settings come from channel 0 only. The
  // variant holds each value in the alternative its field's type selects.
  static const std::vector<CsvPlainScopeColumn> columns{
      {"timestamp", kTimestamp, [](const qmScopeWave& w) { return Value{w.timestamp}; }},
      {"dt", {"time difference between samples", "double", "dt"}, [](const qmScopeWave& w) { return Value{w.dt}; }},
      {"scopechannel",
       {"scope channel of the represented data", "uint32", "scopechannel"},
       [](const qmScopeWave& w) { return Value{w.channelinput[0]}; }},
      {"triggerchannel",
       {"trigger channel of the represented data", "uint32", "triggerchannel"},
       [](const qmScopeWave& w) { return Value{w.triggerinput}; }},
      {"bwlimit",
       {"bandwidth limit flag", "uint32", "bwlimit"},
       [](const qmScopeWave& w) { return Value{w.channelbwlimit[0]}; }},
      // The count of the samples the row holds, which this layout takes from the 16-bit buffer only.
      {"samplecount",
       {"sample count", "uint32", "samplecount"},
       [](const qmScopeWave& w) { return Value{static_cast<uint64_t>(w.waveint16.size())}; }},
  };
  return columns;
}

// Every vector record field except flags gets a column. strcmp compares the names' contents, not
// their pointers.
bool csvVectorHasColumn(const char* field) { return std::strcmp(field, "flags") != 0; }

bool csvScopeHasColumn(const char* field) {
  return std::strcmp(field, "firstsampletimestamp") != 0 && std::strcmp(field, "enabledchannels") != 0;
}

CsvSpelling csvCommonSpelling(const char* column) {
  const auto& table = commonSpellings();
  const auto found = table.find(column);
  return found != table.end() ? found->second : CsvSpelling{column, column, column};
}

const CsvColumn& csvChunkColumn() { return kChunk; }

// Both kinds share one header, so kind is not read.
const std::vector<std::string>& csvHeaderColumns(CsvKind /*kind*/) {
  static const std::vector<std::string> names{"chunk", "value"};
  return names;
}

const CsvKindDescription& csvKindDescription(CsvKind kind) {
  static const CsvKindDescription text{"qmData string", {kChunk, {"string", "string", "-"}}, "", {}};
  static const CsvKindDescription uint64{"qmData uint64_t", {kChunk, {"value", "uint64", "-"}}, "", {}};
  // Any kind other than Text gets the uint64 description.
  return kind == CsvKind::Text ? text : uint64;
}

const std::vector<std::string>& csvScopeHeaderColumns(bool timestamped) {
  // Both layouts are built on the first call, whichever one is asked for.
  static const std::vector<std::string> withTime = makeTimestampedScopeHeader();
  static const std::vector<std::string> plain = makeScopeHeader();
  return timestamped ? withTime : plain;
}

const CsvKindDescription& csvScopeDescription(bool timestamped) {
  static const CsvKindDescription withTime = makeTimestampedScope();
  static const CsvKindDescription plain = makeScope();
  return timestamped ? withTime : plain;
}

const std::vector<std::string>& csvPwaHeaderColumns() {
  // This is built once by an immediately called lambda: the chunk, then one name for each row that
  // forEachCsvPwaColumn visits.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result{kChunk.name};
    forEachCsvPwaColumn([&result](const auto& row) { result.emplace_back(row.name); });
    return result;
  }();
  return names;
}

const std::vector<std::string>& csvSignalWaveHeaderColumns() {
  static const std::vector<std::string> names{"chunk", "timestamp", "size", "fieldname"};
  return names;
}

const std::vector<std::string>& csvVectorHeaderColumns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result{kChunk.name};
    forEachField<CoreVectorData>([&result](const char* name, auto /*member*/) {
      if (!csvVectorHasColumn(name)) return;
      // A size column holding the vector's count comes just before the vector field, so this one
      // field yields two names.
      if (std::strcmp(name, "vector") == 0) result.emplace_back("size");
      result.emplace_back(name);
    });
    return result;
  }();
  return names;
}

}  // namespace quelmar
