// Raw 16-bit waveform files fed arbitrary bytes, loaded from a waveform folder and played
// by a program compiled for either device type. Whatever the bytes, loading must not fail,
// and the compilation must end in an image that holds machine code or in a compiler error
// that says why.
#include "AWGCompiler.h"
#include "CompileToImage.h"
#include "FuzzSupport.h"
#include "AWGCompilerConfig.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  namespace fs = std::filesystem;
  fuzz::setUpQuietLogging();
  if (size == 0) return 0;
  const DeviceType type = (data[0] & 1) != 0 ? DeviceType::TORVA : DeviceType::VRZ;
  const fs::path waves = fuzz::workFolder("RawWaveformFuzz") / "waves";
  fs::create_directories(waves);
  std::ofstream(waves / "w.wave", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const fs::path image = fuzz::workFolder("RawWaveformFuzz") / "w.elf";

  const AWGCompilerConfig config = moduleCompilerConfig(type);
  AWGCompiler facade(config);
  facade.loadWaveforms({waves.string()});
  fuzz::compileToImage(facade, "playWave(w);\n", image);
  return 0;
}
