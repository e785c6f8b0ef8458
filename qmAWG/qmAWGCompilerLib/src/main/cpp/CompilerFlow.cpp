#include "Compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"

namespace quelmar {

// Not built yet.
std::vector<AsmEntry> emitBranchIfFalse(Compiler&, const std::shared_ptr<EvalResults>&, const std::string&) {
  throw std::logic_error("not built yet: emitBranchIfFalse");
}
std::vector<AsmEntry> emitBranchIfTrue(Compiler&, const std::shared_ptr<EvalResults>&, const std::string&) {
  throw std::logic_error("not built yet: emitBranchIfTrue");
}
std::vector<std::shared_ptr<EvalResults>> evaluateSwitchBody(Compiler&, const Expression::Ptr_t&,
                                                             const std::shared_ptr<Resources>&, const Element&,
                                                             const Element&, const std::shared_ptr<EvalResults>&) {
  throw std::logic_error("not built yet: evaluateSwitchBody");
}
std::shared_ptr<EvalResults> evaluateCaseLabel(Compiler&, const Expression::Ptr_t&, const std::shared_ptr<Resources>&,
                                               const Element&) {
  throw std::logic_error("not built yet: evaluateCaseLabel");
}
void appendNodeChain(const std::shared_ptr<Node>&, const std::shared_ptr<Node>&) {
  throw std::logic_error("not built yet: appendNodeChain");
}
void appendNodeChainWithAsmId(const std::shared_ptr<Node>&, const std::shared_ptr<Node>&) {
  throw std::logic_error("not built yet: appendNodeChainWithAsmId");
}
std::string formatDoubleAndInt(const std::string&, double, int32_t) {
  throw std::logic_error("not built yet: formatDoubleAndInt");
}

}  // namespace quelmar
