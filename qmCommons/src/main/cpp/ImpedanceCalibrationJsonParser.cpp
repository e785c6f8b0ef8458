// The reader of calibration documents (.cal files and what the device hands out). Keys
// are matched without case; a value that is not a pair where one is expected is logged
// and read as not measured, so one bad entry does not lose a whole compensation.
#include "ImpedanceCalibration.h"

#include "ByteInput.h"
#include "ImpedanceCalibrationText.h"
#include "QMException.h"
#include "QMLog.h"
#include "XmlText.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <limits>
#include <iterator>
#include <string>
#include <type_traits>

namespace quelmar {
namespace calib_jsonparser {
namespace {

using boost::property_tree::ptree;
using calib::equalsNoCase;

// The reader descends once per nesting level; a document nests six levels deep, so a
// hostile file nesting far deeper is refused before it can exhaust the stack.
constexpr std::size_t kMaxJsonNesting = 64;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Throws json_parser_error, naming source, when json nests deeper than kMaxJsonNesting
// or holds more than kMaxCalibrationDocumentValues values. Every value of a document is
// the first of its container or follows a comma, so openings and commas outside texts
// count them from above without parsing.
void checkShape(const std::vector<uint8_t>& json, const std::string& source) {
  std::size_t depth = 0;
  std::size_t line = 1;
  uint64_t values = 1;
  bool inString = false;
  bool escaped = false;
  for (uint8_t c : json) {
    if (c == '\n') ++line;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++values;
      if (++depth > kMaxJsonNesting) {
        throw boost::property_tree::json_parser::json_parser_error(
            "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels", source, line);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      ++values;
    }
    if (values > kMaxCalibrationDocumentValues) {
      throw boost::property_tree::json_parser::json_parser_error(
          "more than " + std::to_string(kMaxCalibrationDocumentValues) +
              " values, the limit for calibration documents",
          source, line);
    }
  }
}

// The reader keeps null as its text; it stands for a number that was not finite.
template <class T>
T number(const ptree& node) {
  if constexpr (std::is_floating_point<T>::value) {
    if (node.empty() && node.data() == "null") return std::numeric_limits<T>::quiet_NaN();
  }
  return node.get_value<T>();
}

std::string text(const ptree& node) {
  std::string value = node.data();
  escapeXml(value);
  return value;
}

// An array has members without keys; an object's members always have one.
bool isArray(const ptree& node) {
  for (const auto& child : node) {
    if (!child.first.empty()) return false;
  }
  return true;
}

CalibPair pair(const ptree& node, const char* message) {
  if (node.size() == 2 && isArray(node)) {
    auto it = node.begin();
    const double first = number<double>(it->second);
    const double second = number<double>((++it)->second);
    return {first, second};
  }
  QM_LOG(logging::error) << message;
  return {kNaN, kNaN};
}

void appendPairs(const ptree& node, CalibComplexList& list, const char* message) {
  for (const auto& element : node) {
    const CalibPair value = pair(element.second, message);
    list.emplace_back(value.first, value.second);
  }
}

template <class T>
void appendNumbers(const ptree& node, std::vector<T>& list) {
  for (const auto& element : node) list.push_back(number<T>(element.second));
}

// A single number stands for a one-element list; [] reads as no member at all.
void appendRanges(const ptree& node, std::vector<float>& list) {
  if (!node.empty()) {
    appendNumbers(node, list);
  } else if (!node.data().empty()) {
    list.push_back(number<float>(node));
  }
}

ImpedanceCalibMode_enum modeFromText(const std::string& value) {
  for (std::size_t i = 0; i < calib::kModeTextCount; ++i) {
    if (equalsNoCase(value, calib::kModeTexts[i].text)) return calib::kModeTexts[i].mode;
  }
  return NONE;
}

int64_t inputFromText(const std::string& value, bool current) {
  for (std::size_t i = 0; i < calib::kInputTextCount; ++i) {
    const calib::InputText& input = calib::kInputTexts[i];
    if (equalsNoCase(value, current ? input.currentText : input.voltageText)) return input.number;
  }
  if (current) QM_THROW(QMException("Invalid input type for current input."));
  QM_THROW(QMException("Invalid input type for voltage input."));
}

CalibTracesHeader readHeader(const ptree& node, const std::string& targetDevice) {
  CalibTracesHeader h;
  const char* pairMessage = "Illegal data pair in JSON.";
  const std::pair<const char*, std::string*> texts[] = {
      {"TIME", &h.time}, {"COMMENT", &h.comment}, {"PREAMP", &h.preamp}, {"LASTINTERNALCALIB", &h.lastInternalCalib}};
  for (const auto& member : node) {
    const std::string& key = member.first;
    const ptree& value = member.second;
    if (equalsNoCase(key, "MODE")) {
      h.mode = modeFromText(text(value));
    } else if (equalsNoCase(key, "VERSION")) {
      h.version = number<uint32_t>(value);
    } else if (equalsNoCase(key, "DEVICE")) {
      h.device = text(value);
      QM_LOG(logging::status) << "Found device: " << h.device;
      // An internal calibration describes one instrument's own hardware.
      if (h.mode == INTERNAL && !equalsNoCase(h.device, targetDevice.c_str())) {
        QM_THROW(QMException("Internal calibration cannot be transferred between devices."));
      }
    } else if (equalsNoCase(key, "START")) {
      h.start = number<double>(value);
    } else if (equalsNoCase(key, "STOP")) {
      h.stop = number<double>(value);
    } else if (equalsNoCase(key, "POINTS")) {
      h.points = number<int64_t>(value);
    } else if (equalsNoCase(key, "COMPDELAY")) {
      appendNumbers(value, h.compDelay);
    } else if (equalsNoCase(key, "FREQLIMIT4T")) {
      appendPairs(value, h.freqLimit4T, pairMessage);
    } else if (equalsNoCase(key, "FREQLIMIT2T")) {
      appendPairs(value, h.freqLimit2T, pairMessage);
    } else if (equalsNoCase(key, "CURRENTINPUT")) {
      h.currentInput = inputFromText(text(value), true);
    } else if (equalsNoCase(key, "VOLTAGEINPUT")) {
      h.voltageInput = inputFromText(text(value), false);
    } else {
      for (const auto& entry : texts) {
        if (equalsNoCase(key, entry.first)) *entry.second = text(value);
      }
    }
  }
  return h;
}

void readCondition(const ptree& node, CalibTrace& t) {
  const char* pairMessage = "Illegal data pair in JSON.";
  const std::pair<const char*, uint32_t*> integers[] = {{"FLAGS", &t.flags},
                                                        {"VOLTAGECHANNEL", &t.voltageChannel},
                                                        {"CURRENTCHANNEL", &t.currentChannel},
                                                        {"OUTPUTCHANNEL", &t.outputChannel}};
  const std::pair<const char*, CalibPair*> pairs[] = {{"SHORTRL", &t.shortRL},     {"OPENRC", &t.openRC},
                                                      {"LOADRC", &t.loadRC},       {"SHORT2TRL", &t.short2TRL},
                                                      {"OPEN2TRC", &t.open2TRC}, {"LOAD2TRC", &t.load2TRC}};
  // Bit i: the two-terminal pair i (short, open, load) was given.
  unsigned twoTerminalSeen = 0;
  for (const auto& member : node) {
    const std::string& key = member.first;
    const ptree& value = member.second;
    if (equalsNoCase(key, "VOLTAGERANGES")) {
      appendRanges(value, t.voltageRanges);
    } else if (equalsNoCase(key, "CURRENTRANGES")) {
      appendRanges(value, t.currentRanges);
    } else if (equalsNoCase(key, "EXTVOLTAGEGAIN")) {
      t.extVoltageGain = number<float>(value);
    } else if (equalsNoCase(key, "EXTCURRENTGAIN")) {
      t.extCurrentGain = number<float>(value);
    } else if (equalsNoCase(key, "VOLTAGEOFFSET")) {
      t.voltageOffset = number<double>(value);
    } else if (equalsNoCase(key, "CURRENTOFFSET")) {
      t.currentOffset = number<double>(value);
    } else {
      for (const auto& entry : integers) {
        if (equalsNoCase(key, entry.first)) *entry.second = number<uint32_t>(value);
      }
      for (std::size_t i = 0; i < std::size(pairs); ++i) {
        if (!equalsNoCase(key, pairs[i].first)) continue;
        *pairs[i].second = pair(value, pairMessage);
        if (i >= 3) twoTerminalSeen |= 1u << (i - 3);
      }
    }
  }
  // Older documents know only the four-terminal standards; the same ones serve both.
  if (twoTerminalSeen != 7u) {
    t.short2TRL = t.shortRL;
    t.open2TRC = t.openRC;
    t.load2TRC = t.loadRC;
  }
}

void readTraceData(const ptree& node, CalibTrace& t) {
  const char* valueMessage = "Illegal impedance value in JSON.";
  // Both name sets are accepted whatever the mode: the LLL names keep the places of
  // short, open and load.
  const std::pair<const char*, CalibComplexList*> lists[] = {
      {"SHORT", &t.shortTrace},       {"LOAD0", &t.shortTrace},         {"OPEN", &t.openTrace},
      {"LOAD1", &t.openTrace},        {"LOAD", &t.loadTrace},           {"LOAD2", &t.loadTrace},
      {"COMMONMODE", &t.commonModeTrace}, {"SHORT2PT", &t.short2PTTrace}, {"LOAD2PT", &t.load2PTTrace}};
  for (const auto& member : node) {
    if (equalsNoCase(member.first, "FREQUENCY")) {
      appendNumbers(member.second, t.frequency);
      continue;
    }
    for (const auto& entry : lists) {
      if (equalsNoCase(member.first, entry.first)) appendPairs(member.second, *entry.second, valueMessage);
    }
  }
}

// Lists that do not match the frequency grid are dropped as not measured, so every
// accepted trace can be read at each of its frequencies.
bool acceptTrace(CalibTrace& t) {
  if (t.frequency.empty()) return false;
  CalibComplexList* lists[] = {&t.shortTrace,    &t.openTrace,     &t.loadTrace,
                               &t.short2PTTrace, &t.load2PTTrace, &t.commonModeTrace};
  for (CalibComplexList* list : lists) {
    if (list->size() != t.frequency.size()) list->assign(t.frequency.size(), {kNaN, kNaN});
  }
  if (t.voltageRanges.empty() || t.currentRanges.empty()) {
    QM_LOG(logging::status) << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

void prepareInterpolators(CalibTrace& t) {
  t.shortInterpolator.computeCoefficients(t.frequency, t.shortTrace);
  t.openInterpolator.computeCoefficients(t.frequency, t.openTrace);
  t.loadInterpolator.computeCoefficients(t.frequency, t.loadTrace);
  t.short2PTInterpolator.computeCoefficients(t.frequency, t.short2PTTrace);
  t.load2PTInterpolator.computeCoefficients(t.frequency, t.load2PTTrace);
}

}  // namespace
}  // namespace calib_jsonparser

void CalibTraces::parseCalibTraceJSON(const std::vector<uint8_t>& json, const std::string& device,
                                      const std::string& source) {
  if (json.empty()) return;
  if (json.size() > kMaxCalibrationDocumentBytes) {
    throw boost::property_tree::json_parser::json_parser_error(
        std::to_string(json.size()) + " bytes, above the limit of " + std::to_string(kMaxCalibrationDocumentBytes) +
            " bytes for calibration documents",
        source, 0);
  }
  calib_jsonparser::checkShape(json, source);
  // Read into a tree of its own first: malformed text must leave the record as it was.
  calib_jsonparser::ptree document;
  {
    // Read in place: a string stream would copy the document twice.
    ByteInputStream stream(json.data(), json.size());
    try {
      boost::property_tree::read_json(stream, document);
    } catch (const boost::property_tree::json_parser::json_parser_error& e) {
      // Read from memory, the reader knows no file name; the user must learn which file
      // is damaged, not only the line.
      if (source.empty()) throw;
      throw boost::property_tree::json_parser::json_parser_error(e.message(), source, e.line());
    }
  }
  traces.clear();
  for (const auto& member : document) {
    if (calib::equalsNoCase(member.first, "HEADER")) {
      static_cast<CalibTracesHeader&>(*this) = calib_jsonparser::readHeader(member.second, device);
      if (freqLimit4T.size() != 8 || freqLimit2T.size() != 8) setDefaultFreqLimits();
    } else if (calib::equalsNoCase(member.first, "TRACES")) {
      for (const auto& element : member.second) {
        CalibTrace trace;
        for (const auto& part : element.second) {
          if (calib::equalsNoCase(part.first, "CONDITION")) {
            calib_jsonparser::readCondition(part.second, trace);
          } else if (calib::equalsNoCase(part.first, "TRACE")) {
            calib_jsonparser::readTraceData(part.second, trace);
          }
        }
        if (!calib_jsonparser::acceptTrace(trace)) continue;
        traces.push_back(std::move(trace));
        calib_jsonparser::prepareInterpolators(traces.back());
      }
    }
  }
}

}  // namespace quelmar
