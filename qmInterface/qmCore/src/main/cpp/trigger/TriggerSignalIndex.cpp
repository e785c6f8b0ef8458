/*
 * Maps a trigger source, given as a node path and a signal name, to the sample field it selects or
 * to the trigger-line mask it names. Both public functions lower-case the path and classify it by
 * node kind with sourceNodeOf. They then resolve the lower-cased signal name through that kind's
 * tables or prefix rules. If nothing matches, they throw QMAPIException. Each table is constant
 * and searched from its first row, so the first matching row decides.
 */
#include "TriggerSignalIndex.h"

#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "TextHelpers.h"

#include <boost/current_function.hpp>

#include <cstdint>
#include <string>

namespace quelmar {

namespace {

// Trigger sources by the node kind their path names.
enum class SourceNode { Demod, Impedance, AuxIn, Counter, TriggerStream, None };

// The patterns are tried in order and the first match wins. A path that matches none gives None,
// and both lookups treat None as a failure.
SourceNode sourceNodeOf(const std::string& path) {
  if (regexMatch(path, "/dev[0-9]+/demods/[0-9]+/sample")) return SourceNode::Demod;
  if (regexMatch(path, "/dev[0-9]+/imps/[0-9]+/sample")) return SourceNode::Impedance;
  if (regexMatch(path, "/dev[0-9]+/auxins/[0-9]+/sample")) return SourceNode::AuxIn;
  if (regexMatch(path, "/dev[0-9]+/cnts/[0-9]+/sample")) return SourceNode::Counter;
  if (regexMatch(path, "/dev[0-9]+/triggers/streams/[0-9]+/sample")) return SourceNode::TriggerStream;
  return SourceNode::None;
}

// rfind starting at position 0 can only match at the very start of the text, so this is a prefix
// test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct NamedNumber {
  const char* name;
  std::size_t number;
};

// The array size is deduced, so the constexpr tables are passed directly. Rows are compared by
// exact string equality, so the name must already be lower case. number is written only when a row
// matches.
template <std::size_t N>
bool lookUp(const NamedNumber (&table)[N], const std::string& name, std::size_t& number) {
  for (const auto& row : table) {
    if (name == row.name) {
      number = row.number;
      return true;
    }
  }
  return false;
}

// Demodulator and impedance samples share one table: each field has a name of each kind.
constexpr NamedNumber kSampleFields[] = {
    {"x", 0},      {"realz", 0},  {"y", 1},      {"imagz", 1},  {"r", 2},        {"absz", 2},
    {"theta", 3},  {"angle", 3},  {"phasez", 3}, {"phase", 5},  {"auxin0", 6},   {"param0", 6},
    {"auxin1", 7}, {"param1", 7}, {"dio", 8},
};
// Aux-input samples expose only the two aux-input fields, under the same numbers the shared sample
// table gives them.
constexpr NamedNumber kAuxInFields[] = {{"auxin0", 6}, {"auxin1", 7}};
constexpr std::size_t kCounterValueIndex = 9;

constexpr NamedNumber kDemodLines[] = {
    {"trigin3", 1},           {"trigdio0", 1},          {"trigin4", 2},         {"trigdio1", 2},
    {"trigin1", 4},           {"trigin2", 8},           {"trigout3", 16},       {"trigout4", 32},
    {"trigout1", 64},         {"trigout2", 128},        {"trigdemod4phase", 256}, {"trigdemod1phase", 256},
    {"trigdemod8phase", 512}, {"trigdemod2phase", 512}, {"trigawgtrig1", 1024}, {"trigawgtrig2", 2048},
    {"trigawgtrig3", 4096},   {"trigawgtrig4", 8192},   {"trigawgmarker1", 16384}, {"trigawgmarker2", 32768},
    {"trigawgmarker3", 65536}, {"trigawgmarker4", 131072},
};
// Counter and stream sources give some line names different masks than demodulator sources, so a
// mask is only meaningful together with the node kind it was looked up for.
constexpr NamedNumber kCounterLines[] = {
    {"trigin3", 1},        {"trigin4", 2},        {"trigin1", 4},        {"trigin2", 8},
    {"trigawgtrig1", 1024}, {"trigawgtrig2", 2048}, {"trigawgtrig3", 4096}, {"trigawgtrig4", 8192},
    {"triginhd1", 1},      {"triginhd2", 2},      {"triginhd3", 4},      {"triginhd4", 8},
    {"triginhd5", 16},     {"triginhd6", 32},     {"triginhd7", 64},     {"triginhd8", 128},
};
constexpr NamedNumber kStreamLines[] = {
    {"trigin1", 1},      {"trigin2", 2},      {"trigin3", 4},      {"trigin4", 8},
    {"trigin5", 16},     {"trigin6", 32},     {"trigin7", 64},     {"trigin8", 128},
    {"trigawgtrig1", 1}, {"trigawgtrig2", 2}, {"trigawgtrig3", 4}, {"trigawgtrig4", 8},
    {"trigmiss1", 1},    {"trigmiss2", 2},    {"trigmiss3", 4},    {"trigmiss4", 8},
    {"trigmiss5", 16},   {"trigmiss6", 32},   {"trigmiss7", 64},   {"trigmiss8", 128},
};

// Demodulator and impedance names first go through the shared table. After that, any name starting
// with "freq" selects field 4, and any name starting with "trig" selects the trigger-line index;
// the actual line is resolved later by hwTriggerIndexFromNode.
bool signalIndexOf(SourceNode node, const std::string& name, std::size_t& index) {
  switch (node) {
    case SourceNode::Demod:
    case SourceNode::Impedance:
      if (lookUp(kSampleFields, name, index)) return true;
      if (startsWith(name, "freq")) {
        index = 4;
        return true;
      }
      if (startsWith(name, "trig")) {
        index = kHwTriggerSignalIndex;
        return true;
      }
      return false;
    case SourceNode::AuxIn:
      return lookUp(kAuxInFields, name, index);
    case SourceNode::Counter:
      if (name == "value") {
        index = kCounterValueIndex;
        return true;
      }
      if (startsWith(name, "trig")) {
        index = kHwTriggerSignalIndex;
        return true;
      }
      return false;
    case SourceNode::TriggerStream:
      // On a trigger-stream node, every signal name selects the trigger-line index.
      index = kHwTriggerSignalIndex;
      return true;
    case SourceNode::None:
      break;
  }
  return false;
}

// Only demodulator, counter and trigger-stream nodes have line tables. Impedance and aux-input
// sources therefore give no mask, and hwTriggerIndexFromNode throws for them.
bool lineMaskOf(SourceNode node, const std::string& name, std::size_t& mask) {
  switch (node) {
    case SourceNode::Demod: return lookUp(kDemodLines, name, mask);
    case SourceNode::Counter: return lookUp(kCounterLines, name, mask);
    case SourceNode::TriggerStream: return lookUp(kStreamLines, name, mask);
    default: return false;
  }
}

}  // namespace

// Example: path "/DEV12/DEMODS/0/SAMPLE" with signal "R" becomes a demodulator path and the name
// "r", which gives field 2.
std::size_t signalIndexFromNode(const PathSignalPair& source) {
  std::size_t index = 0;
  if (!signalIndexOf(sourceNodeOf(lowerCasePath(source.path)), asciiLowerCase(source.signal), index)) {
    throwApiException(QMAPIException("Illegal source path/signal for trigger: " + source.fullName() + "."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  return index;
}

// Example: a counter source with signal "TrigIn2" becomes "trigin2", which gives mask 8.
std::size_t hwTriggerIndexFromNode(const PathSignalPair& source) {
  std::size_t mask = 0;
  if (!lineMaskOf(sourceNodeOf(lowerCasePath(source.path)), asciiLowerCase(source.signal), mask)) {
    throwApiException(QMAPIException("Illegal source path/signal for HW trigger: " + source.fullName() + "."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  return mask;
}

}  // namespace quelmar
