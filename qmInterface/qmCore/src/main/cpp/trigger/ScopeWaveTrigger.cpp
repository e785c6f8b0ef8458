// The edge trigger on scope waves: no filter, times from the wave itself.
#include "qmAnalogTrigger.h"

#include "AppendSupport.h"
#include "QMEvent.h"
#include "TriggerSettings.h"
#include "qmScopeWave.h"

#include <algorithm>
#include <cstddef>

namespace quelmar {

namespace {

/// The samples of a wave read in reference mode, whatever their format.
struct ScopeSamples {
  const uint8_t* data = nullptr;
  std::size_t width = 0;
  unsigned format = 0;  // 0 int16, 1 int32, 2 float

  double at(std::size_t k) const {
    const uint8_t* p = data + k * width;
    switch (format) {
      case 1: return static_cast<double>(readField<int32_t>(p));
      case 2: return static_cast<double>(readField<float>(p));
      default: return static_cast<double>(readField<int16_t>(p));
    }
  }
};

ScopeSamples samplesOf(const qmScopeWave& wave) {
  if (wave.refint32 != nullptr) {
    return {reinterpret_cast<const uint8_t*>(wave.refint32), 4, 1};
  }
  if (wave.reffloat != nullptr) {
    return {reinterpret_cast<const uint8_t*>(wave.reffloat), 4, 2};
  }
  return {reinterpret_cast<const uint8_t*>(wave.refint16), 2, 0};
}

/// The wave of the event, its samples pointing into the event's bytes; false for an
/// event that holds none.
bool waveOfEvent(const QMEvent& event, double timeBase, qmScopeWave& wave) {
  const EventBytes bytes = eventBytes(event);
  switch (event.valueType) {
    case QM_VALUE_SCOPE_WAVE_EX: return initScopeWaveFromEventEx(wave, bytes.data, bytes.size, false, timeBase);
    case QM_VALUE_SCOPE_WAVE: return initScopeWaveFromEvent(wave, bytes.data, bytes.size, false, timeBase);
    case QM_VALUE_SCOPE_WAVE_OLD: return initScopeWaveFromEventV1(wave, bytes.data, bytes.size, false);
    default: return false;
  }
}

}  // namespace

// An event carries one wave, as the scope node takes it.
template <>
void qmAnalogTrigger<qmScopeWave>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                           tickType /*timestamp*/) {
  qmScopeWave wave;
  if (event.count == 0 || !waveOfEvent(event, timeBase, wave)) {
    return;
  }
  const ScopeSamples samples = samplesOf(wave);
  const std::size_t n = std::min<std::size_t>(wave.samplecount, wave.refsamples);
  if (samples.data == nullptr || n == 0) {
    return;
  }
  const uint64_t period = static_cast<uint64_t>(ticks(wave.dt));
  // The oldest layout carries no time: its samples count from the start of the wave.
  const tickType first =
      event.valueType == QM_VALUE_SCOPE_WAVE_OLD ? 0 : wave.timestamp - uint64_t{wave.samplecount} * period;
  for (std::size_t k = 0; k < n; ++k) {
    const tickType t = first + k * period;
    const double x = samples.at(k);
    if (settings->findLevel) {
      findLevelStep(t, x);
    } else if (evaluate(t, x) && !appendStopAfter(queue, maxQueued, 0)) {
      return;
    }
  }
}

}  // namespace quelmar
