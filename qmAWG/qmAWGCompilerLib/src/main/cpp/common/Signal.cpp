/*
 * Signal holds interleaved samples of its channels, one marker byte per sample, and per channel
 * the OR of every marker written to it. A compact form keeps only int16 levels, each standing for
 * level / kLevelScale. values() reads either form as doubles, and expand() turns the compact form
 * into samples for good.
 */
#include "Signal.h"

#include <cmath>
#include <utility>

namespace quelmar {

// Only the low 16 bits of channels_ are kept, so 65537 becomes 1 channel.
Signal::Signal(std::vector<double> samples_, std::vector<uint8_t> markers_, std::vector<uint8_t> markerUsage_,
               int32_t channels_)
    : samples(std::move(samples_)),
      markers(std::move(markers_)),
      markerUsage(std::move(markerUsage_)),
      channels(static_cast<uint16_t>(static_cast<uint32_t>(channels_) & 0xFFFFu)) {
  // Markers are padded with 0 or cut to one per sample, and the usage to one entry per channel.
  markers.resize(samples.size(), 0);
  markerUsage.resize(channels, 0);
}

Signal::Signal(std::vector<double> samples_, uint16_t channels_)
    : samples(std::move(samples_)), markers(samples.size(), 0), markerUsage(channels_, 0), channels(channels_) {}

Signal::Signal(uint64_t length, uint16_t channels_) : markerUsage(channels_, 0), channels(channels_) {
  // Only reserves room; the signal stays empty until append.
  samples.reserve(length * channels_);
  markers.reserve(length * channels_);
}

Signal::Signal(uint64_t length, uint8_t marker, uint16_t channels_, double value)
    : samples(length, value), markers(length, marker), markerUsage(channels_, marker), channels(channels_) {}

void Signal::append(double value, uint8_t marker) {
  const std::size_t index = samples.size();
  samples.push_back(value);
  markers.push_back(marker);
  // Taking the index modulo 0 channels is undefined: such a signal keeps no usage.
  if (channels != 0) markerUsage[index % channels] |= marker;
}

// Samples per channel, e.g. 10 samples on 2 channels give 5; with 0 or 1 channel it is the whole
// count.
uint64_t Signal::length() const { return channels > 1 ? sampleCount() / channels : sampleCount(); }

Signal Signal::compactFill(uint64_t length, int16_t level, uint16_t channels_) {
  Signal signal(uint64_t{0}, channels_);
  signal.levels.assign(length, level);
  return signal;
}

bool Signal::exactLevel(double value, int16_t& level) {
  const double scaled = value * kLevelScale;
  // NaN fails both comparisons, so it is refused here before the cast.
  if (!(scaled >= -kLevelScale && scaled <= kLevelScale)) return false;
  // The cast truncates toward zero; the test below accepts it only when dividing back gives value
  // exactly.
  level = static_cast<int16_t>(scaled);
  // The same double back, bit for bit (a negative zero has no level of its own).
  return level / kLevelScale == value && !(value == 0.0 && std::signbit(value));
}

std::vector<double> Signal::values() const {
  if (!compact()) return samples;
  std::vector<double> result(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) result[k] = levels[k] / kLevelScale;
  return result;
}

void Signal::expand() {
  if (!compact()) return;
  std::vector<double> expanded = values();
  // A compact signal may carry no markers, so they are padded with 0 to one per sample.
  markers.resize(expanded.size(), 0);
  samples = std::move(expanded);
  // Swapping with an empty vector frees the levels' memory, which clear() would keep.
  std::vector<int16_t>().swap(levels);
}

void Signal::truncate(uint64_t count) {
  if (compact()) {
    levels.resize(count);
    // A compact signal may keep no markers, so they are only cut when present.
    if (!markers.empty()) markers.resize(count);
    return;
  }
  samples.resize(count);
  markers.resize(count);
}

}  // namespace quelmar
