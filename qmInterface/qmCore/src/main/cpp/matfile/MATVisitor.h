#pragma once
// The MAT writer's visitor: turns one node of a result tree into its MAT element,
// dispatching on the node's record kind to the converters of MATInterface.
#include "MATBase.h"
#include "NodeVisitorAdapter.h"

namespace quelmar {

class qmNode;

/// Made on the stack for one node and dropped after it; not thread-safe. The node's
/// converter errors pass through convert() unchanged.
class MATVisitor : private NodeVisitorAdapter<MATVisitor> {
 public:
  // Both out of line: the handler templates live in the .cpp, so only it may emit the
  // vtables (of this class and of the adapter's layers).
  MATVisitor();
  virtual ~MATVisitor();
  MATVisitor(const MATVisitor&) = delete;
  MATVisitor& operator=(const MATVisitor&) = delete;

  /// Lets the node dispatch here and returns the element it gave.
  const MATBase::Ptr_t& convert(qmNode& node);
  /// The element of the last visit; empty before any.
  const MATBase::Ptr_t& element() const { return m_element; }

 private:
  friend class quelmar::NodeVisitorAccess;

  /// Every record kind: the node constructor, from the last value where the kind is a
  /// single value (string, integer, double, complex and the fifth slot's value).
  template <class T>
  void visitNode(qmData<T>& node);
  void visitNode(qmNodeNone& node);

  MATBase::Ptr_t m_element;
};

}  // namespace quelmar
