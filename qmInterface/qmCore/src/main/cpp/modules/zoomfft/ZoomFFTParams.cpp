// The zoom FFT's parameter table, one parameter per line in registration order.
#include "ZoomFFTParams.h"

#include "BinaryFFT.h"
#include "FFTWindow.h"
#include "ModuleParamRegistry.h"
#include "ModuleValueDblRef.h"
#include "QMLog.h"

#include <mutex>

namespace quelmar {

namespace {

constexpr int32_t kZoomNoFlags = 0;
const ModuleParamLimits<int64_t> kZoomAnyInt{};
const ModuleParamLimits<double> kZoomAnyDouble{};
// A record of 2^bit complex samples: below 16 points no spectrum ever comes, above
// 2^24 the ring alone would take hundreds of MiB.
const ModuleParamLimits<int64_t> kZoomBitLimits{static_cast<int64_t>(impl::kZoomFFTMinBit),
                                                static_cast<int64_t>(impl::kZoomFFTMaxBit), nullptr, nullptr};
// An overlap of 1 would never let a new record start.
const ModuleParamLimits<double> kZoomOverlapLimits{0.0, 0.99, nullptr, nullptr};

bool isWindowKind(int64_t value) {
  switch (value) {
    case FFT_WINDOW_RECTANGULAR:
    case FFT_WINDOW_HANN:
    case FFT_WINDOW_HAMMING:
    case FFT_WINDOW_BLACKMAN_HARRIS_4:
    case FFT_WINDOW_EXPONENTIAL:
    case FFT_WINDOW_COSINE:
    case FFT_WINDOW_COSINE_SQUARE: return true;
    default: return false;
  }
}

}  // namespace

ZoomFFTParams::ZoomFFTParams(ModuleParamRegistry& r) : m_registry(r) {
  const auto restart = [this] { restartIfRunning(); };
  r.makeParam(deviceParam, "device", device, kZoomNoFlags, [this] { onChangeDevice(); });
  r.makeParam(bitParam, "bit", bit, kZoomBitLimits, kZoomNoFlags, restart);
  r.makeParam(overlapParam, "overlap", overlap, std::make_unique<ModuleValueDblRef<double>>(overlap),
              kZoomOverlapLimits, kZoomNoFlags, restart);
  // Unbound: a refused mode must not reach the member first.
  r.makeUnboundParam(modeParam, "mode", static_cast<int64_t>(mode), kZoomAnyInt, kZoomNoFlags,
                     [this] { onChangeMode(); });
  r.makeParam(loopcountParam, "loopcount", loopcount, kZoomAnyInt, kZoomNoFlags);
  r.makeParam(endlessParam, "endless", endless, 0, kZoomAnyInt, kZoomNoFlags);
  r.makeParam(absoluteParam, "absolute", absolute, 0, kZoomAnyInt, kZoomNoFlags, restart);
  r.makeParam(settlingTimeParam, "settling/time", settlingTime,
              std::make_unique<ModuleValueDblRef<double>>(settlingTime), kZoomAnyDouble, kZoomNoFlags, restart);
  r.makeParam(settlingTcParam, "settling/tc", settlingTc, std::make_unique<ModuleValueDblRef<double>>(settlingTc),
              kZoomAnyDouble, kZoomNoFlags, restart);
  r.makeUnboundParam(windowParam, "window", static_cast<int64_t>(window), kZoomAnyInt, kZoomNoFlags,
                     [this] { onChangeWindow(); });
}

ZoomFFTParams::~ZoomFFTParams() = default;

void ZoomFFTParams::onChangeDevice() {
  if (device.empty()) {
    QM_LOG(logging::warning) << "No device available. Will use default value.";
  } else {
    readTimeBase();
  }
  restartIfRunning();
}

void ZoomFFTParams::onChangeMode() {
  const int64_t requested = modeParam->value;
  // A mode the calculators do not know would end the module at its first transform.
  if (requested < 0 || requested > static_cast<int64_t>(impl::kZoomFFTLastMode)) {
    QM_LOG(logging::warning) << "Zoom FFT mode " << requested << " is not 0 to " << impl::kZoomFFTLastMode
                             << "; the mode stays " << mode << ".";
    keepPrevious(*modeParam, static_cast<int64_t>(mode));
    return;
  }
  mode = static_cast<uint64_t>(requested);
  restartIfRunning();
}

void ZoomFFTParams::onChangeWindow() {
  const int64_t requested = windowParam->value;
  // A window that is no kind would end the module at its first transform.
  if (!isWindowKind(requested)) {
    QM_LOG(logging::warning) << "Zoom FFT window " << requested << " is no window kind; the window stays " << window
                             << ".";
    keepPrevious(*windowParam, static_cast<int64_t>(window));
    return;
  }
  window = static_cast<uint32_t>(requested);
  restartIfRunning();
}

void ZoomFFTParams::keepPrevious(ModuleParamInt& param, int64_t previous) {
  std::lock_guard<std::recursive_mutex> lock(m_registry.mutex());
  param.value = previous;
  param.markChanged();
}

}  // namespace quelmar
