// Sequencer program text as a user types it, compiled whole by the compiler facade as the
// AWG module compiles it, for the device type the first byte chooses. Whatever the text,
// the compilation must end in time and memory with an image or a compiler error: a failed
// one says why, a passed one writes an image that holds machine code. The run compiles
// with smaller limits than the module: one input must end within 10 s and 2 GiB under the
// sanitizers, which a loop or a waveform at the module's limits does not; the checks
// that enforce the limits are the same.
#include "AWGCompiler.h"
#include "CompileToImage.h"
#include "AWGCompilerConfig.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quelmar {
namespace sequencer_compile_fuzz {

/// Unrolled iterations per loop; also scales the expression nodes a compilation evaluates.
constexpr uint64_t kUnrollLimit = 0x80;
/// Samples all waveform functions of one compilation make together.
constexpr uint64_t kWaveformSamples = uint64_t{1} << 22;
/// The device's program memory in bytes, as the module's is to its waveform limit: the
/// limit's samples as 16-bit words fill it, so the image check is reached as well.
constexpr uint64_t kDeviceMemoryBytes = 2 * kWaveformSamples;

}  // namespace sequencer_compile_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  namespace fs = std::filesystem;
  fuzz::setUpQuietLogging();
  if (size == 0) return 0;
  const DeviceType type = (data[0] & 1) != 0 ? DeviceType::TORVA : DeviceType::VRZ;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path image = fuzz::workFolder("SequencerCompileFuzz") / "program.elf";

  AWGCompilerConfig config = moduleCompilerConfig(type);
  config.sizeLimit = sequencer_compile_fuzz::kUnrollLimit;
  config.waveformSampleLimit = sequencer_compile_fuzz::kWaveformSamples;
  config.deviceMemoryBytes = sequencer_compile_fuzz::kDeviceMemoryBytes;
  AWGCompiler facade(config);
  fuzz::compileToImage(facade, text, image);
  return 0;
}
