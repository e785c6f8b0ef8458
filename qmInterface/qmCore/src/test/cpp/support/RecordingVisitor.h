#pragma once
// Test helper: a visitor that records which of its operations (1-based) was called.
#include "NodeVisitorAdapter.h"

#include <vector>

namespace quelmar {
namespace test {

class RecordingVisitor : public NodeVisitorAdapter<RecordingVisitor> {
 public:
  std::vector<int> slots;

  template <class Node>
  void visitNode(Node& /*node*/) {
    slots.push_back(kVisitSlot<Node>);
  }
};

/// The visitor operation (1-based) that node's accept calls; 0 when none or several.
inline int visitSlot(qmNode& node) {
  RecordingVisitor visitor;
  node.accept(visitor);
  return visitor.slots.size() == 1 ? visitor.slots.front() : 0;
}

}  // namespace test
}  // namespace quelmar
