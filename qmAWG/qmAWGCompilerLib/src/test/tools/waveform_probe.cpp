// Answers requests on stdin with the library's waveform results on stdout, one line
// each, so Python tests can hold them against numpy and scipy.
//
// A request is a line of blank-separated tokens; every answer is one line of JSON.
//
// Argument tokens (the Values of a waveform function call):
//   42          INT (a decimal integer that fits 32 signed bits; any larger one is a DOUBLE)
//   u42         UINT          b0 / b1     BOOL
//   1.5 1e3 nan inf -inf      DOUBLE, read with strtod (send Python's repr: it round-trips)
//   x3ff0000000000000         DOUBLE from the 16 hex digits of its bits
//   "text"      STRING; \" and \\ inside stand for " and \ ("" is the empty text)
//   none        a Value without compile-time value
// Lists (samples, markers) are comma-separated numbers without blanks, "-" for empty.
//
// Requests:
//   reset                          a new table (VRZ, first address 0) and generator
//   device vrz|torva               the same for that device
//   line <n>                       the table's current source line (generated names)
//   seed [n]                       reseeds the shared random engine (default 5489)
//   call <name> <arg>...           WaveformGenerator::call        -> waveform answer
//   zeros <length>                 WaveformGenerator::zeros        -> {"ok", "warnings"}
//   signal <channels> <samples> <markers>
//                                  registers a generated waveform (generator "probe")
//                                  holding that signal             -> waveform answer
//   get <name>                     the table's waveform of that name -> waveform answer
//   use <name> / modify <name>     sets its used / modified flag
//   assign                         Wavetable::assignAddresses -> {"nextAddress", "addresses": {name: a}}
//   json                           Wavetable::waveformsJson   -> {"json": "<descriptor text>"}
//   interleave <minimumLength> <arg>...                        -> signal answer
//   marker <isMask 0|1> <arg>...   WaveformGenerator::markerSignal -> signal answer
//   getter double|amplitude|int|unsigned|waveform "<description>" <position> "<function>" <arg>
//                                  -> {"value": number or waveform name}
//   reverse <channels> <samples> <markers> <markerUsage>       -> signal answer
//   interpolate <steps> <from> <to> <fromMarkers> <toMarkers>  -> signal answer
//   sawtoothTriangle <count> <amplitude> <periods> <riseFraction> <phase> -> signal answer
//   words <markers> <sample>       -> {"w14", "w15", "w16"} (toAwgSample14(markers, s) ...)
//   unwords <word>                 -> {"s14": fromAwgSample14, "s18": fromAwgSample18, "m": awgMarkerBits}
//
// Answers: {"ok": true, ..., "warnings": [texts given during the request]}.
//   signal answer: "channels", "samples" (each double as the 16 hex digits of its bits:
//   struct.unpack(">d", bytes.fromhex(h))[0]), "markers", "markerUsage", "words";
//   waveform answer: the same plus "name", "useCount", "used", "generator".
// Errors: {"ok": false, "error": kind, "message": what(), "warnings": [...]}, kind one of
//   generator (WaveformGeneratorException), value (WaveformGeneratorValueException, with
//   "index"), wavetable, value_conversion (ValueException), bad_request, other.
// No request ends the probe; it ends at the end of its input.
#include "ProbeText.h"
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Constants.h"
#include "CompileContext.h"
#include "SampleWords.h"
#include "Signal.h"
#include "Value.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace waveformProbe {

using namespace quelmar::probe_text;

using namespace quelmar;

// ---- reading --------------------------------------------------------------------------

struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> tokenize(const std::string& line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    Token token;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i >= line.size()) throw BadRequest("backslash at the end");
          token.text.push_back(line[i++]);
        } else {
          token.text.push_back(c);
        }
      }
      if (!closed) throw BadRequest("unterminated string");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') token.text.push_back(line[i++]);
    }
    tokens.push_back(token);
  }
  return tokens;
}

double parseDouble(const std::string& text) {
  if (text.size() == 17 && text[0] == 'x') {
    uint64_t bits = 0;
    for (std::size_t i = 1; i < text.size(); ++i) bits = bits * 16 + static_cast<uint64_t>(hexDigit(text[i]));
    double number;
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw BadRequest("not a number: " + text);
  return number;
}

long long parseInteger(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0) throw BadRequest("not an integer: " + text);
  return number;
}

bool isPlainInteger(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

Value parseValue(const Token& token) {
  const std::string& t = token.text;
  if (token.quoted) return Value(t);
  if (t == "none") return Value();
  if (t == "b0" || t == "b1") return Value(t == "b1");
  if (t.size() > 1 && t[0] == 'u') {
    const long long number = parseInteger(t.substr(1));
    if (number < 0 || number > 0xFFFFFFFFLL) throw BadRequest("uint out of range: " + t);
    return Value(static_cast<uint32_t>(number));
  }
  if (isPlainInteger(t)) {
    errno = 0;
    const long long number = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == 0 && number >= INT32_MIN && number <= INT32_MAX) return Value(static_cast<int32_t>(number));
  }
  return Value(parseDouble(t));
}

std::vector<Value> parseValues(const std::vector<Token>& tokens, std::size_t first) {
  std::vector<Value> values;
  for (std::size_t i = first; i < tokens.size(); ++i) values.push_back(parseValue(tokens[i]));
  return values;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  if (text == "-") return items;
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) items.push_back(item);
  return items;
}

std::vector<double> parseDoubles(const std::string& text) {
  std::vector<double> numbers;
  for (const std::string& item : splitList(text)) numbers.push_back(parseDouble(item));
  return numbers;
}

std::vector<uint8_t> parseBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (const std::string& item : splitList(text)) {
    const long long number = parseInteger(item);
    if (number < 0 || number > 255) throw BadRequest("not a byte: " + item);
    bytes.push_back(static_cast<uint8_t>(number));
  }
  return bytes;
}

const Token& at(const std::vector<Token>& tokens, std::size_t index) {
  if (index >= tokens.size()) throw BadRequest("too few tokens");
  return tokens[index];
}

// ---- writing --------------------------------------------------------------------------

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string bitsOf(double number) {
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  char text[20];
  std::snprintf(text, sizeof text, "\"%016" PRIx64 "\"", bits);
  return text;
}

template <class T, class F>
std::string list(const std::vector<T>& items, F write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += write(items[i]);
  }
  return out + "]";
}

std::string number(unsigned long long n) { return std::to_string(n); }

std::string signalFields(const Signal& held) {
  // The values whatever the form the signal is held in (zeros and ones are compact).
  Signal signal = held;
  signal.expand();
  const auto integer = [](auto n) { return std::to_string(static_cast<unsigned long long>(n)); };
  return "\"channels\":" + number(signal.channels) + ",\"samples\":" + list(signal.samples, bitsOf) +
         ",\"markers\":" + list(signal.markers, integer) + ",\"markerUsage\":" + list(signal.markerUsage, integer) +
         ",\"words\":" + list(signal.words, integer);
}

std::string waveformFields(const Waveform& waveform) {
  return "\"name\":" + quote(waveform.name) + ",\"useCount\":" + number(waveform.useCount) +
         ",\"used\":" + (waveform.used ? "true" : "false") + ",\"generator\":" + quote(waveform.generator) + "," +
         signalFields(waveform.signal);
}

// ---- the session ----------------------------------------------------------------------

class Session {
 public:
  Session() { reset(DeviceType::VRZ); }

  std::string answer(const std::string& line) {
    m_warnings.clear();
    try {
      // Handled first: the warnings are those the request gave.
      const std::string fields = handle(line);
      return "{\"ok\":true" + fields + ",\"warnings\":" + warnings() + "}";
    } catch (const WaveformGeneratorValueException& e) {
      return error("value", e.what(), ",\"index\":" + std::to_string(e.argumentIndex()));
    } catch (const WaveformGeneratorException& e) {
      return error("generator", e.what());
    } catch (const WavetableException& e) {
      return error("wavetable", e.what());
    } catch (const ValueException& e) {
      return error("value_conversion", e.what());
    } catch (const BadRequest& e) {
      return error("bad_request", e.what());
    } catch (const std::exception& e) {
      return error("other", e.what());
    }
  }

 private:
  std::string warnings() const { return list(m_warnings, quote); }

  std::string error(const char* kind, const std::string& message, const std::string& extra = "") const {
    return std::string("{\"ok\":false,\"error\":\"") + kind + "\",\"message\":" + quote(message) + extra +
           ",\"warnings\":" + warnings() + "}";
  }

  void reset(DeviceType type) {
    m_constants = std::make_unique<DeviceConstants>(getDeviceConstants(type));
    m_generator.reset();
    m_table = std::make_shared<Wavetable>(m_constants.get(), 0, 0, std::string());
    m_table->setWarningCallback([this](const std::string& text) { m_warnings.push_back(text); });
    m_generator = std::make_unique<WaveformGenerator>(
        m_table, [this](const std::string& text) { m_warnings.push_back(text); });
  }

  std::shared_ptr<Waveform> named(const std::string& name) const {
    std::shared_ptr<Waveform> waveform = m_table->getWaveform(name);
    if (!waveform) throw BadRequest("no waveform " + name);
    return waveform;
  }

  std::string handle(const std::string& line) {
    const std::vector<Token> tokens = tokenize(line);
    if (tokens.empty()) throw BadRequest("empty request");
    const std::string& request = tokens[0].text;
    if (request == "reset") {
      reset(DeviceType::VRZ);
      return "";
    }
    if (request == "device") {
      const std::string& kind = at(tokens, 1).text;
      if (kind != "vrz" && kind != "torva") throw BadRequest("device vrz or torva");
      reset(kind == "vrz" ? DeviceType::VRZ : DeviceType::TORVA);
      return "";
    }
    if (request == "line") {
      m_table->setCurrentLine(static_cast<int32_t>(parseInteger(at(tokens, 1).text)));
      return "";
    }
    if (request == "seed") {
      m_generator->context().randomEngine().seed(tokens.size() > 1 ? static_cast<uint64_t>(parseInteger(tokens[1].text)) : 5489u);
      return "";
    }
    if (request == "call") {
      const std::shared_ptr<Waveform> waveform = m_generator->call(at(tokens, 1).text, parseValues(tokens, 2));
      return "," + waveformFields(*waveform);
    }
    if (request == "zeros") {
      m_generator->zeros(static_cast<uint32_t>(parseInteger(at(tokens, 1).text)));
      return "";
    }
    if (request == "signal") {
      const Signal signal(parseDoubles(at(tokens, 2).text), parseBytes(at(tokens, 3).text), std::vector<uint8_t>(),
                          static_cast<int32_t>(parseInteger(at(tokens, 1).text)));
      // Marker usage as appending frame by frame would have made it.
      Signal filled(uint64_t{0}, signal.channels);
      for (std::size_t i = 0; i < signal.samples.size(); ++i) filled.append(signal.samples[i], signal.markers[i]);
      return "," + waveformFields(*m_table->newGeneratedWaveform(filled, "probe", {}));
    }
    if (request == "get") return "," + waveformFields(*named(at(tokens, 1).text));
    if (request == "use") {
      named(at(tokens, 1).text)->used = true;
      return "";
    }
    if (request == "modify") {
      named(at(tokens, 1).text)->modified = true;
      return "";
    }
    if (request == "assign") {
      m_table->assignAddresses();
      std::string addresses;
      for (const auto& waveform : m_table->waveforms()) {
        if (!waveform->used) continue;
        addresses += (addresses.empty() ? "" : ",") + quote(waveform->name) + ":" + number(waveform->address);
      }
      return ",\"nextAddress\":" + number(m_table->nextAddress()) + ",\"addresses\":{" + addresses + "}";
    }
    if (request == "json") return ",\"json\":" + quote(m_table->waveformsJson());
    if (request == "interleave") {
      const auto minimum = static_cast<uint64_t>(parseInteger(at(tokens, 1).text));
      return "," + signalFields(m_generator->interleave(parseValues(tokens, 2), minimum));
    }
    if (request == "marker") {
      return "," + signalFields(m_generator->markerSignal(parseValues(tokens, 2), at(tokens, 1).text == "1"));
    }
    if (request == "getter") return getter(tokens);
    if (request == "reverse") {
      const Signal signal(parseDoubles(at(tokens, 2).text), parseBytes(at(tokens, 3).text),
                          parseBytes(at(tokens, 4).text), static_cast<int32_t>(parseInteger(at(tokens, 1).text)));
      return "," + signalFields(WaveformGenerator::reverse(signal));
    }
    if (request == "interpolate") {
      return "," + signalFields(WaveformGenerator::interpolate(
                       static_cast<uint64_t>(parseInteger(at(tokens, 1).text)), parseDoubles(at(tokens, 2).text),
                       parseDoubles(at(tokens, 3).text), parseBytes(at(tokens, 4).text),
                       parseBytes(at(tokens, 5).text)));
    }
    if (request == "sawtoothTriangle") {
      return "," + signalFields(WaveformGenerator::sawtoothTriangle(
                       static_cast<uint32_t>(parseInteger(at(tokens, 1).text)), parseDouble(at(tokens, 2).text),
                       parseDouble(at(tokens, 3).text), parseDouble(at(tokens, 4).text),
                       parseDouble(at(tokens, 5).text)));
    }
    if (request == "words") {
      const auto markers = static_cast<uint32_t>(parseInteger(at(tokens, 1).text));
      const double sample = parseDouble(at(tokens, 2).text);
      return ",\"w14\":" + number(toAwgSample14(markers, sample)) + ",\"w15\":" +
             number(toAwgSample15(markers, sample)) + ",\"w16\":" + number(toAwgSample16(sample));
    }
    if (request == "unwords") {
      const long long word = parseInteger(at(tokens, 1).text);
      return ",\"s14\":" + bitsOf(fromAwgSample14(static_cast<int32_t>(word))) +
             ",\"s18\":" + bitsOf(fromAwgSample18(static_cast<int32_t>(word))) +
             ",\"m\":" + number(awgMarkerBits(static_cast<uint32_t>(word)));
    }
    throw BadRequest("unknown request " + request);
  }

  std::string getter(const std::vector<Token>& tokens) {
    const std::string& kind = at(tokens, 1).text;
    const std::string& description = at(tokens, 2).text;
    const int64_t position = parseInteger(at(tokens, 3).text);
    const std::string& function = at(tokens, 4).text;
    const Value value = parseValue(at(tokens, 5));
    if (kind == "double") return ",\"value\":" + bitsOf(m_generator->getDoubleArg(value, description, function));
    if (kind == "amplitude") {
      return ",\"value\":" + bitsOf(m_generator->getAmplitudeArg(value, description, function));
    }
    if (kind == "int") {
      return ",\"value\":" + std::to_string(m_generator->getIntArg(value, description, position, function));
    }
    if (kind == "unsigned") {
      return ",\"value\":" + std::to_string(m_generator->getUnsignedArg(value, description, position, function));
    }
    if (kind == "waveform") {
      return ",\"value\":" + quote(m_generator->getWaveformArg(value, description, position, function)->name);
    }
    throw BadRequest("unknown getter " + kind);
  }

  std::unique_ptr<DeviceConstants> m_constants;
  std::shared_ptr<Wavetable> m_table;
  std::unique_ptr<WaveformGenerator> m_generator;
  std::vector<std::string> m_warnings;
};

}  // namespace waveformProbe

int main() {
  std::ios::sync_with_stdio(false);
  waveformProbe::Session session;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << session.answer(line) << '\n' << std::flush;
  }
  return 0;
}
