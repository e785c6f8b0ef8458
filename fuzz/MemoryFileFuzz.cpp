// Memory image files as a user may hand them over, read into a buffer of the size the
// input says (allocated to the byte, so a write past it is reported). The reader must
// answer with one of its codes, report a high-water mark inside the buffer and leave
// every byte beyond that mark zero.
#include "FuzzSupport.h"
#include "MemoryFile.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace quelmar {
namespace {

/// Room for the images the tests use and for addresses near the end of the buffer.
constexpr int32_t kMaxBufferSize = 1 << 16;

/// One file per fuzzing process (several run side by side), removed at exit.
const std::string& imagePath() {
  static const std::string path = [] {
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/qmFuzzMemoryFile." + std::to_string(getpid());
  }();
  static const bool removal = std::atexit([] { std::remove(imagePath().c_str()); }) == 0;
  (void)removal;
  return path;
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  FuzzedDataProvider input(data, size);
  const int32_t bufferSize = input.ConsumeIntegralInRange<int32_t>(0, kMaxBufferSize);
  const std::string text = input.ConsumeRemainingBytesAsString();
  {
    std::ofstream file(imagePath(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::vector<uint8_t> buffer(static_cast<std::size_t>(bufferSize), 0xEE);
  int32_t highWater = -1;
  const int32_t code = readMemoryFile(imagePath(), buffer.empty() ? nullptr : buffer.data(), bufferSize, &highWater);
  fuzz::require(code == kMemoryFileOk || code == kMemoryFileSyntaxError || code == kMemoryFileTooLong,
                "an unknown result code");
  fuzz::require(highWater >= 0 && highWater <= bufferSize, "high-water mark outside the buffer");
  for (std::size_t i = static_cast<std::size_t>(highWater); i < buffer.size(); ++i) {
    if (buffer[i] != 0) fuzz::finding("a byte beyond the high-water mark is not zero");
  }
  return 0;
}
