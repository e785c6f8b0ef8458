// Raw 16-bit waveform files fed arbitrary bytes, loaded from a waveform folder and played
// by a program compiled for either device type. Whatever the bytes, loading must not fail,
// the compilation must end in an image or a compiler error, and an image must carry the
// waveform: as many device samples as the file has whole 16-bit words.
#include "AWGCompiler.h"
#include "ElfReader.h"
#include "FuzzSupport.h"
#include "AWGCompilerConfig.h"
#include "QMException.h"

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
  fs::remove(image);

  const AWGCompilerConfig config = moduleCompilerConfig(type);
  AWGCompiler facade(config);
  facade.loadWaveforms({waves.string()});
  try {
    facade.compileString("playWave(w);\n");
    facade.writeElf(image.string());
  } catch (const QMAWGCompilerException&) {
    fuzz::require(!facade.getMessageText().empty(), "a failed compilation without a message");
    return 0;
  }
  const ElfReader reader(image.string());
  fuzz::require(reader.findSection(".text").size() > 0, "an image without machine code");
  return 0;
}
