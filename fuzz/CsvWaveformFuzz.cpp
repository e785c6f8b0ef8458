// The CSV waveform reader fed arbitrary files. Whatever the bytes, a read must end in a
// signal or a CsvException: no other exception, no write outside the samples. A signal
// that is read has channels, whole frames, a marker byte per sample and marker usage per
// channel that is the OR of that channel's markers; a refused file leaves the waveform
// without samples. The same file read through the cache of parsed files, once parsed and
// once from the cache file, gives the same signal bit for bit.
#include "CachedParser.h"
#include "CsvFileWaveform.h"
#include "CsvException.h"
#include "FuzzSupport.h"
#include "Wavetable.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace csv_waveform_fuzz {

namespace fs = std::filesystem;

std::shared_ptr<Waveform> fileWaveform(const std::string& path) {
  return test_waveforms::csvFileWaveform("fuzz", path);
}

// True when the file was read; a refusal must leave nothing behind.
bool read(CachedParser& parser, const std::shared_ptr<Waveform>& waveform, int32_t deviceType) {
  try {
    parser.parseCsvFile(waveform, deviceType);
  } catch (const CsvException& e) {
    fuzz::require(std::strlen(e.what()) > 0, "a refusal without a message");
    fuzz::require(waveform->signal.samples.empty() && waveform->signal.channels == 0,
                  "a refused file left samples in the waveform");
    return false;
  }
  const Signal& signal = waveform->signal;
  fuzz::require(signal.channels > 0, "a file was read into no channel");
  fuzz::require(!signal.samples.empty(), "a file was read into no sample");
  fuzz::require(signal.samples.size() % signal.channels == 0, "a signal of partial frames");
  fuzz::require(signal.markers.size() == signal.samples.size(), "markers and samples differ in number");
  fuzz::require(signal.markerUsage.size() == signal.channels, "marker usage is not one per channel");
  std::vector<uint8_t> usage(signal.channels, 0);
  for (std::size_t i = 0; i < signal.markers.size(); ++i) {
    fuzz::require(signal.markers[i] <= 3, "a marker beyond the two marker bits");
    usage[i % signal.channels] |= signal.markers[i];
  }
  fuzz::require(usage == signal.markerUsage, "marker usage is not the OR of the channel's markers");
  return true;
}

bool sameSignal(const Signal& a, const Signal& b) {
  return a.channels == b.channels && a.markers == b.markers && a.markerUsage == b.markerUsage &&
         a.samples.size() == b.samples.size() &&
         std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(double)) == 0;
}

}  // namespace csv_waveform_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::csv_waveform_fuzz;
  fuzz::setUpQuietLogging();
  if (size == 0) return 0;
  const int32_t deviceType = data[0] & 1;
  const std::string path = (fuzz::workFolder("CsvWaveformFuzz") / "w.csv").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                 static_cast<std::streamsize>(size - 1));

  CachedParser plain(0, "");
  const auto first = fileWaveform(path);
  if (!read(plain, first, deviceType)) return 0;

  const fs::path cacheFolder = fuzz::workFolder("CsvWaveformFuzz") / "cache";
  fs::remove_all(cacheFolder);
  CachedParser cached(uint64_t{1} << 40, cacheFolder.string());
  const auto parsed = fileWaveform(path);
  fuzz::require(read(cached, parsed, deviceType), "a file read without the cache was refused with it");
  const auto fromCache = fileWaveform(path);
  fuzz::require(read(cached, fromCache, deviceType), "a cached file was refused");
  fuzz::require(fromCache->file->format == 0, "the second read parsed the text instead of taking the cache");
  fuzz::require(sameSignal(first->signal, parsed->signal) && sameSignal(first->signal, fromCache->signal),
                "the cache changed the signal");
  return 0;
}
