/*
 * Turns one subscribed path/signal pair into an immutable DataAcquisitionModuleSigInfo for the
 * data acquisition module. parseSignal first classifies the node by matching its whole path
 * against fixed patterns. It then looks the signal name up in that node kind's table, which yields
 * a sample field index and a SignalKind, and parses the dotted operations in a fixed order. Each
 * accepted record appends its indices, without duplicates, to the node entry's list, and a
 * signal's value row is the position of its index in that list. The remaining functions are path
 * tests that other module code uses.
 */
#include "DataAcquisitionSignal.h"

#include "PathSignalPair.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

namespace quelmar {
namespace impl {

// Named, since the module's sources are compiled in batches that share one scope.
namespace sigexpr {
namespace {

// Perl syntax, case-insensitive. The classifying tests use regex_match, so a pattern must cover
// the entire path and not just a part of it.
boost::regex pathRegex(const char* expression) {
  return boost::regex(expression, boost::regex::perl | boost::regex::icase);
}

const boost::regex demodSampleRegex = pathRegex("/dev[0-9]+/demods/[0-9]+/sample");
const boost::regex auxinSampleRegex = pathRegex("/dev[0-9]+/auxins/[0-9]+/sample");
const boost::regex impedanceSampleRegex = pathRegex("/dev[0-9]+/imps/[0-9]+/sample");
const boost::regex counterSampleRegex = pathRegex("/dev[0-9]+/cnts/[0-9]+/sample");
const boost::regex triggerStreamSampleRegex = pathRegex("/dev[0-9]+/triggers/streams/[0-9]+/sample");
const boost::regex pidStreamRegex = pathRegex("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)");
const boost::regex boxcarSampleRegex = pathRegex("/dev[0-9]+/boxcars/[0-9]+/sample");
// Used with regex_search and anchored only by $, so the match need not start at the start of the
// path. Group 2 holds the index digits: "/dev8/demods/3/sample" gives "3".
const boost::regex demodIndexRegex = pathRegex("(\\/dev[0-9]+\\/demods\\/([0-9]+)\\/)sample$");

using SignalTable = std::map<std::string, uint64_t>;

// The trigger bits of demodulator and impedance samples; both kinds share the word.
const SignalTable& sampleTriggerSignals() {
  // Shared by demodulator and impedance nodes through withSampleTriggers. Different names may
  // select the same field: "trigin3" and "trigdio0" both give 100.
  static const SignalTable table = {
      {"trigin3", 100},          {"trigin4", 101},          {"trigin1", 102},         {"trigin2", 103},
      {"trigdio0", 100},         {"trigdio1", 101},         {"trigout3", 104},        {"trigout4", 105},
      {"trigout1", 106},         {"trigout2", 107},         {"trigdemod1phase", 108}, {"trigdemod4phase", 108},
      {"trigdemod2phase", 109},  {"trigdemod8phase", 109},  {"trigawgtrig1", 110},    {"trigawgtrig2", 111},
      {"trigawgtrig3", 112},     {"trigawgtrig4", 113},     {"trigawgmarker1", 114},  {"trigawgmarker2", 115},
      {"trigawgmarker3", 116},   {"trigawgmarker4", 117},   {"trigawgseq", 118}};
  return table;
}

// map::insert keeps keys that are already present, so on a name clash the kind's own entry wins
// over the trigger entry.
SignalTable withSampleTriggers(SignalTable fields) {
  fields.insert(sampleTriggerSignals().begin(), sampleTriggerSignals().end());
  return fields;
}

// "theta" and "df" read the same field 3 and differ only in the kind that kindOfSignal gives them.
// "xiy" starts at 0, and lookUpSignal adds imaginary index 1.
const SignalTable& demodSignals() {
  static const SignalTable table = withSampleTriggers({{"x", 0},
                                                       {"y", 1},
                                                       {"r", 2},
                                                       {"theta", 3},
                                                       {"df", 3},
                                                       {"frequency", 4},
                                                       {"phase", 5},
                                                       {"auxin0", 6},
                                                       {"auxin1", 7},
                                                       {"dio", 8},
                                                       {"trigger", 9},
                                                       {"xiy", 0}});
  return table;
}

// "z" reads field 0, with lookUpSignal adding imaginary index 1, so "z" takes the same pair as
// "realz" and "imagz".
const SignalTable& impedanceSignals() {
  static const SignalTable table = withSampleTriggers({{"realz", 0},
                                                       {"imagz", 1},
                                                       {"absz", 2},
                                                       {"phasez", 3},
                                                       {"frequency", 4},
                                                       {"param0", 6},
                                                       {"param1", 7},
                                                       {"drive", 10},
                                                       {"bias", 11},
                                                       {"z", 0}});
  return table;
}

// Counters do not take the shared sample trigger table and list their own trigger names instead.
const SignalTable& counterSignals() {
  static const SignalTable table = {
      {"value", 0},          {"trigin3", 100},      {"trigin4", 101},      {"trigin1", 102},
      {"trigin2", 103},      {"triginhd1", 100},    {"triginhd2", 101},    {"triginhd3", 102},
      {"triginhd4", 103},    {"triginhd5", 104},    {"triginhd6", 105},    {"triginhd7", 106},
      {"triginhd8", 107},    {"trigawgtrig1", 110}, {"trigawgtrig2", 111}, {"trigawgtrig3", 112},
      {"trigawgtrig4", 113}, {"trigawgseq", 118}};
  return table;
}

const SignalTable& triggerStreamSignals() {
  static const SignalTable table = {
      {"trigin1", 100},      {"trigin2", 101},      {"trigin3", 102},      {"trigin4", 103},
      {"trigin5", 104},      {"trigin6", 105},      {"trigin7", 106},      {"trigin8", 107},
      {"trigawgtrig1", 110}, {"trigawgtrig2", 111}, {"trigawgtrig3", 112}, {"trigawgtrig4", 113},
      {"trigmiss1", 120},    {"trigmiss2", 121},    {"trigmiss3", 122},    {"trigmiss4", 123},
      {"trigmiss5", 124},    {"trigmiss6", 125},    {"trigmiss7", 126},    {"trigmiss8", 127}};
  return table;
}

const SignalTable& auxinSignals() {
  static const SignalTable table = {{"auxin0", 0}, {"auxin1", 1}};
  return table;
}

// What the node kind makes of a signal name, before the operations.
struct SignalField {
  uint64_t signalIndex = 0;
  uint64_t imagSignalIndex = 0;
  SignalKind kind = SIGKIND_PLAIN;
};

// Each kind's table, the kind's word in the refusal text and its special names.
struct NodeClassRules {
  const SignalTable* table;
  const char* kindWord;
  const char* nodeLevelRefusal;  // nullptr: an empty name is looked up (and refused) like any other
};

// Other gets a null table, which lookUpSignal treats as accepting any name.
NodeClassRules rulesFor(SampleNodeClass nodeClass) {
  switch (nodeClass) {
    case SampleNodeClass::Demod:
      return {&demodSignals(), "demod", nullptr};
    case SampleNodeClass::Impedance:
      return {&impedanceSignals(), "impedance", "Node level subscription is not supported for impedance. Ignored."};
    case SampleNodeClass::AuxIn:
      return {&auxinSignals(), "auxin", "Node level subscription is not supported for auxins. Ignored."};
    case SampleNodeClass::Counter:
      return {&counterSignals(), "counter", nullptr};
    case SampleNodeClass::TriggerStream:
      return {&triggerStreamSignals(), "trigger", nullptr};
    case SampleNodeClass::Other:
      break;
  }
  return {nullptr, "", nullptr};
}

// The kind depends only on the class and the exact name. A name listed here must also appear in
// the class's table, or lookUpSignal refuses it before the kind is used.
SignalKind kindOfSignal(SampleNodeClass nodeClass, const std::string& name) {
  if (nodeClass == SampleNodeClass::Demod) {
    if (name == "theta") return SIGKIND_PHASE;
    if (name == "df") return SIGKIND_FREQDEV;
    if (name == "xiy") return SIGKIND_COMPLEX;
  } else if (nodeClass == SampleNodeClass::Impedance) {
    if (name == "phasez") return SIGKIND_PHASE;
    if (name == "z") return SIGKIND_COMPLEX;
  }
  return SIGKIND_PLAIN;
}

// False (after logging why) when the node kind has no such signal.
bool lookUpSignal(SampleNodeClass nodeClass, const std::string& name, SignalField& field) {
  const NodeClassRules rules = rulesFor(nodeClass);
  // The field keeps its defaults: index 0, SIGKIND_PLAIN, imaginary index 0.
  if (rules.table == nullptr) return true;  // unclassified nodes take any name at index 0
  // For demodulators, counters and trigger streams an empty name falls through to the table
  // lookup. No table holds "", so it is refused as an unknown signal.
  if (name.empty() && rules.nodeLevelRefusal != nullptr) {
    QM_LOG(logging::error) << rules.nodeLevelRefusal;
    return false;
  }
  const auto found = rules.table->find(name);
  if (found == rules.table->end()) {
    QM_LOG(logging::error) << "Unknown or not supported " << rules.kindWord << " signal '" << name << "'. Ignored.";
    return false;
  }
  field.signalIndex = found->second;
  field.kind = kindOfSignal(nodeClass, name);
  // Both complex names read their real part from field 0, so a complex signal always needs rows
  // for indices 0 and 1.
  if (field.kind == SIGKIND_COMPLEX) field.imagSignalIndex = 1;
  return true;
}

struct Operations {
  bool fft = false;
  bool avg = false;
  bool pwr = false;
  bool std = false;
  ComplexSelector complexSelector = SEL_NONE;
};

// Consumes the operations in the grammar's fixed order; false (after logging why) for
// anything else. Only the demodulator's complex signal has a filter output.
bool parseOperations(std::deque<std::string> operations, bool filterable, Operations& result) {
  // "fft" must be followed by a selector. If nothing follows, the selector becomes 0 (SEL_NONE)
  // and the signal is refused before the second pop_front, which would otherwise pop from an empty
  // deque.
  if (!operations.empty() && operations.front() == "fft") {
    operations.pop_front();
    const int32_t selector = operations.empty() ? 0 : complexSelectorFromString(operations.front());
    if (selector == SEL_NONE) {
      QM_LOG(logging::error) << "The signal selector 'fft' must be followed by a complex selector, one of 'real', "
                                "'imag', 'abs', or 'phase'. Signal ignored.";
      return false;
    }
    operations.pop_front();
    result.fft = true;
    result.complexSelector = static_cast<ComplexSelector>(selector);
  }
  // Without a preceding fft the selector is still SEL_NONE, so "filter" is refused. For example
  // "xiy.fft.abs.filter" is accepted, while "x.fft.abs.filter" and "xiy.fft.phase.filter" are
  // refused.
  if (!operations.empty() && operations.front() == "filter") {
    const ComplexSelector selector = result.complexSelector;
    if (!filterable || (selector != SEL_REAL && selector != SEL_IMAG && selector != SEL_ABS)) {
      QM_LOG(logging::error) << "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' "
                                "complex selector of demodulator FFT(X+iY). Signal ignored.";
      return false;
    }
    operations.pop_front();
    result.complexSelector = SEL_FILTER;
  }
  // Each step consumes at most one token, in grammar order. "avg.pwr" therefore leaves "pwr"
  // unconsumed and is refused further down.
  if (!operations.empty() && operations.front() == "pwr") {
    operations.pop_front();
    result.pwr = true;
  }
  // Only one of avg and std can be consumed, so the pair "avg.std" leaves "std" over and is
  // refused.
  if (!operations.empty() && (operations.front() == "avg" || operations.front() == "std")) {
    (operations.front() == "avg" ? result.avg : result.std) = true;
    operations.pop_front();
  }
  // Because this check runs after pwr/avg/std have been consumed, "xiy.fft.abs.filter.avg" gets
  // this error rather than the leftover warning.
  if (result.complexSelector == SEL_FILTER && (result.pwr || result.avg || result.std)) {
    QM_LOG(logging::error) << "No further operations can be applied to the filter output. Signal ignored.";
    return false;
  }
  // Leftover tokens are anything out of order or repeated: "pwr.pwr" leaves one "pwr", which is
  // joined back with "." for the log.
  if (!operations.empty()) {
    QM_LOG(logging::warning) << "Unsupported signal extensions '" << boost::algorithm::join(operations, ".")
                             << "'. Signal ignored.";
    return false;
  }
  return true;
}

// The framework's index list holds pointers; an index below 2^32 fits every pointer width.
void* indexItem(uint64_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)); }

// Deduplication keeps one row per field. If "x" and then "xiy" are subscribed, the list becomes
// indices 0 and 1, and both signals read their real part from row 0.
void addIndexItem(std::vector<void*>& items, uint64_t index) {
  void* const item = indexItem(index);
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
}

// Same rule as addIndexItem, for the plain index list; the order of first appearance is kept.
void addIndex(std::vector<uint64_t>& indices, uint64_t index) {
  if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
}

}  // namespace
}  // namespace sigexpr

// Performs no checks; parseSignal and makeModuleSigInfo decide the combinations of flags.
DataAcquisitionModuleSigInfo::DataAcquisitionModuleSigInfo(std::string signalName, bool fft, bool avg, bool pwr,
                                                           bool std, uint64_t signalIndex, uint64_t imagSignalIndex,
                                                           SignalKind signalKind, ComplexSelector complexSelector)
    : signalName(std::move(signalName)),
      fft(fft),
      avg(avg),
      pwr(pwr),
      std(std),
      signalIndex(signalIndex),
      imagSignalIndex(imagSignalIndex),
      signalKind(signalKind),
      complexSelector(complexSelector) {}

// dynamic_cast gives nullptr for an empty pointer and for a record of another type, so both cases
// throw.
const DataAcquisitionModuleSigInfo& DataAcquisitionModuleSigInfo::get(const std::shared_ptr<ModuleSigInfo>& info) {
  const auto* record = dynamic_cast<const DataAcquisitionModuleSigInfo*>(info.get());
  if (record == nullptr) QM_THROW(QMException("Signal info missing - check subscription."));
  return *record;
}

void DataAcquisitionModuleSigInfo::addSignalIndices(std::vector<uint64_t>& indices) const {
  sigexpr::addIndex(indices, signalIndex);
  // The imaginary index is appended after the real one, so for "xiy" alone the list is [0, 1].
  if (signalKind == SIGKIND_COMPLEX) sigexpr::addIndex(indices, imagSignalIndex);
}

void DataAcquisitionModuleSigInfo::addTo(std::vector<void*>& sigInfos) {
  sigexpr::addIndexItem(sigInfos, signalIndex);
  if (signalKind == SIGKIND_COMPLEX) sigexpr::addIndexItem(sigInfos, imagSignalIndex);
}

// Reverses indexItem item by item and keeps the order, so position i in the result is value row i.
std::vector<uint64_t> signalIndicesOf(const std::vector<void*>& sigInfos) {
  std::vector<uint64_t> indices;
  indices.reserve(sigInfos.size());
  for (void* item : sigInfos) indices.push_back(static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(item)));
  return indices;
}

// Only the demodulator's "xiy" may be filtered. The || short-circuits, so when the name is refused
// the operations are not parsed and only one error is logged.
SubscribeSignalResult parseSignal(const PathSignalPair& pair) {
  const std::string name = pair.signal;
  const SampleNodeClass nodeClass = classifySampleNode(pair.path);
  sigexpr::SignalField field;
  sigexpr::Operations operations;
  if (!sigexpr::lookUpSignal(nodeClass, name, field) ||
      !sigexpr::parseOperations(pair.operations, nodeClass == SampleNodeClass::Demod && name == "xiy", operations)) {
    return {false, nullptr};
  }
  return {true, std::make_shared<DataAcquisitionModuleSigInfo>(
                    name, operations.fft, operations.avg, operations.pwr, operations.std, field.signalIndex,
                    field.imagSignalIndex, field.kind, operations.complexSelector)};
}

// Index 0, plain kind and no operations. A module-made signal therefore reads whatever row index 0
// has in the node's list.
std::shared_ptr<DataAcquisitionModuleSigInfo> makeModuleSigInfo(const std::string& signalName) {
  return std::make_shared<DataAcquisitionModuleSigInfo>(signalName, false, false, false, false, 0, 0, SIGKIND_PLAIN,
                                                        SEL_NONE);
}

// Exact, case-sensitive lookup: "abs" gives 3, but "Abs" gives 0 (SEL_NONE).
int32_t complexSelectorFromString(const std::string& text) {
  static const std::map<std::string, int32_t> selectors = {
      {"real", SEL_REAL}, {"imag", SEL_IMAG}, {"abs", SEL_ABS}, {"phase", SEL_PHASE}};
  const auto found = selectors.find(text);
  return found == selectors.end() ? SEL_NONE : found->second;
}

// The first matching pattern in this array decides the class. A path that matches none of them is
// Other.
SampleNodeClass classifySampleNode(const std::string& path) {
  static const std::pair<const boost::regex*, SampleNodeClass> classes[] = {
      {&sigexpr::demodSampleRegex, SampleNodeClass::Demod},
      {&sigexpr::impedanceSampleRegex, SampleNodeClass::Impedance},
      {&sigexpr::auxinSampleRegex, SampleNodeClass::AuxIn},
      {&sigexpr::counterSampleRegex, SampleNodeClass::Counter},
      {&sigexpr::triggerStreamSampleRegex, SampleNodeClass::TriggerStream}};
  // regex_match requires the whole path to match, so "/dev8/demods/0/sample/x" is Other.
  for (const auto& entry : classes) {
    if (boost::regex_match(path, *entry.first)) return entry.second;
  }
  return SampleNodeClass::Other;
}

bool isPidStreamPath(const std::string& path) { return boost::regex_match(path, sigexpr::pidStreamRegex); }

bool isBoxcarSamplePath(const std::string& path) { return boost::regex_match(path, sigexpr::boxcarSampleRegex); }

std::string demodIndexTextFromPath(const std::string& path) {
  boost::smatch match;
  // A path without the demodulator pattern yields "", which cannot be confused with an index
  // because every match has at least one digit.
  if (!boost::regex_search(path, match, sigexpr::demodIndexRegex)) return "";
  return match[2].str();
}

}  // namespace impl
}  // namespace quelmar
