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
/// Large per-field arrays of a chunk read its samples only when they are written, so
/// the chunks (the nodes) must outlive the last write of the element, unchanged.
class MATInterface {
 public:
  /// The empty element (a 0 x 0 uint8 matrix).
  MATInterface();
  /// The root of a file: one struct level per named path level, digits as indices,
  /// fields in byte-wise name order. Every variable of the file is named: a 1 x N root
  /// struct is named "root", a node at the root path is the variable "root", and no
  /// node gives no variable. A node whose path is a proper prefix of another's, or
  /// that shares its field with a later one, is left out with a warning. QMException
  /// for a path whose index no file could hold (beyond 64 bits, or more struct columns
  /// than a byte count can cover), before the index is allocated; errors of the
  /// converters pass through.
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

  /// One node of the field tree: a struct of its fields in byte-wise name order, or the
  /// element of its node. Not const: children are reached through mattree::operator(),
  /// which creates nothing for the indices children() reports.
  static MATBase::Ptr_t convertTreeNode(mattree<qmNode::Ptr_t>& node);

 private:
  MATBase::Ptr_t m_element;
};

}  // namespace quelmar
