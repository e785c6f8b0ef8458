/*
 * Creates an empty node for a value-type code. It dispatches on the code's type-table row and
 * builds either a qmData node for the record type or a scope-wave node.
 */
#include "CreateEmptyNode.h"

#include "QMException.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "ValueTypeTable.h"
#include "WaveNodes.h"

#include <type_traits>

namespace quelmar {

qmNode::Ptr_t createEmptyNode(QMValueType_enum type, QMAPIVersion_enum apiLevel) {
  qmNode::Ptr_t node;
  // A false result means the code and API level have no row, and it throws before node is used.
  const bool known = visitValueType(type, apiLevel, [&node](auto record, const ValueTypeRow& row) {
    using Record = typename decltype(record)::type;
    // Scope waves are built by their own factory, not as plain qmData.
    if constexpr (std::is_same_v<Record, qmScopeWave>) {
      node = makeScopeWaveNode(row.timestamped);
    } else {
      node = std::make_shared<qmData<Record>>(row.timestamped);
    }
  });
  if (!known) {
    QM_THROW(QMException());
  }
  // Every new node starts with one chunk.
  node->setChunkCount(1);
  return node;
}

}  // namespace quelmar
