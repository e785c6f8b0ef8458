// The trigger sample node: record description and instantiation. Trigger records
// are kept as they come: no loss detection, no hole filling, no order check.
#include "SampleNodes.h"
#include "WireRecordReaders.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreTriggerSample> : TimestampedRecordTraits<CoreTriggerSample> {
  static constexpr std::size_t kWireSize = kTriggerWireSize;

  static tickType timestamp(const CoreTriggerSample& record) { return record.timeStamp; }
  static void setTimestamp(CoreTriggerSample& record, tickType value) { record.timeStamp = value; }
  static CoreTriggerSample readRecord(const uint8_t* p) { return readTriggerRecord(p); }
  /// An event without records changes nothing but the name, even on a node without chunks.
  static void append(qmData<CoreTriggerSample>& node, const QMEvent& event) {
    beginAppend(node, event);
    detail::appendRecordsAsIs(node, event);
  }
};

template class qmData<CoreTriggerSample>;

}  // namespace quelmar
