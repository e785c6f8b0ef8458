// The trigger sample node: record description and instantiation. Trigger records
// are kept as they come: no loss detection, no hole filling, no order check.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreTriggerSample> : TimestampedRecordTraits<CoreTriggerSample> {
  static constexpr std::size_t kWireSize = kTriggerWireSize;

  static tickType timestamp(const CoreTriggerSample& record) { return record.timeStamp; }
  static void setTimestamp(CoreTriggerSample& record, tickType value) { record.timeStamp = value; }
  /// The 4 padding bytes at the end of each record are not read.
  static CoreTriggerSample readRecord(const uint8_t* p) {
    return CoreTriggerSample{readField<uint64_t>(p),      readField<uint64_t>(p + 8),  readField<uint32_t>(p + 16),
                             readField<uint32_t>(p + 20), readField<uint32_t>(p + 24), readField<uint32_t>(p + 28),
                             readField<uint32_t>(p + 32)};
  }
  /// An event without records changes nothing but the name, even on a node without chunks.
  static void append(qmData<CoreTriggerSample>& node, const QMEvent& event) {
    beginAppend(node, event);
    detail::appendRecordsAsIs(node, event);
  }
};

template class qmData<CoreTriggerSample>;

}  // namespace quelmar
