// The writer of the calibration document. Every line has a fixed form (indents,
// separators, numbers as %.8g prints them), so the same record always gives the same
// bytes and documents can be compared as text.
#include "ImpedanceCalibration.h"

#include "ImpedanceCalibrationText.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace quelmar {
namespace calib_jsonwriter {
namespace {

// Non-finite numbers have no JSON form; null is what the parser reads back as NaN.
template <class T>
void putNumber(std::ostream& os, T value) {
  if (std::isfinite(value)) {
    os << value;
  } else {
    os << "null";
  }
}

// Quotes, backslashes and control characters would end or corrupt the string in the
// document; every other byte (UTF-8 included) is written as it is.
void putText(std::ostream& os, const std::string& text) {
  os << '"';
  for (char c : text) {
    switch (c) {
      case '"': os << "\\\""; break;
      case '\\': os << "\\\\"; break;
      case '\b': os << "\\b"; break;
      case '\f': os << "\\f"; break;
      case '\n': os << "\\n"; break;
      case '\r': os << "\\r"; break;
      case '\t': os << "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          os << escaped;
        } else {
          os << c;
        }
    }
  }
  os << '"';
}

template <class T>
void putList(std::ostream& os, const std::vector<T>& list) {
  os << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) os << " ,";
    putNumber(os, list[i]);
  }
  os << ']';
}

void putPair(std::ostream& os, double first, double second) {
  os << '[';
  putNumber(os, first);
  os << ", ";
  putNumber(os, second);
  os << ']';
}

// Limit rows and trace data differ only in what separates the elements.
void putComplexList(std::ostream& os, const CalibComplexList& list, const char* separator) {
  os << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) os << separator;
    putPair(os, list[i].real(), list[i].imag());
  }
  os << ']';
}

class DocumentWriter {
 public:
  DocumentWriter() { m_os.precision(8); }

  void open(const char* key, char bracket) {
    indent();
    m_os << '"' << key << "\":\n";
    open(bracket);
  }
  void open(char bracket) {
    indent();
    m_os << bracket << '\n';
    m_indent += 2;
  }
  void close(char bracket, bool more) {
    m_indent -= 2;
    indent();
    m_os << bracket << (more ? "," : "") << '\n';
  }
  /// The stream positioned after "key": , for the caller to write the value into.
  std::ostream& member(const char* key) {
    indent();
    m_os << '"' << key << "\": ";
    return m_os;
  }
  void end(bool more) { m_os << (more ? "," : "") << '\n'; }

  std::string text() const { return m_os.str(); }

 private:
  void indent() {
    for (int i = 0; i < m_indent; ++i) m_os << ' ';
  }

  std::ostringstream m_os;
  int m_indent = 0;
};

void writeHeader(DocumentWriter& w, const CalibTracesHeader& h) {
  putText(w.member("MODE"), impedanceCalibrationModeToString(h.mode));
  w.end(true);
  w.member("VERSION") << h.version;
  w.end(true);
  const std::pair<const char*, const std::string*> texts[] = {{"TIME", &h.time},
                                                              {"DEVICE", &h.device},
                                                              {"COMMENT", &h.comment},
                                                              {"PREAMP", &h.preamp},
                                                              {"LASTINTERNALCALIB", &h.lastInternalCalib}};
  for (const auto& text : texts) {
    putText(w.member(text.first), *text.second);
    w.end(true);
  }
  putNumber(w.member("START"), h.start);
  w.end(true);
  putNumber(w.member("STOP"), h.stop);
  w.end(true);
  w.member("POINTS") << h.points;
  w.end(true);
  putList(w.member("COMPDELAY"), h.compDelay);
  w.end(true);
  putComplexList(w.member("FREQLIMIT4T"), h.freqLimit4T, ", ");
  w.end(true);
  putComplexList(w.member("FREQLIMIT2T"), h.freqLimit2T, ", ");
  w.end(true);
  putText(w.member("CURRENTINPUT"), impedanceCurrentInputNumberToString(h.currentInput));
  w.end(true);
  putText(w.member("VOLTAGEINPUT"), impedanceVoltageInputNumberToString(h.voltageInput));
  w.end(false);
}

void writeCondition(DocumentWriter& w, const CalibTrace& t) {
  w.member("FLAGS") << t.flags;
  w.end(true);
  w.member("VOLTAGECHANNEL") << t.voltageChannel;
  w.end(true);
  putList(w.member("VOLTAGERANGES"), t.voltageRanges);
  w.end(true);
  w.member("CURRENTCHANNEL") << t.currentChannel;
  w.end(true);
  putList(w.member("CURRENTRANGES"), t.currentRanges);
  w.end(true);
  w.member("OUTPUTCHANNEL") << t.outputChannel;
  w.end(true);
  putNumber(w.member("EXTVOLTAGEGAIN"), t.extVoltageGain);
  w.end(true);
  putNumber(w.member("EXTCURRENTGAIN"), t.extCurrentGain);
  w.end(true);
  putNumber(w.member("VOLTAGEOFFSET"), t.voltageOffset);
  w.end(true);
  putNumber(w.member("CURRENTOFFSET"), t.currentOffset);
  w.end(true);
  const std::pair<const char*, const CalibPair*> pairs[] = {{"SHORTRL", &t.shortRL},     {"OPENRC", &t.openRC},
                                                            {"LOADRC", &t.loadRC},       {"SHORT2TRL", &t.short2TRL},
                                                            {"OPEN2TRC", &t.open2TRC}, {"LOAD2TRC", &t.load2TRC}};
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    putPair(w.member(pairs[i].first), pairs[i].second->first, pairs[i].second->second);
    w.end(i + 1 < std::size(pairs));
  }
}

void writeTraceData(DocumentWriter& w, const CalibTrace& t, bool lll) {
  // Mode LLL measures three loads; their lists keep the places of short, open and load.
  const std::pair<const char*, const CalibComplexList*> lists[] = {
      {lll ? "LOAD2" : "LOAD", &t.loadTrace},     {lll ? "LOAD1" : "OPEN", &t.openTrace},
      {lll ? "LOAD0" : "SHORT", &t.shortTrace},   {"COMMONMODE", &t.commonModeTrace},
      {"SHORT2PT", &t.short2PTTrace},             {"LOAD2PT", &t.load2PTTrace}};
  std::vector<const std::pair<const char*, const CalibComplexList*>*> present;
  for (const auto& list : lists) {
    if (calibListPresent(*list.second)) present.push_back(&list);
  }
  putList(w.member("FREQUENCY"), t.frequency);
  w.end(!present.empty());
  for (std::size_t i = 0; i < present.size(); ++i) {
    putComplexList(w.member(present[i]->first), *present[i]->second, " ,");
    w.end(i + 1 < present.size());
  }
}

}  // namespace
}  // namespace calib_jsonwriter

void CalibTraces::writeCalibTraceJSON(std::vector<uint8_t>& out) const {
  calib_jsonwriter::DocumentWriter w;
  w.open('{');
  w.open("HEADER", '{');
  if (!traces.empty()) calib_jsonwriter::writeHeader(w, *this);
  w.close('}', true);
  w.open("TRACES", '[');
  for (std::size_t i = 0; i < traces.size(); ++i) {
    w.open('{');
    w.open("CONDITION", '{');
    calib_jsonwriter::writeCondition(w, traces[i]);
    w.close('}', true);
    w.open("TRACE", '{');
    calib_jsonwriter::writeTraceData(w, traces[i], mode == LLL);
    w.close('}', false);
    w.close('}', i + 1 < traces.size());
  }
  w.close(']', false);
  w.close('}', false);
  // Built aside first: a conversion that throws leaves the caller's bytes as they were.
  const std::string text = w.text();
  out.assign(text.begin(), text.end());
}

}  // namespace quelmar
