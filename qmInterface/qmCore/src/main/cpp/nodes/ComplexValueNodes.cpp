// The complex value node: record description and instantiation. Complex values are
// never interpolated or averaged.
#include "ValueNodes.h"
#include "qmDataInstantiation.h"

namespace quelmar {

template <>
struct RecordTraits<CoreComplex> : TimestampedRecordTraits<CoreComplex> {
  static constexpr bool kEquisampled = true;
  static constexpr std::size_t kWireSize = 24;

  static CoreComplex readRecord(const uint8_t* p) {
    return CoreComplex{readField<uint64_t>(p), readField<double>(p + 8), readField<double>(p + 16)};
  }
  static void append(qmData<CoreComplex>& node, const QMEvent& event) {
    beginAppend(node, event);
    if (node.equisampled() != 0) {
      node.appendDataEquisampled(event);
    } else {
      detail::appendRecordsAsIs(node, event);
    }
  }
};

template class qmData<CoreComplex>;

}  // namespace quelmar
