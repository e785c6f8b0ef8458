// The user's waveform files: found in the waveform folders, registered by name, raw
// files decoded at once.
#include "AWGCompilerImpl.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "CompileCancelCallback.h"
#include "ErrorMessages.h"
#include "FileOpen.h"
#include "InputFile.h"
#include "MessageIds.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleWords.h"
#include "Signal.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace awg_wave_files_detail {

namespace fs = std::filesystem;

/// One spelling per folder, so that "w/.cache", "w/.cache/" and "w/x/../.cache" compare
/// equal; a folder that cannot be resolved is compared as written, made absolute.
fs::path folderKey(const fs::path& folder) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(folder, error);
  if (error) key = fs::absolute(folder, error);
  key = key.lexically_normal();
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  return key;
}

/// Every regular file below folder, at any depth, leaving out the cache folder (its
/// files are parsed copies, no waveforms). Symbolic links to folders are not followed,
/// so a link cannot make the walk go round in circles. Throws the file-system error of
/// a folder that cannot be read; what was found until then stays in found.
void collectFolder(const fs::path& folder, const fs::path& cacheKey, std::vector<fs::path>& found) {
  if (!cacheKey.empty() && folderKey(folder) == cacheKey) return;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    std::error_code error;
    if (it->is_directory(error)) {
      if (!cacheKey.empty() && !it->is_symlink(error) && folderKey(it->path()) == cacheKey) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
}

/// The samples of a raw file: one little-endian 16-bit word per sample, a trailing odd
/// byte ignored. The file is read to its end, whatever size it claimed before; a file
/// holding more than maxSamples is refused as its samples pass the limit (false).
bool decodeRawFile(std::istream& file, uint64_t maxSamples, Signal& decoded) {
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  uint8_t usage = 0;
  char buffer[65536];
  int pending = -1;  // the low byte of a word whose high byte is still to come
  while (file) {
    file.read(buffer, sizeof buffer);
    const std::streamsize count = file.gcount();
    for (std::streamsize i = 0; i < count; ++i) {
      const int byte = static_cast<unsigned char>(buffer[i]);
      if (pending < 0) {
        pending = byte;
        continue;
      }
      const uint32_t word = static_cast<uint32_t>(pending) | static_cast<uint32_t>(byte) << 8;
      pending = -1;
      if (samples.size() >= maxSamples) return false;
      samples.push_back(fromAwgSample14(static_cast<int32_t>(word)));
      markers.push_back(awgMarkerBits(word));
      usage |= markers.back();
    }
  }
  decoded = Signal(std::move(samples), std::move(markers), {usage}, 1);
  return true;
}

}  // namespace awg_wave_files_detail

void AWGCompilerImpl::loadWaveforms(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  namespace walk = awg_wave_files_detail;
  m_wavePaths.insert(m_wavePaths.end(), paths.begin(), paths.end());

  const fs::path cacheKey = m_config.cacheDirectory.empty() ? fs::path() : walk::folderKey(m_config.cacheDirectory);
  std::vector<fs::path> files;
  for (const std::string& path : paths) {
    std::vector<fs::path> found;
    try {
      const fs::path entry(path);
      if (fs::is_directory(entry)) {
        walk::collectFolder(entry, cacheKey, found);
      } else if (!fs::exists(entry)) {
        addMessage(CompilerMessage::WARNING, ErrorMessages::format(msg::kWaveformDoesNotExist, path));
      } else if (fs::is_regular_file(entry)) {
        found.push_back(entry);
      } else {
        // A pipe or a device holds no samples, and opening one could block the worker.
        addMessage(CompilerMessage::WARNING, ErrorMessages::format(msg::kWaveformDoesNotExist, path));
      }
    } catch (const fs::filesystem_error&) {
      addMessage(CompilerMessage::WARNING, ErrorMessages::format(msg::kNoSuchFileDirectory, path));
    }
    // The listing order of a folder is the file system's; sorted, two files of one name
    // in different sub-folders register in the same order everywhere.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }

  const std::shared_ptr<CompileCancelCallback> callback = m_cancelCallback.lock();
  for (const fs::path& file : files) {
    if (callback && callback->cancel()) return;
    const std::string fileName = file.filename().string();
    const std::size_t dot = fileName.rfind('.');
    const std::string name = fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    if (extension == ".csv" || extension == ".txt") {
      m_wavetable->newFileWaveform(name, file.string(), WaveformKind::eCSVFILE);
    } else if (extension == ".bin" || extension == ".wave") {
      loadRawFile(file.string(), name);
    } else if (extension == ".bin16" || extension == ".wave16") {
      QM_LOG(logging::warning) << "Attempting to load waveform file in TORVA sample format. Not yet implemented!";
    }
  }
}

void AWGCompilerImpl::loadRawFile(const std::string& path, const std::string& name) {
  // A raw file is decoded whether the program plays it or not: one larger than the
  // device's waveform memory could never be played, and its samples would take nine
  // bytes each on the host. Refused before they are made.
  const uint64_t deviceLimit =
      m_config.waveformSampleLimit == 0 ? WaveformGenerator::kMaxWaveformSamples : m_config.waveformSampleLimit;
  const uint64_t fileLimit = std::min(WaveformGenerator::kMaxWaveformSamples, deviceLimit);
  const uint64_t left = deviceLimit - std::min(m_rawFileSamples, deviceLimit);
  const uint64_t limit = std::min(fileLimit, left);
  const auto refuse = [&](const std::string& samples) {
    const std::string text = "waveform file '" + path + "' of " + samples + " samples exceeds the limit of " +
                             std::to_string(limit) + " samples (the device's waveform memory of " +
                             std::to_string(deviceLimit) + " samples, " + std::to_string(m_rawFileSamples) +
                             " of them taken by the raw files loaded before)";
    failWith(text);
  };
  // Only a regular file is read, and the open never waits: a pipe put in the place of
  // the file found by the scan must not hold the worker.
  InputFile file(path);
  const auto unreadable = [&] {
    failWith(textWithReason(ErrorMessages::format(msg::kWaveformDoesNotExist, path), file.failure()));
  };
  if (!file.is_open()) unreadable();
  if (file.size() / 2 > limit) refuse(std::to_string(file.size() / 2));
  Signal signal;
  if (!awg_wave_files_detail::decodeRawFile(file, limit, signal)) refuse("more than " + std::to_string(limit));
  // A read error must not pass for the end of a shorter waveform.
  if (file.bad()) unreadable();
  m_rawFileSamples += signal.samples.size();
  m_wavetable->newRawFileWaveform(name, std::move(signal), path, WaveformKind::eRAWFILE);
}

}  // namespace quelmar
