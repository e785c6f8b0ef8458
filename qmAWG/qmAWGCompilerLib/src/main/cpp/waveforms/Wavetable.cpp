/*
 * Keeps a compilation's waveforms in a list in registration order, plus a name index that maps
 * each name to its position in that list. Creating methods build a record through makeWaveform
 * (copyWaveform copies its source instead), name generated and copied records from the current
 * line and a running counter, and append every record through registerWaveform. Lookups by name
 * use the index, while findGeneratedWaveform scans the list by generator and arguments. CSV
 * waveforms get their samples late: loadWaveformFile hands them to the CachedParser, then trims
 * them to a playable length and reports the cut through the warning callback. reserveCacheMemory
 * checks the sum of the per-index byte counts against the device's cache memory.
 */
#include "Wavetable.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "CachedParser.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMLog.h"
#include "WavetableDetail.h"

namespace quelmar {
namespace wavetable_detail {

void logUntrackedWarning(const std::string& text) { QM_LOG(logging::warning) << "Warning not tracked: " << text; }

// A Value without a compile-time value says nothing about the samples it would have
// produced, so it matches nothing (Value's own comparison refuses two of them).
bool sameArguments(const std::vector<Value>& left, const std::vector<Value>& right) {
  // Lists of different lengths never match; two empty lists do match, since the loop then never
  // runs.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].tag() == Value::NONE || right[i].tag() == Value::NONE) return false;
    if (!(left[i] == right[i])) return false;
  }
  return true;
}

void trimToPlayableLength(Waveform& waveform, const std::function<void(const std::string&)>& warn) {
  Signal& signal = waveform.signal;
  const uint64_t channels = signal.channels;
  const uint64_t length = signal.length();
  // Example: one channel of 21 samples keeps 16 (21 % 8 = 5 are cut); two channels of 10 frames
  // keep 8 frames, so truncate receives 16 entries.
  const uint64_t group = channels < 2 ? 8 : 4;
  if (length % group == 0) return;
  const uint64_t playable = length - length % group;
  warn(ErrorMessages::format(msg::kWaveformCutDownPlayableLengthSamples, waveform.name, length, playable));
  const uint64_t entries = channels >= 2 ? playable * channels : playable;
  // Resized, not only cut: a marker list shorter than the samples gets its missing bytes.
  signal.truncate(entries);
}

}  // namespace wavetable_detail

Wavetable::Wavetable(const DeviceConstants* deviceConstants, uint32_t nextAddress, uint64_t cacheSizeLimit,
                     std::string cacheFolder)
    : m_deviceConstants(deviceConstants),
      m_nextAddress(nextAddress),
      m_warningCallback(wavetable_detail::logUntrackedWarning) {
  if (m_deviceConstants == nullptr) throw std::invalid_argument("Wavetable needs the device constants, got null");
  m_nameIndex.max_load_factor(1.0f);
  m_cache = std::make_unique<CachedParser>(cacheSizeLimit, std::move(cacheFolder));
}

Wavetable::~Wavetable() = default;

void Wavetable::setWarningCallback(WarningCallback callback) {
  // An empty callback brings back the logging default, so the stored callback is never empty when
  // trimToPlayableLength calls it.
  m_warningCallback = callback ? std::move(callback) : WarningCallback(wavetable_detail::logUntrackedWarning);
}

std::string Wavetable::makeName(const std::string& base) {
  std::string name = "__" + base + "_" + std::to_string(m_currentLine) + "_" + std::to_string(m_nameCounter);
  ++m_nameCounter;
  return name;
}

std::shared_ptr<Waveform> Wavetable::makeWaveform(std::string name, WaveformKind kind) const {
  auto waveform = std::make_shared<Waveform>();
  waveform->name = std::move(name);
  waveform->kind = kind;
  waveform->deviceConstants = m_deviceConstants;
  return waveform;
}

void Wavetable::registerWaveform(const std::shared_ptr<Waveform>& waveform) {
  // The index stores positions in m_waveforms; these stay valid because the code here only ever
  // appends to the list.
  m_waveforms.push_back(waveform);
  // emplace leaves a taken name alone: a name finds the first waveform registered under it.
  m_nameIndex.emplace(waveform->name, m_waveforms.size() - 1);
}

std::shared_ptr<Waveform> Wavetable::newGeneratedWaveform(const std::string& base) {
  auto waveform = makeWaveform(makeName(base), WaveformKind::eGENERATED);
  registerWaveform(waveform);
  return waveform;
}

std::shared_ptr<Waveform> Wavetable::newGeneratedWaveform(Signal signal, const std::string& generator,
                                                          const std::vector<Value>& arguments) {
  auto waveform = makeWaveform(makeName(generator), WaveformKind::eGENERATED);
  // Taken, not copied: a waveform of the device's size held twice would double the
  // compilation's memory.
  waveform->signal = std::move(signal);
  waveform->generator = generator;
  waveform->arguments = arguments;
  registerWaveform(waveform);
  return waveform;
}

std::shared_ptr<Waveform> Wavetable::newFileWaveform(const std::string& name, const std::string& path,
                                                     WaveformKind kind) {
  auto waveform = makeWaveform(name, kind);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  // Both the earlier waveform and the new one are flagged; the index keeps pointing at the first
  // one registered, so getWaveform still finds that one.
  if (const auto earlier = getWaveform(name)) {
    earlier->notUnique = true;
    waveform->notUnique = true;
  }
  registerWaveform(waveform);
  return waveform;
}

std::shared_ptr<Waveform> Wavetable::newRawFileWaveform(const std::string& name, Signal signal,
                                                        const std::string& path, WaveformKind kind) {
  auto waveform = newFileWaveform(name, path, kind);
  waveform->signal = std::move(signal);
  waveform->address = m_nextAddress;
  return waveform;
}

std::shared_ptr<Waveform> Wavetable::copyWaveform(const Waveform& source) {
  auto waveform = std::make_shared<Waveform>(source);
  waveform->name = makeName(source.name);
  // The copy starts unmodified with one use, so a copied generated waveform can again match in
  // findGeneratedWaveform; its name is made from the source's, e.g. "__w_4_0" from "w".
  waveform->useCount = 1;
  waveform->modified = false;
  registerWaveform(waveform);
  return waveform;
}

std::shared_ptr<Waveform> Wavetable::getWaveform(const std::string& name) const {
  const auto found = m_nameIndex.find(name);
  if (found == m_nameIndex.end()) return nullptr;
  return m_waveforms[found->second];
}

bool Wavetable::contains(const std::string& name) const { return m_nameIndex.count(name) != 0; }

std::shared_ptr<Waveform> Wavetable::findGeneratedWaveform(const std::string& generator,
                                                           const std::vector<Value>& arguments) const {
  for (const auto& waveform : m_waveforms) {
    // A linear scan in registration order: the first match wins, and modified waveforms are
    // skipped.
    if (waveform->kind != WaveformKind::eGENERATED || waveform->modified || waveform->generator != generator) continue;
    if (wavetable_detail::sameArguments(waveform->arguments, arguments)) return waveform;
  }
  return nullptr;
}

const std::shared_ptr<Waveform>& Wavetable::validWaveform(const std::string& name) const {
  const auto found = m_nameIndex.find(name);
  if (found == m_nameIndex.end()) throw WavetableException(ErrorMessages::format(msg::kNoWaveformNameFound, name));
  const auto& waveform = m_waveforms[found->second];
  // A registered name can still be refused here: a waveform with neither a file record nor a
  // generator name, as newGeneratedWaveform(base) leaves it, counts as uninitialised.
  if (!waveform->file && waveform->generator.empty()) throw WavetableException(ErrorMessages::format(msg::kTriedAccessUninitializedWaveform));
  return waveform;
}

void Wavetable::validateWaveform(const std::string& name) const { validWaveform(name); }

uint32_t Wavetable::getWaveformLength(const std::string& name) const { return validWaveform(name)->length(); }

void Wavetable::loadWaveformFile(const std::shared_ptr<Waveform>& waveform) {
  // A loaded waveform is never read twice, and only CSV waveforms are read late.
  if (!waveform || waveform->kind != WaveformKind::eCSVFILE || !waveform->signal.samples.empty()) return;
  try {
    m_cache->parseCsvFile(waveform, static_cast<int32_t>(m_deviceConstants->deviceType));
  } catch (const CsvException& e) {
    // Rethrown with the same text, so callers of the table catch only WavetableException; the trim
    // below runs only after a successful read.
    throw WavetableException(e.what());
  }
  wavetable_detail::trimToPlayableLength(*waveform, m_warningCallback);
}

bool Wavetable::reserveCacheMemory(uint64_t index, uint64_t bytes) {
  // Overwrites any earlier reservation under the same index instead of adding to it, and the entry
  // stays even when the check below fails.
  m_cacheMemory[index] = bytes;
  uint64_t total = 0;
  for (const auto& entry : m_cacheMemory) {
    // A sum past 64 bits is far beyond any cache memory: say so instead of wrapping to a
    // small number that would fit.
    if (entry.second > std::numeric_limits<uint64_t>::max() - total) return false;
    total += entry.second;
  }
  // The total must be strictly below the cache size: entries of 3 and 5 bytes against a cache of 8
  // bytes fail.
  return total < m_deviceConstants->cacheMemorySize;
}

}  // namespace quelmar
