#include "Signal.h"

#include <utility>

namespace quelmar {

Signal::Signal(std::vector<double> samples_, std::vector<uint8_t> markers_, std::vector<uint8_t> markerUsage_,
               int32_t channels_)
    : samples(std::move(samples_)),
      markers(std::move(markers_)),
      markerUsage(std::move(markerUsage_)),
      channels(static_cast<uint16_t>(static_cast<uint32_t>(channels_) & 0xFFFFu)) {
  markers.resize(samples.size(), 0);
  markerUsage.resize(channels, 0);
}

Signal::Signal(std::vector<double> samples_, uint16_t channels_)
    : samples(std::move(samples_)), markers(samples.size(), 0), markerUsage(channels_, 0), channels(channels_) {}

Signal::Signal(uint64_t length, uint16_t channels_) : markerUsage(channels_, 0), channels(channels_) {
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

uint64_t Signal::length() const { return channels > 1 ? samples.size() / channels : samples.size(); }

}  // namespace quelmar
