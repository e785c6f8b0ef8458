// The sweeper result node: record description and instantiation. Result waves are never
// combined: a grid cell takes one wave whole.
#include "ResultWaveNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreSweeperWave> : TimestampedRecordTraits<CoreSweeperWave> {
  /// No server event carries these records: events leave the node unchanged.
  static void append(qmData<CoreSweeperWave>& /*node*/, const QMEvent& /*event*/) {}
};

template class qmData<CoreSweeperWave>;

}  // namespace quelmar
