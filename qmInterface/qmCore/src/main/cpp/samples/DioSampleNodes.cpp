// The DIO sample node: record description and instantiation. Bits are never
// combined: a grid cell takes one sample whole.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<qmDioSample> : TimestampedRecordTraits<qmDioSample> {
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = kDioWireSize;

  /// The record's last 4 bytes carry nothing and are not read.
  static qmDioSample readRecord(const uint8_t* p) {
    return qmDioSample{readField<uint64_t>(p), readField<uint32_t>(p + 8)};
  }
  static void append(qmData<qmDioSample>& node, const QMEvent& event) {
    beginAppend(node, event);
    node.appendDataEquisampled(event);
  }
};

template class qmData<qmDioSample>;

}  // namespace quelmar
