// The PWA wave node: record description and instantiation. Waves are never combined:
// a grid cell takes one wave whole, bins included.
#include "WaveNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<qmPwaWave> : TimestampedRecordTraits<qmPwaWave> {
  /// One wave per event, from its first record; further records are not read.
  static void append(qmData<qmPwaWave>& node, const QMEvent& event) {
    beginAppend(node, event);
    if (event.count == 0) {
      return;
    }
    auto& chunk = node.lastChunk();
    const EventBytes bytes = eventBytes(event);
    chunk.samples.emplace_back();
    if (!initPwaWaveFromEvent(chunk.samples.back(), bytes.data, bytes.size)) {
      chunk.samples.pop_back();
      return;
    }
    const qmPwaWave& wave = chunk.samples.back();
    checkTimestampOrder(wave.timestamp, chunk.lasttimestamp);
    chunk.lasttimestamp = wave.timestamp;
    node.lastSample() = wave;
  }
};

template class qmData<qmPwaWave>;

}  // namespace quelmar
