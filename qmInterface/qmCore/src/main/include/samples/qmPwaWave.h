#pragma once
// The PWA wave record and its conversion from the server's event record.
#include "NodeTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

/// One bin of a PWA wave; every value as the server sent it.
struct qmPwaBin {
  double binphase = 0.0;
  double x = 0.0;
  double y = 0.0;
  uint32_t countbin = 0;
};

/// One PWA wave: scalar header and the bins it owns (copies are deep). The default
/// wave has every number 0 except harmonic 1, and no bins.
struct qmPwaWave {
  tickType timestamp = 0;
  uint64_t samplecount = 0;
  double frequency = 0.0;
  uint32_t inputselect = 0;
  uint32_t oscselect = 0;
  uint32_t harmonic = 1;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t overflow = 0;
  uint8_t commensurable = 0;
  std::vector<qmPwaBin> bins;
};

/// The event record: a 48-byte header (bin count at offset 28) and 32-byte bins.
constexpr std::size_t kPwaWaveHeaderSize = 48;
constexpr std::size_t kPwaBinSize = 32;

/// Fills wave from the PWA event record at record, of which size bytes were
/// received. Returns false (wave unchanged) when the header is incomplete; bins
/// that the record announces beyond the received bytes are dropped with a warning.
bool initPwaWaveFromEvent(qmPwaWave& wave, const uint8_t* record, std::size_t size);

}  // namespace quelmar
