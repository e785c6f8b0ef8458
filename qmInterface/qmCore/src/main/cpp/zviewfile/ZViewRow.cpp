#include "ZViewRow.h"

#include "CoreSweeperWave.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "TemplateFields.h"

#include <cmath>
#include <limits>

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
}  // namespace zviewrow

std::string fillZViewRow(const std::string& rowTemplate, const ZViewRowValues& v) {
  std::string row = rowTemplate;
  fillTemplateField(row, "${frequency}", v.frequencyPattern, v.frequency);
  fillTemplateField(row, "${phase}", "%e", v.phase);
  fillTemplateField(row, "${realz}", "%e", v.realz);
  fillTemplateField(row, "${imagz}", "%e", v.imagz);
  fillTemplateField(row, "${absz}", "%e", v.absz);
  fillTemplateField(row, "${phasez}", "%e", v.phasez);
  fillTemplateField(row, "${flags}", "%e", v.flags);
  fillTemplateField(row, "${param0}", "%e", v.param0);
  fillTemplateField(row, "${param1}", "%e", v.param1);
  fillTemplateField(row, "${drive}", "%e", v.drive);
  fillTemplateField(row, "${bias}", "%e", v.bias);
  fillTemplateField(row, "${timestamp}", "%d", v.timestamp);
  fillTemplateField(row, "${counter}", "%d", v.counter);
  fillTemplateField(row, "${time_sec}", "%e", v.timeSec);
  fillTemplateField(row, "${real}", "%e", v.real);
  fillTemplateField(row, "${imag}", "%e", v.imag);
  return row;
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
