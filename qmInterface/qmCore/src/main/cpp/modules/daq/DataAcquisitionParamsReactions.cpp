// What the data acquisition module does when a parameter changes: fit buffers, delay and
// duration into each other, follow the device, keep the spectrum settings consistent.
#include "DataAcquisitionParams.h"

#include "FFTWindow.h"
#include "ModuleHelpers.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quelmar {

namespace {

// More buffer periods than this per input node would hold more empty chunks than any
// measurement needs; a longer delay or duration is refused by the capacity rule instead.
constexpr int64_t kMaxBufferCount = 100000;

// The window values "fft/window" accepts; any value outside this table is refused by
// onChangeFftWindow.
constexpr FFT_WINDOW_enum kWindowKinds[] = {FFT_WINDOW_RECTANGULAR, FFT_WINDOW_HANN,        FFT_WINDOW_HAMMING,
                                            FFT_WINDOW_BLACKMAN_HARRIS_4, FFT_WINDOW_EXPONENTIAL,
                                            FFT_WINDOW_COSINE, FFT_WINDOW_COSINE_SQUARE};

// Reinterprets the value through uint64 and keeps its low 32 bits: -1 gives 0xFFFFFFFF, and 2^32 +
// 5 gives 5.
uint32_t lowBits(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

bool namesWindowKind(int64_t value) {
  return std::any_of(std::begin(kWindowKinds), std::end(kWindowKinds),
                     [value](FFT_WINDOW_enum kind) { return value == static_cast<int64_t>(kind); });
}

}  // namespace

// Turning on clears the finished flag before restarting; turning off only marks the run finished.
void DataAcquisitionParams::onChangeEnable() {
  enable = enableParam->value != 0;
  if (enable) {
    setFinishedFlag(false);
    restartIfRunning();
  } else {
    setFinishedFlag(true);
  }
}

// Align and fill are only warned about and stay set in flags.
void DataAcquisitionParams::onChangeFlags() {
  flags = lowBits(flagsParam->value);
  if (hasInputFlag(flags, kInputFlagAlign)) {
    QM_LOG(logging::warning) << "Flag 'align' (" << kInputFlagAlign << ") is not supported by "
                             << kDataAcquisitionModuleName << " and will be ignored.";
  }
  if (hasInputFlag(flags, kInputFlagFillHoles)) {
    QM_LOG(logging::warning) << "Flag 'fill' (" << kInputFlagFillHoles << ") is not supported by "
                             << kDataAcquisitionModuleName << " and will be ignored.";
  }
  // Example: setting 0 makes flags equal kInputFlagDetectLoss; the nested reaction finds the bit
  // set and stops there.
  if (!hasInputFlag(flags, kInputFlagDetectLoss)) {
    // Sample loss is always detected; the parameter's reaction runs once more.
    flags |= kInputFlagDetectLoss;
    flagsParam->set(static_cast<int64_t>(flags));
  }
}

// An empty device is accepted without reading anything, so timeBase stays as it was.
void DataAcquisitionParams::onChangeDevice() {
  if (device.empty()) return;
  if (!containsDeviceId(device)) QM_THROW(QMAPIException("Device serial '" + device + "' is ill formed"));
  const double before = timeBase;
  readDevice();
  // A duration accepted while no clock was known may be shorter than one tick per column.
  if (timeBase != before && timeBase > 0.0 && std::isfinite(timeBase)) checkDuration();
}

void DataAcquisitionParams::onChangeEndless() { settings.endless = endless; }

// The member is cleared before the set of 0, so the nested reaction returns at the first line and
// requests nothing more.
void DataAcquisitionParams::onChangeForceTrigger() {
  if (!forceTrigger) return;
  requestForcedTrigger();
  forceTrigger = false;
  forceTriggerParam->set(int64_t{0});
}

// An unknown value is written back to the last accepted window; the nested reaction then finds a
// known kind and keeps it.
void DataAcquisitionParams::onChangeFftWindow() {
  const int64_t requested = fftWindowParam->value;
  if (namesWindowKind(requested)) {
    fftWindow = static_cast<int32_t>(requested);
    return;
  }
  // A window kind the FFT cannot make would end the spectra of every later segment.
  QM_LOG(logging::warning) << "FFT window " << requested << " names no window kind. Keeping window " << fftWindow
                           << ".";
  fftWindowParam->set(static_cast<int64_t>(fftWindow));
}

void DataAcquisitionParams::onChangeSpectrumEnable() {
  if (spectrumEnable) restartIfRunning();
}

// Keeps the refresh rate at or below the span, e.g. refresh 5 Hz with a new span of 2 Hz gives 1
// Hz. The set then runs the refresh-rate reaction, adjustBufferSize.
void DataAcquisitionParams::onChangeFrequencySpan() {
  if (refreshRate > frequencySpan) {
    refreshRate = frequencySpan * 0.5;
    refreshRateParam->set(refreshRate);
  }
  if (spectrumEnable) restartIfRunning();
}

// The flag is cleared at once, so it acts as a one-time request; only a real request restarts the
// measurement.
void DataAcquisitionParams::onChangeAutoBandwidth() {
  applyAutoBandwidth();
  const bool requested = autoBandwidth;
  autoBandwidth = false;
  autoBandwidthParam->set(int64_t{0});
  if (requested) restartIfRunning();
}

void DataAcquisitionParams::onChangeHysteresis() {
  settings.setHysteresis(hysteresisParam->value);
}

// Capacity is every buffer period but the newest, less the margin: 2 periods of 0.2 s with a 0.1 s
// margin give 0.1 s. A delay of -0.5 s then becomes -0.1 s. With delay 0.05 s and duration 0.2 s,
// the duration becomes 0.1 s and the delay becomes 0.
void DataAcquisitionParams::limitToBufferCapacity() {
  TriggerSettings& s = settings;
  const double capacity = static_cast<double>(bufferCount - 1) * bufferSize - bufferMargin;
  if (s.delay < -capacity) {
    s.delay = -capacity;
    delayParam->set(s.delay);
  }
  if (s.delay + s.duration > capacity) {
    QM_LOG(logging::status) << "Readjustment of duration " << capacity << " " << s.delay + s.duration;
    s.duration = std::min(s.duration, capacity);
    s.delay = std::min(s.delay, capacity - s.duration);
    delayParam->set(s.delay);
    durationParam->set(s.duration);
  }
}

// bufferSize is max(1/refreshRate, margin): 5 Hz gives 0.2 s, while 200 Hz gives 0.1 s. With no
// delay, a 0.35 s duration gives ceil(0.45 / 0.2) + 1 = 4 periods.
void DataAcquisitionParams::adjustBufferSize() {
  TriggerSettings& s = settings;
  checkDuration();
  if (refreshRate > 0.0) {
    bufferSize = std::max(1.0 / refreshRate, bufferMargin);
    bufferSizeParam->set(bufferSize);
  }
  // Computed in double and bounded before the conversion: a huge delay or duration must
  // not reach an undefined conversion nor a buffer of billions of chunks.
  const double periods = std::ceil((std::fabs(s.delay) + s.duration + bufferMargin) / bufferSize) + 1.0;
  // The count is at least 2 and at most kMaxBufferCount; the buffers are rebuilt only when the
  // count really changes.
  int64_t n = 2;
  if (periods >= static_cast<double>(kMaxBufferCount)) {
    n = kMaxBufferCount;
  } else if (periods > 2.0) {
    n = static_cast<int64_t>(periods);
  }
  if (n != bufferCount) {
    bufferCount = n;
    bufferCountParam->set(n);
    applyBufferCount();
  }
  // The capacity check comes after the count change, so it measures the new buffers.
  limitToBufferCapacity();
  restartFrameClock();
  bufferPeriodChanged();
  QM_LOG(logging::status) << "Updated the Data Acquisition Module buffer size automatically to " << bufferSize
                          << "s in order to match the requested recording time.";
}

// While timeBase is 0 the minimum is 0, so any non-negative duration passes until a device is
// known.
void DataAcquisitionParams::checkDuration() {
  const double minimum = static_cast<double>(settings.gridCols) * timeBase;
  if (minimum > settings.duration) {
    QM_LOG(logging::warning) << "Duration must not be smaller or equal to zero and must be at least the device time "
                                "base times the number of grid columns. Will change it to "
                             << minimum;
    settings.duration = minimum;
    durationParam->set(minimum);
  }
}

// Only a real mode change discards the measured sample spacing; setting the same mode again keeps
// it.
void DataAcquisitionParams::onChangeGridMode() {
  const auto mode = static_cast<int32_t>(lowBits(gridModeParam->value));
  if (mode != settings.gridMode) sampleSpacingKnown = false;
  settings.gridMode = mode;
}

void DataAcquisitionParams::onChangeGridCols() {
  TriggerSettings& s = settings;
  if (s.gridMode == 4) {
    if (sampleSpacingKnown) {
      // On the exact grid the duration is a whole number of sample spacings: 100 columns at 8
      // ticks of 1e-8 s give 8e-6 s.
      s.duration = static_cast<double>(static_cast<uint64_t>(s.gridCols) * sampleSpacing) * timeBase;
      QM_LOG(logging::status) << "Updating duration to " << s.duration << "s (" << sampleSpacing << ")"
                              << " due to a column size change.";
      durationParam->set(s.duration);
    }
  } else {
    checkDuration();
  }
  restartIfRunning();
}

// Waterfall needs row repetition: turning row repetition off while waterfall is on is reverted to
// 1.
void DataAcquisitionParams::onChangeGridRowRepetition() {
  if (waterfall && !settings.gridRowRepetition) {
    settings.gridRowRepetition = true;
    gridRowRepetitionParam->set(int64_t{1});
  }
  restartIfRunning();
}

void DataAcquisitionParams::onChangeGridDirection() {
  settings.gridDirection = static_cast<int32_t>(lowBits(gridDirectionParam->value));
}

}  // namespace quelmar
