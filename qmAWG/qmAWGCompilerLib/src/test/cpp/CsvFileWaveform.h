#pragma once
// A CSV file waveform on its own, outside any waveform table: what the CSV reader and the
// cache of parsed files are handed, for the tests and fuzz targets that call them directly.
#include "Wavetable.h"

#include <memory>
#include <string>

namespace quelmar {
namespace test_waveforms {

inline std::shared_ptr<Waveform> csvFileWaveform(const std::string& name, const std::string& path) {
  auto waveform = std::make_shared<Waveform>();
  waveform->name = name;
  waveform->kind = WaveformKind::eCSVFILE;
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  return waveform;
}

}  // namespace test_waveforms
}  // namespace quelmar
