// The demodulator sample node: record description, alignment and instantiation.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"
#include "NumericSampleTraits.h"

#include <cmath>

namespace quelmar {

// Named, not anonymous: a trait's base may not use a type local to one source file
// once sources are compiled together in a unity batch.
namespace sample_fields {
struct DemodDoubles {
  static constexpr std::array<double qmDemodSample::*, 6> kDoubles{
      &qmDemodSample::x,     &qmDemodSample::y,      &qmDemodSample::frequency,
      &qmDemodSample::phase, &qmDemodSample::auxin0, &qmDemodSample::auxin1};
};
}  // namespace sample_fields

namespace {


/// Index of the record to start at: by position when holes are filled with a valid
/// delta (the records are then equidistant), else the first record at or after start.
std::size_t alignIndex(const qmDataChunk<qmDemodSample>& chunk, tickType start) {
  const auto& samples = chunk.samples;
  const tickType first = samples.front().timestamp;
  if (chunk.fillholes != 0 && chunk.mindelta != 0 && chunk.invalidtimestamp == 0) {
    return static_cast<std::size_t>((start - first) / chunk.mindelta);
  }
  std::size_t i = 1;
  while (i < samples.size() && samples[i].timestamp < start) {
    ++i;
  }
  return i;
}

}  // namespace

template <>
struct RecordTraits<qmDemodSample> : NumericSampleTraits<qmDemodSample, sample_fields::DemodDoubles> {
  static bool isGap(const qmDemodSample& sample) { return sample.timestamp == 0 && std::isnan(sample.x); }

  /// Makes the last chunk start at start (or the first record after it) so that the
  /// demodulator nodes of one poll begin together. A start before the first record
  /// is raised to it and reported as not aligned.
  static bool alignToTimestamp(qmData<qmDemodSample>& node, tickType& start) {
    auto& chunk = node.lastChunk();
    auto& samples = chunk.samples;
    if (samples.empty()) {
      return false;
    }
    const tickType first = samples.front().timestamp;
    if (start < first) {
      start = first;
      return false;
    }
    if (start == first) {
      return true;
    }
    const std::size_t index = alignIndex(chunk, start);
    if (index >= samples.size()) {
      return false;
    }
    start = samples[index].timestamp;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
};

template class qmData<qmDemodSample>;

}  // namespace quelmar
