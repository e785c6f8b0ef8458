// Answers requests on stdin with what the CSV waveform reader makes of a file, one line
// each, so Python can hold the reader against numpy's own reading of the same file.
// Requests (paths as hex digits of their bytes, so that any path fits on the line):
//   read <deviceType> <path hex>                  reads without a cache
//   key <path hex>                                the file's cache key: "ok <40 hex digits>"
//   cached <deviceType> <folder hex> <path hex>   reads through a cache in that folder and
//                                                 answers "ok <cache file path hex>"
// Answers: "ok <channels> <format> <columnsAreChannels> <integerWords> <samples> <markers>
// <markerUsage>", the samples as the 16 hex digits of each double's bits run together and
// the byte lists as hex ("-" when empty); "error csv <message>" for a CsvException;
// "error bad_request <reason>" for a request the probe cannot read. Neither ends the probe.
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CachedParser.h"
#include "ProbeText.h"
#include "Wavetable.h"

namespace csvProbe {

using namespace quelmar::probe_text;

std::string word(std::istringstream& tokens) {
  std::string text;
  if (!(tokens >> text)) throw BadRequest("missing field");
  return text;
}

std::string bytesOf(const std::vector<uint8_t>& list) { return toHex(std::string(list.begin(), list.end())); }

int32_t deviceType(std::istringstream& tokens) {
  const std::string type = word(tokens);
  if (type != "0" && type != "1") throw BadRequest("device type is 0 or 1, got " + type);
  return type == "0" ? 0 : 1;
}

std::shared_ptr<quelmar::Waveform> fileWaveform(const std::string& path) {
  auto waveform = std::make_shared<quelmar::Waveform>();
  waveform->name = "probe";
  waveform->kind = quelmar::WaveformKind::eCSVFILE;
  waveform->file = std::make_shared<quelmar::Waveform::File>();
  waveform->file->path = path;
  return waveform;
}

std::string cached(std::istringstream& tokens) {
  const int32_t type = deviceType(tokens);
  const std::string folder = fromHex(word(tokens));
  const auto waveform = fileWaveform(fromHex(word(tokens)));
  requireEnd(tokens);
  quelmar::CachedParser parser(uint64_t{1} << 40, folder);
  parser.parseCsvFile(waveform, type);
  const auto entry = parser.index().find(waveform->file->cacheKey);
  if (entry == parser.index().end()) return "error cache nothing stored";
  return "ok " + toHex(entry->second.cacheFile);
}

std::string read(quelmar::CachedParser& parser, std::istringstream& tokens) {
  const int32_t type = deviceType(tokens);
  const auto waveform = fileWaveform(fromHex(word(tokens)));
  requireEnd(tokens);
  parser.parseCsvFile(waveform, type);
  const quelmar::Signal& signal = waveform->signal;
  std::string samples;
  for (double sample : signal.samples) samples += bitsOf(sample);
  const quelmar::Waveform::File& file = *waveform->file;
  return "ok " + std::to_string(signal.channels) + " " + std::to_string(file.format) + " " +
         std::to_string(file.columnsAreChannels) + " " + std::to_string(file.integerWords) + " " +
         (samples.empty() ? "-" : samples) + " " + bytesOf(signal.markers) + " " + bytesOf(signal.markerUsage);
}

std::string answer(quelmar::CachedParser& parser, const std::string& line) {
  std::istringstream tokens(line);
  const std::string operation = word(tokens);
  if (operation == "read") return read(parser, tokens);
  if (operation == "cached") return cached(tokens);
  if (operation == "key") {
    const std::string path = fromHex(word(tokens));
    requireEnd(tokens);
    return "ok " + quelmar::CachedParser::keyToHex(quelmar::CachedParser::sha1OfFile(path));
  }
  throw BadRequest("unknown operation " + operation);
}

std::string answerOrError(quelmar::CachedParser& parser, const std::string& line) {
  try {
    return answer(parser, line);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const quelmar::CsvException& e) {
    return std::string("error csv ") + e.what();
  }
}

}  // namespace csvProbe

int main() {
  quelmar::CachedParser parser(0, "");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << csvProbe::answerOrError(parser, line) << std::endl;
  }
  return 0;
}
