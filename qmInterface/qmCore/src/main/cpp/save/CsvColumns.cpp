#include "CsvColumns.h"

#include <map>
#include <string>

namespace quelmar {

namespace {

const CsvColumn kChunk{"chunk", "uint64", "-"};
const CsvColumn kTimestamp{"timestamp", "uint64", "ts"};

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

void addChannelGroup(std::vector<CsvColumn>& columns, const std::string& what, const std::string& datatype,
                     const std::string& signal) {
  for (int k = 0; k < 4; ++k) {
    const std::string digit = std::to_string(k);
    columns.push_back({"channel " + digit + " " + what, datatype, signal + "_" + digit});
  }
}

void addChannelNames(std::vector<std::string>& names, const std::string& base) {
  for (int k = 0; k < 4; ++k) names.push_back(base + "_" + std::to_string(k));
}

CsvKindDescription makeTimestampedScope() {
  std::vector<CsvColumn> columns{kChunk,
                                 {"timestamp", "uint64", "timestamp"},
                                 {"trigger timestamp", "uint64", "triggertimestamp"},
                                 {"time difference between samples", "double", "dt"}};
  addChannelGroup(columns, "enable", "uint8", "channelenable");
  addChannelGroup(columns, "input", "uint8", "channelinput");
  columns.push_back({"trigger enable", "uint8", "triggerenable"});
  columns.push_back({"trigger input", "uint8", "triggerinput"});
  addChannelGroup(columns, "BW limit", "uint8", "channelbwlimit");
  addChannelGroup(columns, "math", "uint8", "channelmath");
  addChannelGroup(columns, "scaling", "float", "channelscaling");
  addChannelGroup(columns, "offset", "double", "channeloffset");
  const std::vector<CsvColumn> tail{{"sequence number", "uint32", "sequencenumber"},
                                    {"segment number", "uint32", "segmentnumber"},
                                    {"total segments", "uint32", "totalsegments"},
                                    {"block number", "uint32", "blocknumber"},
                                    {"total samples", "uint64", "totalsamples"},
                                    {"data transfer mode", "uint8", "datatransfermode"},
                                    {"block marker", "uint8", "blockmarker"},
                                    {"flags", "uint8", "flags"},
                                    {"sample format", "uint8", "sampleformat"},
                                    {"sample count", "uint32", "samplecount"}};
  columns.insert(columns.end(), tail.begin(), tail.end());
  return {"qmScopeWave", columns, "col41-n", {"scope wave data", "int16/int32/float", "wave"}};
}

CsvKindDescription makeScope() {
  return {"qmScopeWave",
          {kChunk,
           kTimestamp,
           {"time difference between samples", "double", "dt"},
           {"scope channel of the represented data", "uint32", "scopechannel"},
           {"trigger channel of the represented data", "uint32", "triggerchannel"},
           {"bandwidth limit flag", "uint32", "bwlimit"},
           {"sample count", "uint32", "samplecount"}},
          "col8-n",
          {"scope wave data", "int16", "wave"}};
}

std::vector<std::string> makeTimestampedScopeHeader() {
  std::vector<std::string> names{"chunk", "timestamp", "triggertimestamp", "dt"};
  addChannelNames(names, "channelenable");
  addChannelNames(names, "channelinput");
  names.push_back("triggerenable");
  names.push_back("triggerinput");
  addChannelNames(names, "channelbwlimit");
  addChannelNames(names, "channelmath");
  addChannelNames(names, "channelscaling");
  addChannelNames(names, "channeloffset");
  for (const char* name : {"sequencenumber", "segmentnumber", "totalsegments", "blocknumber", "totalsamples",
                           "datatransfermode", "blockmarker", "flags", "sampleformat", "samplecount", "wave"}) {
    names.push_back(name);
  }
  return names;
}

}  // namespace

CsvSpelling csvCommonSpelling(const char* column) {
  const auto& table = commonSpellings();
  const auto found = table.find(column);
  return found != table.end() ? found->second : CsvSpelling{column, column, column};
}

const CsvColumn& csvChunkColumn() { return kChunk; }

const std::vector<std::string>& csvHeaderColumns(CsvKind /*kind*/) {
  static const std::vector<std::string> names{"chunk", "value"};
  return names;
}

const CsvKindDescription& csvKindDescription(CsvKind kind) {
  static const CsvKindDescription text{"qmData string", {kChunk, {"string", "string", "-"}}, "", {}};
  static const CsvKindDescription uint64{"qmData uint64_t", {kChunk, {"value", "uint64", "-"}}, "", {}};
  return kind == CsvKind::Text ? text : uint64;
}

const std::vector<std::string>& csvScopeHeaderColumns(bool timestamped) {
  static const std::vector<std::string> withTime = makeTimestampedScopeHeader();
  static const std::vector<std::string> plain{"chunk",          "timestamp", "dt",          "scopechannel",
                                              "triggerchannel", "bwlimit",   "samplecount", "wave"};
  return timestamped ? withTime : plain;
}

const CsvKindDescription& csvScopeDescription(bool timestamped) {
  static const CsvKindDescription withTime = makeTimestampedScope();
  static const CsvKindDescription plain = makeScope();
  return timestamped ? withTime : plain;
}

const std::vector<std::string>& csvPwaHeaderColumns() {
  static const std::vector<std::string> names{"chunk",       "timestamp", "samplecount", "frequency",
                                              "harmonic",    "inputselect", "oscselect", "mode",
                                              "type",        "overflow",  "commensurable"};
  return names;
}

const std::vector<std::string>& csvSignalWaveHeaderColumns() {
  static const std::vector<std::string> names{"chunk", "timestamp", "size", "fieldname"};
  return names;
}

const std::vector<std::string>& csvVectorHeaderColumns() {
  static const std::vector<std::string> names{"chunk", "timestamp", "size", "vector"};
  return names;
}

const std::vector<std::string>& csvChunkHeaderColumns() {
  static const std::vector<std::string> names{
      "chunk_number",      "chunk_size",          "last_timestamp",    "fill_holes",      "min_delta",
      "data_loss",         "block_loss",          "rate_change",       "invalid_delta",   "trigger",
      "system_time",       "created_timestamp",   "changed_timestamp", "flags",           "module_flags",
      "chunk_size_bytes",  "history_name",        "history_status",    "history_group_index", "history_color",
      "history_active_row", "sw-trigger_number",  "grid_columns",      "grid_rows",       "grid_reserved",
      "grid_mode",         "grid_operation",      "grid_direction",    "grid_repetitions", "grid_col_delta",
      "grid_col_offset",   "grid_row_delta",      "grid_row_offset",   "grid_bandwidth",  "grid_center",
      "grid_nenbw"};
  return names;
}

}  // namespace quelmar
