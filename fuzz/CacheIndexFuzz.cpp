// The cache of parsed waveform files opened on an index of arbitrary bytes. Whatever the
// index holds, a CSV file read through the cache gives the signal of a plain read: a
// damaged index is a miss, never a crash, a hang or an allocation its bytes cannot
// describe, and the index the cache writes afterwards is read again just as well. Files
// in the folder that are not the cache's own survive whatever the index names.
#include "CachedParser.h"
#include "CsvException.h"
#include "CsvFileWaveform.h"
#include "FuzzSupport.h"
#include "Wavetable.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quelmar {
namespace cache_index_fuzz {

namespace fs = std::filesystem;

// Large enough that no entry a seed holds is evicted for room.
const uint64_t kLimit = uint64_t{1} << 40;
// The seed indexes hold entries under this file's key.
const char kCsv[] = "0.5,0.25\n0.75,1\n";

std::shared_ptr<Waveform> fileWaveform(const std::string& path) {
  return test_waveforms::csvFileWaveform("fuzz", path);
}

Signal read(CachedParser& parser, const std::string& path) {
  const auto waveform = fileWaveform(path);
  try {
    parser.parseCsvFile(waveform, 0);
  } catch (const CsvException& e) {
    fuzz::finding(std::string("the file was refused through the cache: ") + e.what());
  }
  return waveform->signal;
}

bool sameSignal(const Signal& a, const Signal& b) {
  return a.channels == b.channels && a.markers == b.markers && a.markerUsage == b.markerUsage &&
         a.samples.size() == b.samples.size() &&
         std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(double)) == 0;
}

void writeFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace cache_index_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::cache_index_fuzz;
  fuzz::setUpQuietLogging();
  const fs::path& work = fuzz::workFolder("CacheIndexFuzz");
  static const std::string source = [&] {
    const fs::path path = work / "w.csv";
    writeFile(path, kCsv, std::strlen(kCsv));
    return path.string();
  }();
  static const Signal plain = [] {
    CachedParser disabled(0, "");
    return read(disabled, source);
  }();

  const fs::path folder = work / "cache";
  fs::remove_all(folder);
  fs::create_directories(folder);
  writeFile(folder / "index", data, size);
  const fs::path userFile = folder / "notes.txt";
  writeFile(userFile, "user data", 9);

  {
    CachedParser cached(kLimit, folder.string());
    fuzz::require(sameSignal(read(cached, source), plain), "the cache changed the signal");
  }
  CachedParser reopened(kLimit, folder.string());
  fuzz::require(sameSignal(read(reopened, source), plain), "the index written after a damaged one changed the signal");
  fuzz::require(fs::exists(userFile), "a file that is not the cache's own was deleted");
  return 0;
}
