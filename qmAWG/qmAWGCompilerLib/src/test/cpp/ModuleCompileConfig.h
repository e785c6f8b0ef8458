#pragma once
// The settings the AWG module compiles one core with, for the tests and the benchmark
// that compile whole programs the way the module does.
#include "AWGCompilerConfig.h"
#include "Constants.h"

namespace quelmar {
namespace module_compile_config {

/// One core of one device of the type; the on-disk waveform cache stays off, so that
/// compiling writes no files.
inline AWGCompilerConfig moduleConfig(DeviceType type) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.waveFormat = type == DeviceType::TORVA ? 1 : 0;
  config.memoryBase = type == DeviceType::TORVA ? 0x80000000u : 0xD0000000u;
  config.configWord = 0x40002;
  config.cacheFlag = type == DeviceType::TORVA;
  config.coreCount = 1;
  config.coreIndex = 0;
  config.optimizerPasses = 0xFF;
  config.dumpFlags = 0;
  config.sizeLimit = 131072;
  config.rewriteLabels = false;
  config.timingReport = false;
  config.cacheSize = 0;
  return config;
}

}  // namespace module_compile_config
}  // namespace quelmar
