// Assembles programs read from stdin and answers with the words, the error report and
// the record texts, one line each, so a Python model of the machine-word layout can
// check them.
// Request: the device ("vrz" or "torva"), then optionally a blank and the records
// separated by "|"; each record is "opcode,reg1,reg2,reg3,immediates,label" with the
// opcode in hex, the registers and the ":"-separated immediates in decimal, and the
// label as plain text (empty for none; it must hold no ",", "|" or blank).
// Answer: one JSON object {"threw": bool, "words": [...], "errors": "...",
// "printed": "...", "texts": [...]}, where printed is what the assembly wrote to
// standard output, or {"bad_request": "..."}. A bad request does not end the probe.
#include "ProbeText.h"
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AWGAssembler.h"
#include "Assembler.h"
#include "Constants.h"
#include "QMException.h"

namespace asmProbe {

using namespace quelmar::probe_text;

using quelmar::Assembler;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

int32_t toInt(const std::string& text) {
  std::size_t used = 0;
  const long long value = std::stoll(text, &used);
  if (used != text.size() || value < INT32_MIN || value > INT32_MAX) throw BadRequest("not an int32: " + text);
  return static_cast<int32_t>(value);
}

Assembler parseRecord(const std::string& text) {
  const std::vector<std::string> fields = split(text, ',');
  if (fields.size() != 6) throw BadRequest("a record has 6 fields: " + text);
  Assembler record;
  record.opcode = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
  record.reg1 = toInt(fields[1]);
  record.reg2 = toInt(fields[2]);
  record.reg3 = toInt(fields[3]);
  if (!fields[4].empty())
    for (const std::string& immediate : split(fields[4], ':')) record.immediates.push_back(toInt(immediate));
  record.label = fields[5];
  return record;
}

std::string jsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string answer(const std::string& request) {
  const auto blank = request.find(' ');
  const std::string device = request.substr(0, blank);
  if (device != "vrz" && device != "torva") throw BadRequest("unknown device: " + device);
  std::vector<Assembler> records;
  if (blank != std::string::npos)
    for (const std::string& text : split(request.substr(blank + 1), '|')) records.push_back(parseRecord(text));

  const quelmar::DeviceConstants constants =
      quelmar::getDeviceConstants(device == "vrz" ? quelmar::DeviceType::VRZ : quelmar::DeviceType::TORVA);
  quelmar::AWGAssembler assembler(&constants);
  // The assembler reports on standard output, which is this probe's answer channel.
  std::ostringstream printed;
  std::streambuf* const original = std::cout.rdbuf(printed.rdbuf());
  bool threw = false;
  try {
    assembler.assemble(records);
  } catch (const quelmar::QMAWGCompilerException&) {
    threw = true;
  }
  std::cout.rdbuf(original);

  std::string json = "{\"threw\": " + std::string(threw ? "true" : "false") + ", \"words\": [";
  const std::vector<uint32_t>& words = assembler.getMachineCode();
  for (std::size_t i = 0; i < words.size(); ++i) json += (i ? ", " : "") + std::to_string(words[i]);
  json += "], \"errors\": " + jsonText(assembler.getErrorText()) + ", \"printed\": " + jsonText(printed.str());
  json += ", \"texts\": [";
  for (std::size_t i = 0; i < records.size(); ++i) json += (i ? ", " : "") + jsonText(records[i].toString());
  return json + "]}";
}

}  // namespace asmProbe

int main() {
  std::string request;
  while (std::getline(std::cin, request)) {
    std::string line;
    try {
      line = asmProbe::answer(request);
    } catch (const std::exception& e) {
      line = "{\"bad_request\": " + asmProbe::jsonText(e.what()) + "}";
    }
    std::cout << line << std::endl;
  }
  return 0;
}
