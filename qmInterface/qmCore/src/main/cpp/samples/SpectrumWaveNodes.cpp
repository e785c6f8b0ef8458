// The spectrum result node: record description and instantiation. Result waves are never
// combined: a grid cell takes one wave whole.
#include "ResultWaveNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreSpectrumWave> : TimestampedRecordTraits<CoreSpectrumWave> {
  /// No server event carries these records: events leave the node unchanged.
  static void append(qmData<CoreSpectrumWave>& /*node*/, const QMEvent& /*event*/) {}
};

template class qmData<CoreSpectrumWave>;

}  // namespace quelmar
