// The advisor result node: record description and instantiation. Result waves are never
// combined: a grid cell takes one wave whole.
#include "ResultWaveNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreAdvisorWave> : TimestampedRecordTraits<CoreAdvisorWave> {
  /// No server event carries these records: events leave the node unchanged.
  static void append(qmData<CoreAdvisorWave>& /*node*/, const QMEvent& /*event*/) {}
};

template class qmData<CoreAdvisorWave>;

}  // namespace quelmar
