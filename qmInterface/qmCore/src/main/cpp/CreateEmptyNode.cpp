/*
 * Builds an empty node for a value-type code. A fixed table pairs each code with a maker function
 * and a timestamped flag. createEmptyNode scans it from the top, builds the node from the first
 * matching row and sets its chunk count to one. A code that matches no row throws QMException.
 */
#include "CreateEmptyNode.h"

#include "QMException.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

namespace quelmar {

namespace {

using NodeMaker = qmNode::Ptr_t (*)(bool timestamped);

template <class T>
qmNode::Ptr_t makeNode(bool timestamped) {
  return std::make_shared<qmData<T>>(timestamped);
}

qmNode::Ptr_t makeScopeNode(bool timestamped) { return makeScopeWaveNode(timestamped); }

/// One row per value-type code: the node kind and its timestamped flag.
struct NodeKindEntry {
  QMValueType_enum type;
  NodeMaker maker;
  bool timestamped;
};

// The first matching row wins, so a repeated code would hide its later rows. Scope codes share one
// maker and differ only in the flag: QM_VALUE_SCOPE_WAVE_OLD gives an untimestamped scope node,
// QM_VALUE_SCOPE_WAVE a timestamped one.
const NodeKindEntry kNodeKinds[] = {
    {QM_VALUE_DOUBLE, &makeNode<CoreDouble>, false},
    {QM_VALUE_DOUBLE_TS, &makeNode<CoreDouble>, true},
    {QM_VALUE_INTEGER, &makeNode<CoreInteger>, false},
    {QM_VALUE_INTEGER_TS, &makeNode<CoreInteger>, true},
    {QM_VALUE_COMPLEX_TS, &makeNode<CoreComplex>, true},
    {QM_VALUE_BYTE_ARRAY, &makeNode<std::string>, false},
    {QM_VALUE_BYTE_ARRAY_TS, &makeNode<CoreString>, true},  // byte-array node below API level 6
    {QM_VALUE_TREE_CHANGE, &makeNode<qmTreeChanged>, false},
    {QM_VALUE_TREE_CHANGE_TS, &makeNode<qmTreeChanged>, true},
    {QM_VALUE_ASYNC_REPLY, &makeNode<CoreAsyncReply>, true},
    {QM_VALUE_VECTOR_DATA, &makeNode<CoreVectorData>, true},
    {QM_VALUE_DEMOD_SAMPLE, &makeNode<qmDemodSample>, true},
    {QM_VALUE_AUXIN_SAMPLE, &makeNode<qmAuxInSample>, true},
    {QM_VALUE_DIO_SAMPLE, &makeNode<qmDioSample>, true},
    {QM_VALUE_PWA_WAVE, &makeNode<qmPwaWave>, true},
    {QM_VALUE_SCOPE_WAVE_OLD, &makeScopeNode, false},
    {QM_VALUE_SCOPE_WAVE, &makeScopeNode, true},
    {QM_VALUE_SCOPE_WAVE_EX, &makeScopeNode, true},
    {QM_VALUE_IMPEDANCE_SAMPLE, &makeNode<CoreImpedanceSample>, true},
    {QM_VALUE_COUNTER_SAMPLE, &makeNode<CoreCounterSample>, true},
    {QM_VALUE_TRIGGER_SAMPLE, &makeNode<CoreTriggerSample>, true},
};

}  // namespace

qmNode::Ptr_t createEmptyNode(QMValueType_enum type, QMAPIVersion_enum apiLevel) {
  for (const auto& entry : kNodeKinds) {
    if (entry.type != type || entry.maker == nullptr) {
      continue;
    }
    // Before level 6 a time-stamped byte array keeps only its bytes.
    const NodeMaker maker =
        type == QM_VALUE_BYTE_ARRAY_TS && apiLevel < QM_API_V6 ? &makeNode<std::string> : entry.maker;
    // The flag always comes from the row, even when the maker is replaced. Example:
    // QM_VALUE_BYTE_ARRAY_TS below QM_API_V6 gives qmData<std::string> built with timestamped
    // true.
    qmNode::Ptr_t node = maker(entry.timestamped);
    // Whichever row matched, the node is returned with a chunk count of one.
    node->setChunkCount(1);
    return node;
  }
  // Reached only when no row with a maker matches the code.
  QM_THROW(QMException());
}

}  // namespace quelmar
