// Writes images with ElfWriter and reads sections with ElfReader on request, one line
// each, so a Python test can hold the files against readelf and pyelftools.
// Requests:
//   write <path> <fileType> <item> ...   items in the order the writer is called:
//     entry=<hex>                                      setEntry
//     section=<name>:<hex bytes>                       addSection
//     text=<hex word>,<hex word>,...                   addTextSection
//     wave=<name>:<hex address>:<channels>:<waveFormat>:<usage>,...:<sample>,...:<marker>,...
//                                                      addWaveformSection (samples as
//                                                      decimal or hex floating point)
//   read <path> <name>                                 ElfReader(path).findSection(name)
// An empty list or byte string is written "-". Answers: "ok <file size>" for a write,
// "ok <hex bytes>" for a read, or "error <hex of what()>" (the texts may hold line feeds).
// A request the probe cannot read is answered "error bad_request <reason>" and does not
// end the probe.
#include "ProbeText.h"
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ElfException.h"
#include "ElfReader.h"
#include "ElfWriter.h"
#include "Signal.h"
#include "Wavetable.h"

namespace elfProbe {

using namespace quelmar::probe_text;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

uint64_t parseUnsigned(const std::string& text, int base) {
  if (text.empty()) throw BadRequest("empty number");
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0') throw BadRequest("not a number: " + text);
  return value;
}

double parseDouble(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw BadRequest("not a number: " + text);
  return value;
}

std::vector<std::string> list(const std::string& text) {
  return text == "-" ? std::vector<std::string>() : split(text, ',');
}

std::shared_ptr<quelmar::Waveform> waveform(const std::vector<std::string>& fields) {
  std::vector<double> samples;
  for (const auto& s : list(fields[5])) samples.push_back(parseDouble(s));
  std::vector<uint8_t> markers;
  for (const auto& m : list(fields[6])) markers.push_back(static_cast<uint8_t>(parseUnsigned(m, 10)));
  std::vector<uint8_t> usage;
  for (const auto& u : list(fields[4])) usage.push_back(static_cast<uint8_t>(parseUnsigned(u, 10)));
  auto wave = std::make_shared<quelmar::Waveform>();
  wave->name = fields[0];
  wave->address = static_cast<uint32_t>(parseUnsigned(fields[1], 16));
  wave->used = true;
  wave->signal = quelmar::Signal(samples, markers, usage, static_cast<int32_t>(parseUnsigned(fields[2], 10)));
  return wave;
}

std::string write(std::istringstream& request) {
  std::string path, fileType, item;
  request >> path >> fileType;
  if (path.empty() || fileType.empty()) throw BadRequest("write takes a path and a file type");
  quelmar::ElfWriter writer(static_cast<uint16_t>(parseUnsigned(fileType, 10)));
  while (request >> item) {
    const auto equals = item.find('=');
    if (equals == std::string::npos) throw BadRequest("item without '=': " + item);
    const std::string kind = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    if (kind == "entry") {
      writer.setEntry(parseUnsigned(value, 16));
    } else if (kind == "section") {
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) throw BadRequest("section without ':'");
      const auto data = fromHex(value.substr(colon + 1));
      writer.addSection(data.data(), static_cast<uint32_t>(data.size()), value.substr(0, colon));
    } else if (kind == "text") {
      std::vector<uint32_t> words;
      for (const auto& w : list(value)) words.push_back(static_cast<uint32_t>(parseUnsigned(w, 16)));
      writer.addTextSection(words);
    } else if (kind == "wave") {
      const auto fields = split(value, ':');
      if (fields.size() != 7) throw BadRequest("a wave takes 7 fields");
      writer.addWaveformSection(waveform(fields), static_cast<int32_t>(parseUnsigned(fields[3], 10)));
    } else {
      throw BadRequest("unknown item " + kind);
    }
  }
  if (!writer.save(path)) return "error " + toHex("save failed");
  std::ifstream written(path, std::ios::binary | std::ios::ate);
  return "ok " + std::to_string(static_cast<long long>(written.tellg()));
}

std::string read(std::istringstream& request) {
  std::string path, name;
  request >> path >> name;
  if (path.empty() || name.empty()) throw BadRequest("read takes a path and a section name");
  quelmar::ElfReader reader(path);
  const auto& data = reader.findSection(name).data();
  return "ok " + toHex(std::string(data.begin(), data.end()));
}

std::string answer(const std::string& line) {
  std::istringstream request(line);
  std::string operation;
  request >> operation;
  try {
    if (operation == "write") return write(request);
    if (operation == "read") return read(request);
    throw BadRequest("unknown operation " + operation);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const std::exception& e) {
    return "error " + toHex(e.what());
  }
}

}  // namespace elfProbe

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << elfProbe::answer(line) << std::endl;
  return 0;
}
