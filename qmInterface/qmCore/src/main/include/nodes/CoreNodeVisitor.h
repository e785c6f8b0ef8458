#pragma once
// Double dispatch from a node to the code that handles its kind (converters,
// writers, resamplers). The order of the operations is fixed: implementers in other
// libraries are laid out against it.
#include "NodeTypes.h"

#include <string>

namespace quelmar {

class CoreNodeVisitor {
 public:
  virtual void visit(qmNodeNone& node) = 0;
  virtual void visit(qmData<CoreString>& node) = 0;
  virtual void visit(qmData<std::string>& node) = 0;
  virtual void visit(qmData<CoreInteger>& node) = 0;
  /// Reached by no node of this library; every visitor implements it.
  virtual void visit(qmData<Slot4Value>& node) = 0;
  virtual void visit(qmData<qmDemodSample>& node) = 0;
  virtual void visit(qmData<qmAuxInSample>& node) = 0;
  virtual void visit(qmData<qmDioSample>& node) = 0;
  virtual void visit(qmData<CoreDouble>& node) = 0;
  virtual void visit(qmData<CoreComplex>& node) = 0;
  virtual void visit(qmData<qmPwaWave>& node) = 0;
  virtual void visit(qmData<qmScopeWave>& node) = 0;
  virtual void visit(qmData<qmTreeChanged>& node) = 0;
  virtual void visit(qmData<CoreSweeperWave>& node) = 0;
  virtual void visit(qmData<CoreSpectrumWave>& node) = 0;
  virtual void visit(qmData<CoreAdvisorWave>& node) = 0;
  virtual void visit(qmData<CoreAsyncReply>& node) = 0;
  virtual void visit(qmData<CoreVectorData>& node) = 0;
  virtual void visit(qmData<CoreImpedanceSample>& node) = 0;
  virtual void visit(qmData<CoreCounterSample>& node) = 0;
  virtual void visit(qmData<CoreTriggerSample>& node) = 0;

 protected:
  // Not a virtual operation: visitors are never deleted through this interface.
  ~CoreNodeVisitor() = default;
};

}  // namespace quelmar
