/*
 * Decodes a PWA event record into a qmPwaWave. The fixed header is read at set byte offsets. The
 * bins that follow are limited to whichever is smaller: the count the header announces or the
 * count the bytes actually carry.
 */
#include "qmPwaWave.h"

#include "AppendSupport.h"
#include "QMLog.h"

namespace quelmar {

bool initPwaWaveFromEvent(qmPwaWave& wave, const uint8_t* record, std::size_t size) {
  // A record too short for its header is logged and rejected, so no field is read past its end.
  if (size < kPwaWaveHeaderSize) {
    QM_LOG(logging::warning) << "PWA event of " << size << " bytes is shorter than its " << kPwaWaveHeaderSize
                             << "-byte header; ignored.";
    return false;
  }
  // The event record orders its fields differently from the wave: map them by name.
  wave.timestamp = readField<uint64_t>(record);
  wave.samplecount = readField<uint64_t>(record + 8);
  wave.inputselect = readField<uint32_t>(record + 16);
  wave.oscselect = readField<uint32_t>(record + 20);
  wave.harmonic = readField<uint32_t>(record + 24);
  const uint32_t announced = readField<uint32_t>(record + 28);
  wave.frequency = readField<double>(record + 32);
  // Type, mode, overflow and commensurable are single bytes at offsets 40 to 43.
  wave.type = record[40];
  wave.mode = record[41];
  wave.overflow = record[42];
  wave.commensurable = record[43];

  // Whole bins only: with header size H and bin size B, a record of H + 2.5B bytes yields 2 bins,
  // and the trailing partial bytes are ignored.
  const std::size_t received = (size - kPwaWaveHeaderSize) / kPwaBinSize;
  std::size_t count = announced;
  // An announced count above the received count is clipped with a warning; a lower announced count
  // reads only that many bins.
  if (count > received) {
    QM_LOG(logging::warning) << "PWA event announces " << announced << " bins but carries " << received
                             << "; taking " << received << ".";
    count = received;
  }
  // Clearing first means a reused wave holds only this event's bins.
  wave.bins.clear();
  wave.bins.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Bin layout: three doubles at offsets 0, 8 and 16, then a uint32 at 24.
    const uint8_t* bin = record + kPwaWaveHeaderSize + i * kPwaBinSize;
    wave.bins.push_back(qmPwaBin{readField<double>(bin), readField<double>(bin + 8), readField<double>(bin + 16),
                                 readField<uint32_t>(bin + 24)});
  }
  return true;
}

}  // namespace quelmar
