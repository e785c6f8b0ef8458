// The scope wave node: record description, instantiation and maker. Waves are never
// combined: a grid cell takes one wave whole, samples included.
#include "WaveNodes.h"
#include "qmDataInstantiation.h"

#include <type_traits>

namespace quelmar {

// Growing a chunk's wave vector must move the sample buffers, not copy them.
static_assert(std::is_nothrow_move_constructible_v<qmScopeWave>, "scope waves must move without throwing");

namespace {
/// Room for this many waves is made in an empty chunk before its first wave.
constexpr std::size_t kScopeChunkReserve = 100;
}  // namespace

template <>
struct RecordTraits<qmScopeWave> : TimestampedRecordTraits<qmScopeWave> {
  // updateLastTimestamp moves all three times of the newest wave and leaves the
  // chunk header alone.
  static constexpr bool kHeaderTracksChanges = false;
  static void setTimestamp(qmScopeWave& wave, tickType value) {
    wave.timestamp = value;
    wave.firstsampletimestamp = value;
    wave.triggertimestamp = value;
  }

  /// One wave per event, built in place at the end of the last chunk. The node's
  /// last wave is not changed.
  static void append(qmData<qmScopeWave>& node, const QMEvent& event) {
    beginAppend(node, event);
    auto& chunk = node.lastChunk();
    if (chunk.samples.empty()) {
      chunk.samples.reserve(kScopeChunkReserve);
    }
    if (event.count == 0) {
      return;
    }
    const uint32_t type = event.valueType;
    if (type != QM_VALUE_SCOPE_WAVE_EX && type != QM_VALUE_SCOPE_WAVE && type != QM_VALUE_SCOPE_WAVE_OLD) {
      QM_THROW(QMException("Attempt to append non-scope event to scope data"));
    }
    const EventBytes bytes = eventBytes(event);
    chunk.samples.emplace_back();
    qmScopeWave& wave = chunk.samples.back();
    bool built = false;
    try {
      if (type == QM_VALUE_SCOPE_WAVE_EX) {
        built = initScopeWaveFromEventEx(wave, bytes.data, bytes.size, true, node.timeBase());
      } else if (type == QM_VALUE_SCOPE_WAVE) {
        built = initScopeWaveFromEvent(wave, bytes.data, bytes.size, true, node.timeBase());
      } else {
        built = initScopeWaveFromEventV1(wave, bytes.data, bytes.size, true);
      }
    } catch (...) {
      chunk.samples.pop_back();  // the chunk keeps the waves it held before the call
      throw;
    }
    if (!built) {
      chunk.samples.pop_back();
      return;
    }
    if (type != QM_VALUE_SCOPE_WAVE_OLD) {
      checkTimestampOrder(chunk.samples.back().timestamp, chunk.lasttimestamp);
      chunk.lasttimestamp = chunk.samples.back().timestamp;
    }
  }
};

template class qmData<qmScopeWave>;

std::shared_ptr<qmData<qmScopeWave>> makeScopeWaveNode(bool timestamped) {
  return std::make_shared<qmData<qmScopeWave>>(timestamped);
}

}  // namespace quelmar
