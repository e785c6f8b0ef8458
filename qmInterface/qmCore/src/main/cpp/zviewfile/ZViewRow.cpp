#include "ZViewRow.h"

#include "CoreSweeperWave.h"
#include "NumberText.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "TemplateFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <utility>

namespace quelmar {

namespace zviewrow {
// The double signals in the order they are looked up; "flags" and "nexttimestamp"
// (integer signals) come after "phasez" and "bias".
enum DoubleSignal : std::size_t { kFrequency, kPhase, kRealz, kImagz, kAbsz, kPhasez, kParam0, kParam1, kDrive, kBias };

void logMissing(const std::string& name) { QM_LOG(logging::error) << "Signal '" << name << "' not found."; }

const std::vector<double>* findDouble(const CoreSweeperWave& wave, const std::string& name) {
  const auto found = wave.doubleSignals.find(name);
  if (found != wave.doubleSignals.end()) return &found->second;
  logMissing(name);
  return nullptr;
}

const std::vector<uint64_t>* findInteger(const CoreSweeperWave& wave, const std::string& name) {
  const auto found = wave.integerSignals.find(name);
  if (found != wave.integerSignals.end()) return &found->second;
  logMissing(name);
  return nullptr;
}
/// The placeholders of a row, in the order fillZViewRow fills them.
enum RowField : int {
  kRowFrequency, kRowPhase, kRowRealz, kRowImagz, kRowAbsz, kRowPhasez, kRowFlags, kRowParam0, kRowParam1,
  kRowDrive, kRowBias, kRowTimestamp, kRowCounter, kRowTimeSec, kRowReal, kRowImag, kRowFieldCount
};
const char* const kRowPlaceholders[kRowFieldCount] = {
    "${frequency}", "${phase}", "${realz}",     "${imagz}",   "${absz}",    "${phasez}", "${flags}", "${param0}",
    "${param1}",    "${drive}", "${bias}",      "${timestamp}", "${counter}", "${time_sec}", "${real}", "${imag}"};

/// Calls use(pattern, value) with the pattern and the value of a field of the row.
template <class Use>
void withRowField(int field, const ZViewRowValues& v, Use&& use) {
  switch (field) {
    case kRowFrequency: return use(v.frequencyPattern, v.frequency);
    case kRowPhase: return use("%e", v.phase);
    case kRowRealz: return use("%e", v.realz);
    case kRowImagz: return use("%e", v.imagz);
    case kRowAbsz: return use("%e", v.absz);
    case kRowPhasez: return use("%e", v.phasez);
    case kRowFlags: return use("%e", v.flags);
    case kRowParam0: return use("%e", v.param0);
    case kRowParam1: return use("%e", v.param1);
    case kRowDrive: return use("%e", v.drive);
    case kRowBias: return use("%e", v.bias);
    case kRowTimestamp: return use("%d", v.timestamp);
    case kRowCounter: return use("%d", v.counter);
    case kRowTimeSec: return use("%e", v.timeSec);
    case kRowReal: return use("%e", v.real);
    case kRowImag: return use("%e", v.imag);
    default: return;
  }
}

/// The digits of "%e" (6) and "%0.12e" (12), the frequency's two patterns; -1 for another.
int scientificDigits(const char* pattern) {
  if (std::strcmp(pattern, "%e") == 0) return 6;
  if (std::strcmp(pattern, "%0.12e") == 0) return 12;
  return -1;
}

/// A value as boost::format prints it with pattern, which is "%e", "%0.12e" or "%d".
void appendFormatted(std::string& text, const char* pattern, double value) {
  char buffer[kNumberTextMaxChars];
  text.append(buffer, writeScientificNumber(buffer, value, scientificDigits(pattern)));
}

// Integers stay decimal under "%e" as under "%d": boost::format applies the pattern as
// stream flags, which an integer ignores.
void appendFormatted(std::string& text, const char* /*pattern*/, uint64_t value) {
  char buffer[kNumberTextMaxChars];
  text.append(buffer, writeIntegerNumber(buffer, value));
}
}  // namespace zviewrow

std::string fillZViewRow(const std::string& rowTemplate, const ZViewRowValues& v) {
  using namespace zviewrow;
  std::string row = rowTemplate;
  for (int field = 0; field < kRowFieldCount; ++field) {
    withRowField(field, v, [&row, field](const char* pattern, auto value) {
      fillTemplateField(row, kRowPlaceholders[field], pattern, value);
    });
  }
  return row;
}

ZViewRowFormat::ZViewRowFormat(std::string rowTemplate) : m_template(std::move(rowTemplate)) {
  using namespace zviewrow;
  // Placeholders never overlap (each starts with "${" and holds no "$"), so their
  // occurrences in the template are exactly what the filling one after the other finds,
  // as long as no filled value can complete a placeholder with the text around it.
  std::vector<std::pair<std::size_t, int>> found;
  for (int field = 0; field < kRowFieldCount; ++field) {
    const std::string placeholder = kRowPlaceholders[field];
    for (auto at = m_template.find(placeholder); at != std::string::npos;
         at = m_template.find(placeholder, at + placeholder.size())) {
      found.emplace_back(at, field);
    }
  }
  std::sort(found.begin(), found.end());
  std::size_t position = 0;
  for (const auto& [at, field] : found) {
    m_pieces.push_back(Piece{m_template.substr(position, at - position), field});
    position = at + std::strlen(kRowPlaceholders[field]);
  }
  m_pieces.push_back(Piece{m_template.substr(position), -1});
  m_direct = std::none_of(m_pieces.begin(), m_pieces.end(),
                          [](const Piece& piece) { return piece.text.find('$') != std::string::npos; });
}

void ZViewRowFormat::append(std::string& text, const ZViewRowValues& values) const {
  if (m_direct && zviewrow::scientificDigits(values.frequencyPattern) > 0 &&
      std::locale() == std::locale::classic()) {
    appendDirect(text, values);
  } else {
    text += fillZViewRow(m_template, values);
  }
}

void ZViewRowFormat::appendDirect(std::string& text, const ZViewRowValues& v) const {
  using namespace zviewrow;
  for (const Piece& piece : m_pieces) {
    text += piece.text;
    if (piece.field < 0) continue;
    withRowField(piece.field, v, [&text](const char* pattern, auto value) { appendFormatted(text, pattern, value); });
  }
}

double zviewElapsedSeconds(uint64_t timestamp, uint64_t reference, double timeBase) {
  return static_cast<double>(static_cast<int64_t>(timestamp - reference)) * timeBase;
}

ZViewRowValues zviewImpedanceRow(const CoreImpedanceSample& sample, uint64_t counter, uint64_t firstTimestamp,
                                 double timeBase) {
  ZViewRowValues v;
  v.frequency = sample.frequency;
  v.phase = sample.phase;
  v.realz = sample.realz;
  v.imagz = sample.imagz;
  v.absz = std::sqrt(sample.realz * sample.realz + sample.imagz * sample.imagz);
  v.phasez = std::atan2(sample.imagz, sample.realz);
  v.flags = sample.flags;
  v.param0 = sample.param0;
  v.param1 = sample.param1;
  v.drive = sample.drive;
  v.bias = sample.bias;
  v.timestamp = sample.timestamp;
  v.counter = counter;
  v.timeSec = zviewElapsedSeconds(sample.timestamp, firstTimestamp, timeBase);
  v.real = sample.realz;
  v.imag = sample.imagz;
  return v;
}

ZViewSweeperSignals::ZViewSweeperSignals(const CoreSweeperWave& wave) {
  using zviewrow::findDouble;
  using zviewrow::findInteger;
  // Looked up in the order of the row's placeholders, so the log lists them that way.
  m_doubles.resize(zviewrow::kBias + 1, nullptr);
  m_doubles[zviewrow::kFrequency] = findDouble(wave, "frequency");
  m_doubles[zviewrow::kPhase] = findDouble(wave, "phase");
  m_doubles[zviewrow::kRealz] = findDouble(wave, "realz");
  m_doubles[zviewrow::kImagz] = findDouble(wave, "imagz");
  m_doubles[zviewrow::kAbsz] = findDouble(wave, "absz");
  m_doubles[zviewrow::kPhasez] = findDouble(wave, "phasez");
  m_flags = findInteger(wave, "flags");
  m_doubles[zviewrow::kParam0] = findDouble(wave, "param0");
  m_doubles[zviewrow::kParam1] = findDouble(wave, "param1");
  m_doubles[zviewrow::kDrive] = findDouble(wave, "drive");
  m_doubles[zviewrow::kBias] = findDouble(wave, "bias");
  m_nextTimestamps = findInteger(wave, "nexttimestamp");
  const auto* frequency = m_doubles[zviewrow::kFrequency];
  // A missing signal stands for samplecount points, as the wave's own lookup answers.
  m_points = frequency != nullptr ? frequency->size() : static_cast<std::size_t>(wave.samplecount);
}

double ZViewSweeperSignals::value(std::size_t signal, std::size_t index) const {
  const auto* values = m_doubles[signal];
  if (values == nullptr || index >= values->size()) return std::numeric_limits<double>::quiet_NaN();
  return (*values)[index];
}

uint64_t ZViewSweeperSignals::integer(const std::vector<uint64_t>* signal, std::size_t index) const {
  if (signal == nullptr || index >= signal->size()) return 0;
  return (*signal)[index];
}

ZViewRowValues ZViewSweeperSignals::row(std::size_t index, double timeBase) const {
  using namespace zviewrow;
  ZViewRowValues v;
  v.frequencyPattern = "%0.12e";
  v.frequency = value(kFrequency, index);
  v.phase = value(kPhase, index);
  v.realz = value(kRealz, index);
  v.imagz = value(kImagz, index);
  v.absz = value(kAbsz, index);
  v.phasez = value(kPhasez, index);
  v.flags = integer(m_flags, index);
  v.param0 = value(kParam0, index);
  v.param1 = value(kParam1, index);
  v.drive = value(kDrive, index);
  v.bias = value(kBias, index);
  v.timestamp = integer(m_nextTimestamps, index);
  v.counter = index;
  v.timeSec = zviewElapsedSeconds(v.timestamp, integer(m_nextTimestamps, 0), timeBase);
  v.real = v.realz;
  v.imag = v.imagz;
  return v;
}

}  // namespace quelmar
