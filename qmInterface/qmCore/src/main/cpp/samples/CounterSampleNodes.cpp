// The counter sample node: record description and instantiation. Counter values are
// never interpolated: a grid cell takes one sample whole.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"

#include <cstring>

namespace quelmar {

template <>
struct RecordTraits<CoreCounterSample> : TimestampedRecordTraits<CoreCounterSample> {
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = sizeof(CoreCounterSample);

  static CoreCounterSample readRecord(const uint8_t* p) {
    CoreCounterSample record;
    std::memcpy(&record, p, sizeof(record));
    return record;
  }
  static void append(qmData<CoreCounterSample>& node, const QMEvent& event) {
    beginAppend(node, event);
    node.appendDataEquisampled(event);
  }
};

template class qmData<CoreCounterSample>;

}  // namespace quelmar
