#include "RecorderNodes.h"

#include "CreateEmptyNode.h"
#include "ModuleInputFlags.h"
#include "QMEvent.h"
#include "SampleNodes.h"
#include "TextHelpers.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

// Two buffer periods: the one being filled and the one before.
constexpr std::size_t kInputChunks = 2;

// The value types a recorder input node can hold.
constexpr uint32_t kRecordedValueTypes[] = {
    QM_VALUE_DOUBLE,        QM_VALUE_INTEGER,        QM_VALUE_DEMOD_SAMPLE, QM_VALUE_SCOPE_WAVE_OLD,
    QM_VALUE_AUXIN_SAMPLE,  QM_VALUE_DIO_SAMPLE,     QM_VALUE_BYTE_ARRAY,   QM_VALUE_PWA_WAVE,
    QM_VALUE_TREE_CHANGE,   QM_VALUE_DOUBLE_TS,      QM_VALUE_INTEGER_TS,   QM_VALUE_SCOPE_WAVE,
    QM_VALUE_SCOPE_WAVE_EX, QM_VALUE_BYTE_ARRAY_TS,  QM_VALUE_COUNTER_SAMPLE, QM_VALUE_TREE_CHANGE_TS,
    QM_VALUE_ASYNC_REPLY,   QM_VALUE_VECTOR_DATA,    QM_VALUE_IMPEDANCE_SAMPLE};

bool isEquisampledStream(const std::string& path) {
  return regexMatch(path, "/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)") ||
         regexMatch(path, "/dev[0-9]+/boxcars/[0-9]+/sample");
}

}  // namespace

qmNode::Ptr_t makeRecorderInputNode(uint32_t valueType, QMAPIVersion_enum apiLevel, const std::string& path) {
  if (std::find(std::begin(kRecordedValueTypes), std::end(kRecordedValueTypes), valueType) ==
      std::end(kRecordedValueTypes)) {
    return nullptr;
  }
  qmNode::Ptr_t node = createEmptyNode(static_cast<QMValueType_enum>(valueType), apiLevel);
  node->setChunkCount(0);
  if (valueType == QM_VALUE_AUXIN_SAMPLE) {
    // No sample yet: the last values are unknown, not zero.
    auto& aux = static_cast<qmData<qmAuxInSample>&>(*node);
    aux.lastSample().ch0 = std::numeric_limits<double>::quiet_NaN();
    aux.lastSample().ch1 = std::numeric_limits<double>::quiet_NaN();
  }
  if (valueType == QM_VALUE_DOUBLE_TS && isEquisampledStream(path)) node->setEquisampled(true);
  return node;
}

void setUpInputBuffers(qmNode& node, uint32_t inputFlags) {
  // Emptied first: chunks made after the last one left would carry on from its timestamp.
  node.setChunkCount(0);
  node.setChunkCount(kInputChunks);
  node.setDetectSampleLoss(hasInputFlag(inputFlags, kInputFlagDetectLoss));
  node.setFillHoles(hasInputFlag(inputFlags, kInputFlagFillHoles));
}

bool alignNodeTimestamps(CoreNodeTree& tree) {
  tickType t = 0;
  for (auto& entry : tree) entry.second->alignToTimestamp(t);
  bool aligned = true;
  for (auto& entry : tree) aligned = entry.second->alignToTimestamp(t) && aligned;
  return aligned;
}

}  // namespace impl
}  // namespace quelmar
