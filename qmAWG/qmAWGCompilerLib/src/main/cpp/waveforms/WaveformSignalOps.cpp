// The pure signal operations several waveform functions share; they use none of the
// generator's state.
#include "WaveformGenerator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quelmar {

Signal WaveformGenerator::reverse(const Signal& signal) {
  if (signal.channels == 1) {
    std::vector<double> samples(signal.samples.rbegin(), signal.samples.rend());
    std::vector<uint8_t> markers(signal.markers.rbegin(), signal.markers.rend());
    return Signal(std::move(samples), std::move(markers), signal.markerUsage, 1);
  }
  // Stepping back by 0 channels would never end: no channels, no frames.
  if (signal.channels == 0) return Signal(std::vector<double>(), std::vector<uint8_t>(), signal.markerUsage, 0);

  const int64_t channels = signal.channels;
  const int64_t count = static_cast<int64_t>(signal.samples.size());
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  samples.reserve(signal.samples.size());
  markers.reserve(signal.samples.size());
  for (int64_t start = count - channels; start >= 0; start -= channels) {
    samples.insert(samples.end(), signal.samples.begin() + start, signal.samples.begin() + start + channels);
    markers.insert(markers.end(), signal.markers.begin() + start, signal.markers.begin() + start + channels);
  }
  return Signal(std::move(samples), std::move(markers), signal.markerUsage, signal.channels);
}

Signal WaveformGenerator::interpolate(uint64_t steps, const std::vector<double>& fromFrame,
                                      const std::vector<double>& toFrame, const std::vector<uint8_t>& fromMarkers,
                                      const std::vector<uint8_t>& toMarkers) {
  const std::size_t width = fromFrame.size();
  if (toFrame.size() < width || fromMarkers.size() < width || toMarkers.size() < width) {
    throw std::invalid_argument("interpolate: the frames and marker lists must hold one entry per channel");
  }
  const auto channels = static_cast<uint16_t>(width & 0xFFFFu);
  // Without channels there is nothing to emit: do not count through the steps.
  if (width == 0) return Signal(uint64_t{0}, channels);
  Signal result(steps, channels);
  const double total = static_cast<double>(steps);
  for (uint64_t i = 1; i <= steps; ++i) {
    const double step = static_cast<double>(i);
    for (std::size_t j = 0; j < width; ++j) {
      result.append((toFrame[j] - fromFrame[j]) * step / total + fromFrame[j],
                    static_cast<uint8_t>(toMarkers[j] | fromMarkers[j]));
    }
  }
  return result;
}

Signal WaveformGenerator::sawtoothTriangle(uint32_t count, double amplitude, double periods, double riseFraction,
                                           double phase) {
  Signal result(uint64_t{count}, 1);
  const double period = static_cast<double>(count) / periods;
  // 0 periods make the period infinite and every sample NaN: give silence instead.
  if (!(std::isfinite(period) && period > 0.0)) {
    for (uint32_t i = 0; i < count; ++i) result.append(0.0, 0);
    return result;
  }
  const double rise = riseFraction * period * 0.5;
  const double fall = (1.0 - riseFraction) * period;
  const double offset = phase / 6.283185307179586 * period;
  for (uint32_t i = 0; i < count; ++i) {
    double x = std::fmod(static_cast<double>(i) + offset, period);
    // fmod keeps the sign of a negative phase; below -rise the first segment would run
    // past the amplitude. Such a point lies that far before the end of the period. (Above
    // -rise the first segment is the continuation of the last one, so it stays as is.)
    if (x < -rise) x += period;
    double value;
    if (rise > x) {
      value = x / rise * amplitude;
    } else if (rise + fall > x) {
      value = (1.0 - (x - rise) / fall) * (amplitude + amplitude) - amplitude;
    } else {
      value = (x - rise - fall) / rise * amplitude - amplitude;
    }
    result.append(value, 0);
  }
  return result;
}

}  // namespace quelmar
