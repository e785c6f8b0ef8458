#include "CsvColumns.h"

#include <map>
#include <string>

namespace quelmar {

namespace {

const CsvColumn kChunk{"chunk", "uint64", "-"};
const CsvColumn kTimestamp{"timestamp", "uint64", "ts"};

std::vector<CsvColumn> withLeading(std::vector<CsvColumn> further, bool timestamp) {
  std::vector<CsvColumn> columns{kChunk};
  if (timestamp) columns.push_back(kTimestamp);
  columns.insert(columns.end(), further.begin(), further.end());
  return columns;
}

CsvKindDescription describe(std::string description, std::vector<CsvColumn> further, bool timestamp = true) {
  return CsvKindDescription{std::move(description), withLeading(std::move(further), timestamp), "", {}};
}

const std::map<CsvKind, std::vector<std::string>>& headerTable() {
  static const std::map<CsvKind, std::vector<std::string>> table{
      {CsvKind::DemodSample,
       {"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"}},
      {CsvKind::AuxInSample, {"chunk", "timestamp", "ch0", "ch1"}},
      {CsvKind::DioSample, {"chunk", "timestamp", "bits"}},
      {CsvKind::Double, {"chunk", "timestamp", "value"}},
      {CsvKind::Integer, {"chunk", "timestamp", "value"}},
      {CsvKind::Complex, {"chunk", "timestamp", "real", "imag"}},
      {CsvKind::String, {"chunk", "timestamp", "value"}},
      {CsvKind::Text, {"chunk", "value"}},
      {CsvKind::UInt64, {"chunk", "value"}},
      {CsvKind::TreeChanged, {"chunk", "timestamp", "action", "name"}},
      {CsvKind::AsyncReply, {"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"}},
      {CsvKind::ImpedanceSample,
       {"chunk", "timestamp", "realz", "imagz", "freq", "phase", "flags", "trigger", "param0", "param1", "drive",
        "bias"}},
      {CsvKind::CounterSample, {"chunk", "timestamp", "counter", "trigger"}},
      {CsvKind::TriggerSample,
       {"chunk", "timeStamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio", "sequenceIndex"}},
  };
  return table;
}

const std::map<CsvKind, CsvKindDescription>& descriptionTable() {
  static const std::map<CsvKind, CsvKindDescription> table{
      {CsvKind::DemodSample,
       describe("demod sample", {{"in-phase value", "double", "x"},
                                 {"out-of-phase value", "double", "y"},
                                 {"frequency", "double", "freq"},
                                 {"oscillator phase", "double", "phase"},
                                 {"digital", "uint32", "bits"},
                                 {"trigger", "uint32", "trigger"},
                                 {"aux input 1", "double", "auxin0"},
                                 {"aux input 2", "double", "auxin1"}})},
      {CsvKind::String, describe("qmData CoreString", {{"string", "string", "-"}})},
      {CsvKind::Text, describe("qmData string", {{"string", "string", "-"}}, false)},
      {CsvKind::Integer, describe("qmData CoreInteger", {{"value", "int64", "-"}})},
      {CsvKind::UInt64, describe("qmData uint64_t", {{"value", "uint64", "-"}}, false)},
      {CsvKind::AuxInSample,
       describe("qmAuxInSample", {{"aux input 1", "double", "ch0"}, {"aux input 2", "double", "ch1"}})},
      {CsvKind::DioSample, describe("qmDio sample", {{"value", "uint32", "bits"}})},
      {CsvKind::Double, describe("qmData CoreDouble", {{"double", "double", "-"}})},
      {CsvKind::Complex, describe("qmData CoreComplex", {{"double", "double", "-"}, {"double", "double", "-"}})},
      {CsvKind::TreeChanged,
       describe("qmTreeChanged", {{"action", "uint32", "action"}, {"name", "string", "name"}})},
      {CsvKind::AsyncReply, describe("CoreAsyncReply", {{"sampletimestamp", "uint64", "samplets"},
                                                        {"command", "uint32", "command"},
                                                        {"resultcode", "uint32", "resultcode"},
                                                        {"tag", "uint32", "tag"}})},
      {CsvKind::ImpedanceSample, describe("impedance sample", {{"in-phase value", "double", "realz"},
                                                               {"out-of-phase value", "double", "imagz"},
                                                               {"frequency", "double", "freq"},
                                                               {"oscillator phase", "double", "phase"},
                                                               {"flags", "uint32", "flags"},
                                                               {"trigger", "uint32", "trigger"},
                                                               {"parameter 1", "double", "param0"},
                                                               {"parameter 2", "double", "param1"},
                                                               {"drive", "double", "drive"},
                                                               {"bias", "double", "bias"}})},
      {CsvKind::CounterSample,
       describe("counter sample", {{"counter", "int32", "counter"}, {"trigger", "uint32", "trigger"}})},
      {CsvKind::TriggerSample, describe("trigger sample", {{"sample tick", "uint64", "tick"},
                                                           {"trigger", "uint32", "trigger"},
                                                           {"missed triggers", "uint32", "missedtriggers"},
                                                           {"awg trigger", "uint32", "awgtrigger"},
                                                           {"dio", "uint32", "dio"},
                                                           {"sequence index", "uint32", "sequenceindex"}})},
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

const std::vector<std::string>& csvHeaderColumns(CsvKind kind) { return headerTable().at(kind); }

const CsvKindDescription& csvKindDescription(CsvKind kind) { return descriptionTable().at(kind); }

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
