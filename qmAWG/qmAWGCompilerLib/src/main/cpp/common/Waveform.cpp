/*
 * Gives a waveform's samples per channel as 32 bits, throwing WavetableException with the
 * waveform's name and count when uint32 cannot hold the length.
 */
#include "Waveform.h"

#include <limits>

namespace quelmar {

uint32_t Waveform::length() const {
  const uint64_t samplesPerChannel = signal.length();
  if (samplesPerChannel > std::numeric_limits<uint32_t>::max()) {
    throw WavetableException("waveform '" + name + "' has " + std::to_string(samplesPerChannel) +
                             " samples per channel, more than the limit " +
                             std::to_string(std::numeric_limits<uint32_t>::max()));
  }
  return static_cast<uint32_t>(samplesPerChannel);
}

}  // namespace quelmar
