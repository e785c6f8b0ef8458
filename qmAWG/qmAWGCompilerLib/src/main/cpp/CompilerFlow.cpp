#include "Compiler.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"

namespace quelmar {

namespace compiler_flow_detail {

/// The one branch a condition can decide: on a register's value (brz or brnz), or always
/// for a compile-time condition that makes the branch taken; none for a compile-time
/// condition that does not, or for no condition at all.
std::vector<AsmEntry> branchOn(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                               const std::string& label, bool onTrue) {
  if (condition->values.empty()) return {};
  const VarType type = compiler_operands::typeOf(*condition);
  if (type == VAR_TYPE_VAR) {
    const int32_t reg = condition->values.front().reg;
    return {onTrue ? compiler.asmCommands().brnz(reg, label, false) : compiler.asmCommands().brz(reg, label, false)};
  }
  if (compiler_operands::isCompileTime(type)) {
    const bool isTrue = condition->values.front().value.toInt() != 0;
    if (isTrue != onTrue) return {};
    return {compiler.asmCommands().branch(label, false)};
  }
  compiler.error(ErrorMessages::format(105));
  return {};
}

/// The last node of the chain that starts at node, following successors.
std::shared_ptr<Node> lastOfChain(std::shared_ptr<Node> node) {
  while (node->successor) node = node->successor;
  return node;
}

/// Hangs chain at the end of parent's loop body; the node it now follows, or parent when
/// the body was empty.
std::shared_ptr<Node> appendToBody(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent->loopBody) {
    parent->loopBody = chain;
    return parent;
  }
  std::shared_ptr<Node> last = lastOfChain(parent->loopBody);
  last->successor = chain;
  return last;
}

}  // namespace compiler_flow_detail

std::vector<AsmEntry> emitBranchIfFalse(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                        const std::string& label) {
  return compiler_flow_detail::branchOn(compiler, condition, label, false);
}

std::vector<AsmEntry> emitBranchIfTrue(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                       const std::string& label) {
  return compiler_flow_detail::branchOn(compiler, condition, label, true);
}

void appendNodeChain(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent || !chain) return;
  compiler_flow_detail::appendToBody(parent, chain);
}

void appendNodeChainWithAsmId(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain) {
  if (!parent || !chain) return;
  // The chain's instructions are placed where its new predecessor's are.
  chain->id = compiler_flow_detail::appendToBody(parent, chain)->id;
}

std::string formatDoubleAndInt(const std::string& format, double number, int32_t integer) {
  std::ostringstream first;
  first << number;
  std::string text = format;
  const auto put = [&text](const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  };
  put("%1%", first.str());
  put("%2%", std::to_string(integer));
  return text;
}

// Not built yet.
// Not built yet.
std::vector<std::shared_ptr<EvalResults>> evaluateSwitchBody(Compiler&, const Expression::Ptr_t&,
                                                             const std::shared_ptr<Resources>&, const Element&,
                                                             const Element&, const std::shared_ptr<EvalResults>&) {
  throw std::logic_error("not built yet: evaluateSwitchBody");
}
std::shared_ptr<EvalResults> evaluateCaseLabel(Compiler&, const Expression::Ptr_t&, const std::shared_ptr<Resources>&,
                                               const Element&) {
  throw std::logic_error("not built yet: evaluateCaseLabel");
}

}  // namespace quelmar
