/*
 * Records, in call order, the 1-based number of each visitor operation that is called on it, so a
 * test can tell which qmData overload a node's accept dispatches to. The numbers follow the order
 * of the overrides below, from qmNodeNone as 1 to CoreTriggerSample as 21. visitSlot runs one
 * accept on a fresh visitor and reduces what was recorded to a single number.
 */
#pragma once
// Test helper: a visitor that records which of its operations (1-based) was called.
#include "CoreNodeVisitor.h"

#include <vector>

namespace quelmar {
namespace test {

class RecordingVisitor : public CoreNodeVisitor {
 public:
  // One entry per operation called, appended in call order; a new visitor starts empty, which is
  // what lets visitSlot count calls.
  std::vector<int> slots;

  void visit(qmNodeNone&) override { slots.push_back(1); }
  void visit(qmData<CoreString>&) override { slots.push_back(2); }
  void visit(qmData<std::string>&) override { slots.push_back(3); }
  void visit(qmData<CoreInteger>&) override { slots.push_back(4); }
  void visit(qmData<Slot4Value>&) override { slots.push_back(5); }
  void visit(qmData<qmDemodSample>&) override { slots.push_back(6); }
  void visit(qmData<qmAuxInSample>&) override { slots.push_back(7); }
  void visit(qmData<qmDioSample>&) override { slots.push_back(8); }
  void visit(qmData<CoreDouble>&) override { slots.push_back(9); }
  void visit(qmData<CoreComplex>&) override { slots.push_back(10); }
  void visit(qmData<qmPwaWave>&) override { slots.push_back(11); }
  void visit(qmData<qmScopeWave>&) override { slots.push_back(12); }
  void visit(qmData<qmTreeChanged>&) override { slots.push_back(13); }
  void visit(qmData<CoreSweeperWave>&) override { slots.push_back(14); }
  void visit(qmData<CoreSpectrumWave>&) override { slots.push_back(15); }
  void visit(qmData<CoreAdvisorWave>&) override { slots.push_back(16); }
  void visit(qmData<CoreAsyncReply>&) override { slots.push_back(17); }
  void visit(qmData<CoreVectorData>&) override { slots.push_back(18); }
  void visit(qmData<CoreImpedanceSample>&) override { slots.push_back(19); }
  void visit(qmData<CoreCounterSample>&) override { slots.push_back(20); }
  void visit(qmData<CoreTriggerSample>&) override { slots.push_back(21); }
};

/// The visitor operation (1-based) that node's accept calls; 0 when none or several.
inline int visitSlot(qmNode& node) {
  RecordingVisitor visitor;
  node.accept(visitor);
  // With one call, e.g. slots {12} for a scope node, the result is 12; {} or {2, 3} give 0.
  return visitor.slots.size() == 1 ? visitor.slots.front() : 0;
}

}  // namespace test
}  // namespace quelmar
