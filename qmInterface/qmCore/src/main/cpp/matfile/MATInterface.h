#pragma once
// The conversion of result nodes into MAT elements: a whole node tree into the root of
// a file, one node into one element, one chunk into one element per record kind.
#include "CoreNodeTree.h"
#include "MATBase.h"
#include "NodeTypes.h"

#include <memory>
#include <string>

namespace quelmar {

template <class T>
class qmDataChunk;
template <class T>
class mattree;

/// Holds the one element it built; read it with element() and drop the interface.
/// Conversions read the nodes without locking: the tree must not change meanwhile.
class MATInterface {
 public:
  /// The empty element (a 0 x 0 uint8 matrix).
  MATInterface();
  /// The root of a file: one struct level per named path level, digits as indices.
  explicit MATInterface(const CoreNodeTree& tree);
  /// One node: empty element, a 1 x n cell of its chunks (chunked output) or its last
  /// chunk, from the last value when that chunk is empty and useLastValue is set.
  /// Defined in MATNodeConversion.h.
  template <class T>
  MATInterface(const qmData<T>& node, bool useLastValue);

  // One chunk per record kind; `timestamped` is the node's flag (only scope waves read it).
  MATInterface(const qmDataChunk<CoreString>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<std::string>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreInteger>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<Slot4Value>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmDemodSample>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmAuxInSample>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmDioSample>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreDouble>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreComplex>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmPwaWave>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmScopeWave>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<qmTreeChanged>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreSweeperWave>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreSpectrumWave>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreAdvisorWave>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreAsyncReply>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreVectorData>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreImpedanceSample>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreCounterSample>& chunk, bool timestamped);
  MATInterface(const qmDataChunk<CoreTriggerSample>& chunk, bool timestamped);

  const MATBase::Ptr_t& element() const { return m_element; }

  /// One node of the field tree: a struct of its fields, or the element of its node.
  static MATBase::Ptr_t convertTreeNode(const mattree<qmNode::Ptr_t>& node);

 private:
  MATBase::Ptr_t m_element;
};

}  // namespace quelmar
