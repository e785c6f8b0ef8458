// The DIO sample node: record description and instantiation. Bits are never
// combined: a grid cell takes one sample whole.
#include "SampleNodes.h"
#include "WireRecordReaders.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<qmDioSample> : TimestampedRecordTraits<qmDioSample> {
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = kDioWireSize;

  static qmDioSample readRecord(const uint8_t* p) { return readDioRecord(p); }
  static void append(qmData<qmDioSample>& node, const QMEvent& event) {
    beginAppend(node, event);
    node.appendDataEquisampled(event);
  }
};

template class qmData<qmDioSample>;

}  // namespace quelmar
