/*
 * Helpers for the data acquisition engine. They create or look up a segment's record for a path,
 * register one spectrum request per signal name, and read a demodulator index out of a path. They
 * also sort a demodulator setting path into rate, order or time constant by regex matches that
 * ignore case and must cover the whole path.
 */
#include "DataAcquisitionEngine.h"

#include "DataAcquisitionSignal.h"
#include "ModuleHelpers.h"
#include "PathLevels.h"

#include <boost/regex.hpp>

namespace quelmar {
namespace impl {

namespace {

// Each pattern is built once, on the first call, and then reused. Because regex_match must cover
// the whole path, any text after the leaf name makes the path fail to match.
const boost::regex& demodRateRegex() {
  static const boost::regex pattern("/(dev[0-9]+)/demods/([0-9]+)/rate", boost::regex::icase);
  return pattern;
}
const boost::regex& demodOrderRegex() {
  static const boost::regex pattern("/(dev[0-9]+)/demods/([0-9]+)/order", boost::regex::icase);
  return pattern;
}
const boost::regex& demodTimeConstantRegex() {
  static const boost::regex pattern("/(dev[0-9]+)/demods/([0-9]+)/timeconstant", boost::regex::icase);
  return pattern;
}

}  // namespace

NodeTrigMetaData& getNodeTrigMetaData(TriggerMetaData& segment, const std::string& path, std::size_t rows,
                                      std::size_t cols) {
  // operator[] inserts an empty pointer for a path not seen before, and only then is a record
  // made, so rows and cols matter only on the first call for a path.
  NodeTrigMetaData::Ptr_t& record = segment.nodes[path];
  if (!record) record = std::make_shared<NodeTrigMetaData>(rows, cols);
  return *record;
}

void addFFTResult(NodeTrigMetaData& record, const std::string& signalName, uint64_t sampleTicks, uint64_t sourceRow,
                  uint64_t imagSourceRow, int32_t signalKind, double timeBase, double timeConstant,
                  double centerFrequency, int32_t window, uint64_t filterOrder) {
  // The first request for a signal name wins; later calls with other settings leave it as it is.
  if (record.fftResults.count(signalName) != 0) return;
  FFTResult& result = record.fftResults[signalName];
  result.timeBase = timeBase;
  result.sampleTicks = sampleTicks;
  result.sourceRow = sourceRow;
  result.imagSourceRow = imagSourceRow;
  result.signalKind = signalKind;
  result.window = window;
  result.timeConstant = timeConstant;
  result.filterOrder = filterOrder;
  result.centerFrequency = centerFrequency;
}

std::pair<bool, uint64_t> demodIndexFromPath(const std::string& path) {
  const std::string text = demodIndexTextFromPath(path);
  uint64_t index = 0;
  // Empty text, or text that does not convert to an unsigned 64-bit value, gives (false, 0).
  if (text.empty() || !tryLexicalCastToULong(text, index)) return {false, 0};
  return {true, index};
}

DemodSettingPath classifyDemodSettingPath(const std::string& path) {
  DemodSettingPath result;
  boost::smatch match;
  if (boost::regex_match(path, match, demodRateRegex())) {
    result.node = DemodSettingNode::Rate;
  } else if (boost::regex_match(path, match, demodOrderRegex())) {
    result.node = DemodSettingNode::Order;
  } else if (boost::regex_match(path, match, demodTimeConstantRegex())) {
    result.node = DemodSettingNode::TimeConstant;
  } else {
    // With no match the result keeps node None and an empty device and index text.
    return result;
  }
  result.device = lowerCasePath(match[1].str());
  result.indexText = match[2].str();
  return result;
}

}  // namespace impl
}  // namespace quelmar
