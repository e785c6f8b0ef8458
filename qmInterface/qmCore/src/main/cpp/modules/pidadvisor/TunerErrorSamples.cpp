/*
 * Keeps a running mean and sum of squared deviations of PID error samples and turns them into a
 * cost of squared variance plus squared mean. takeErrorSamples feeds stats only from data events
 * whose lower-cased path matches the stream path. It takes at most wanted values and returns how
 * many it added.
 */
#include "TunerErrorSamples.h"

#include "PathLevels.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cstring>

namespace quelmar {

void ErrorStatistics::add(double value) {
  ++taken;
  const double delta = value - mean;
  mean += delta / static_cast<double>(taken);
  // Welford's update: the new mean times the old delta keeps m2 accurate without storing the
  // samples.
  m2 += (value - mean) * delta;
}

double ErrorStatistics::cost() const {
  const double variance = m2 / static_cast<double>(taken);
  return variance * variance + mean * mean;
}

uint64_t takeErrorSamples(const QMEvent& event, const std::string& streamPath, uint64_t wanted,
                          ErrorStatistics& stats) {
  if (!eventHoldsData(event) || wanted == 0) return 0;
  const std::string path = lowerCasePath(std::string(event.path, strnlen(event.path, kQMEventPathSize)));
  if (path != streamPath) return 0;
  // Doubles arrive bare; every other kind as 16-byte records with the value second.
  const bool bare = event.valueType == QM_VALUE_DOUBLE;
  const std::size_t recordSize = bare ? 8 : 16;
  const std::size_t offset = bare ? 0 : 8;
  // Counts are clamped to the bytes actually present, so a large event.count never reads past the
  // data buffer.
  const std::size_t validBytes = std::min<std::size_t>(event.dataSize, kQMEventDataSize);
  const uint64_t available = std::min<uint64_t>(event.count, validBytes / recordSize);
  const uint64_t take = std::min(available, wanted);
  for (uint64_t k = 0; k < take; ++k) stats.add(readLE<double>(event.data + k * recordSize + offset));
  return take;
}

}  // namespace quelmar
