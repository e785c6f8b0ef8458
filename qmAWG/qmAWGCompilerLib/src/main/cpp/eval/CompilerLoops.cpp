#include "Compiler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "CompileContext.h"
#include "CompilerOperands.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Node.h"
#include "ProgramReport.h"
#include "Resources.h"

// A loop whose condition (or count) the compiler knows is unrolled: its body is evaluated
// once per iteration and the code of all iterations is emitted in a row. Any other loop
// runs on the device: labels, one conditional branch or a counter register, and the body
// once.

namespace quelmar {
namespace compiler_loops_detail {

using compiler_operands::appendRecords;
using compiler_operands::isCompileTime;
using compiler_operands::typeOf;
using ResultPtr = Compiler::ResultPtr;
using ScopePtr = Compiler::ScopePtr;

Expression::Ptr_t child(const Expression::Ptr_t& node, std::size_t index) {
  return node && index < node->children.size() ? node->children[index] : Expression::Ptr_t();
}

/// Only a cvar condition changes while the compiler unrolls; a const one (the predefined
/// true, say) makes a device loop whose branch the constant fixes, so while (true) is an
/// endless loop rather than an endless compilation.
bool unrollsOn(const EvalResults& condition) { return typeOf(condition) == VAR_TYPE_CVAR; }

/// The value a condition, count or body stands for: that of its last entry, the empty
/// Value when it has none.
Value lastValue(const EvalResults& result) { return result.values.empty() ? Value() : result.values.back().value; }

ResultPtr orFresh(ResultPtr result) { return result ? result : std::make_shared<EvalResults>(); }

/// A part of the loop head, for which the loop's own element stands in the report; empty
/// when it gives no result.
ResultPtr evaluateUnreported(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& scope) {
  const ResultPtr part = compiler.evaluate(node, scope);
  if (part && part->reportId >= 0) compiler.report().removeElement(part->reportId);
  return part;
}

/// The same, an absent part as an empty result.
ResultPtr evaluateHeadPart(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& scope) {
  return orFresh(evaluateUnreported(compiler, node, scope));
}

/// The records so far and the result itself belong to the loop's element.
void tag(EvalResults& result, const Element& element) {
  for (AsmEntry& entry : result.code) entry.elementId = element.id;
  result.reportId = element.id;
}

/// Ends the open link at the element, adds it and opens the link leaving it.
void enterElement(ProgramReport& report, const Element& element, const std::string& leaving) {
  report.endElement(element, false);
  report.addElement(element);
  report.beginElement(element, leaving, false);
}

/// The loop's way out: the body's last link returns to the loop element, which the
/// program leaves by the link named leaving.
void closeLoop(ProgramReport& report, const Element& loop, const std::string& leaving) {
  report.endElement(loop, false);
  report.beginElement(loop, leaving, false);
}

/// Sets the scope's lookahead flag while it lives: what is evaluated meanwhile is a trial
/// whose effect on compile-time variables must not persist.
class Lookahead {
 public:
  explicit Lookahead(const ScopePtr& scope) : m_scope(scope) { m_scope->setLookahead(true); }
  ~Lookahead() { m_scope->setLookahead(false); }
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

 private:
  ScopePtr m_scope;
};

/// Suspends the report while it lives: a trial evaluation's code is never emitted, so its
/// elements would stand for nothing.
class QuietReport {
 public:
  explicit QuietReport(ProgramReport& report) : m_report(report) { m_report.suspend(); }
  ~QuietReport() { m_report.resume(); }
  QuietReport(const QuietReport&) = delete;
  QuietReport& operator=(const QuietReport&) = delete;

 private:
  ProgramReport& m_report;
};

/// The play/load-tree nodes of successive iterations, one path. Keeps its end, so that a
/// long unrolled loop is chained in linear time.
class NodeChain {
 public:
  void append(const std::shared_ptr<Node>& node) {
    if (!node || node == m_head) return;
    if (m_tail) m_tail->successor = node;
    else m_head = node;
    m_tail = node;
    while (m_tail->successor && m_tail->successor != m_head) m_tail = m_tail->successor;
  }
  const std::shared_ptr<Node>& head() const { return m_head; }

 private:
  std::shared_ptr<Node> m_head;
  std::shared_ptr<Node> m_tail;
};

/// One loop being unrolled: the iterations' code and nodes go to the loop's result; only
/// the first iteration draws report elements (the report is suspended from its end until
/// the unrolling is over, however that ends).
class Unrolling {
 public:
  Unrolling(Compiler& compiler, EvalResults& result) : m_compiler(compiler), m_result(result) {}
  ~Unrolling() { resumeReport(); }
  Unrolling(const Unrolling&) = delete;
  Unrolling& operator=(const Unrolling&) = delete;

  /// Evaluates one iteration's body in scope. False when the body returned: the loop ends
  /// there and stands for the returned value.
  bool iterate(const Expression::Ptr_t& body, const ScopePtr& scope) {
    m_lastBody = m_compiler.evaluate(body, scope);
    if (!m_lastBody) return true;
    compiler_operands::takeRecords(m_result.code, m_lastBody->code);
    m_chain.append(m_lastBody->node);
    if (!m_lastBody->returned) return true;
    m_result.setConstResult(lastValue(*m_lastBody));
    return false;
  }
  void iterationDone() {
    if (m_suspended) return;
    m_compiler.report().suspend();
    m_suspended = true;
  }
  /// True once the program has an error: the iterations after it could only repeat its
  /// messages, and a loop whose condition or step failed would run to the unroll limit.
  bool leftOut() const { return m_compiler.repetitionLeftOut(); }
  /// Counts one more unrolled iteration; false, after the error, beyond the limit.
  bool withinLimit() {
    if (m_counted > m_compiler.config().sizeLimit) {
      m_compiler.error(ErrorMessages::format(msg::kTooManyIterationsUnrollLoopUse));
      return false;
    }
    ++m_counted;
    return true;
  }
  /// The result's node is the path of all iterations' nodes, its returned flag the last
  /// body's; the report goes on.
  void finish() {
    if (m_chain.head()) m_result.node = m_chain.head();
    m_result.returned = m_lastBody && m_lastBody->returned;
    resumeReport();
  }
  const ResultPtr& lastBody() const { return m_lastBody; }
  /// A part of the loop's head that runs between the iterations (the initialisation, a
  /// check of the condition, the increment): its records and its plays and loads join
  /// the iterations' in order.
  void run(const ResultPtr& part) {
    if (!part) return;
    appendRecords(m_result.code, part->code);
    m_chain.append(part->node);
  }
  /// The plays and loads of a part whose records the loop has placed already.
  void chain(const ResultPtr& part) {
    if (part) m_chain.append(part->node);
  }

 private:
  void resumeReport() {
    if (m_suspended) m_compiler.report().resume();
    m_suspended = false;
  }

  Compiler& m_compiler;
  EvalResults& m_result;
  NodeChain m_chain;
  ResultPtr m_lastBody;
  uint64_t m_counted = 0;
  bool m_suspended = false;
};

/// Appends the loop node's pseudo-record; the node becomes the result's node.
std::shared_ptr<Node> appendLoopNode(Compiler& compiler, EvalResults& result) {
  result.code.push_back(compiler.asmCommands().loopNode());
  result.node = result.code.back().node;
  return result.node;
}

/// The for loop's head as evaluated once before the loop starts.
struct ForHead {
  ResultPtr init;
  ResultPtr condition;
  ResultPtr increment;
};

/// The device loop: forN: condition; branch to end when false; bodyK: loop node; body;
/// increment; branch to forN; endM.
void emitRuntimeFor(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& loopScope,
                    const std::string& forLabel, const ForHead& head, EvalResults& result, ResultPtr& body) {
  AsmCommands& asmCommands = compiler.asmCommands();
  const std::string bodyLabel = compiler.context().newLabel("body");
  const std::string endLabel = compiler.context().newLabel("end");
  appendRecords(result.code, head.condition->code);
  appendRecords(result.code, emitBranchIfFalse(compiler, head.condition, endLabel));
  result.code.push_back(asmCommands.label(bodyLabel));
  loopScope->setScopeType(Resources::SCOPE_LOOP);
  const std::shared_ptr<Node> loop = appendLoopNode(compiler, result);
  body = compiler.evaluate(child(node, 3), loopScope->addChildScope("for-body"));
  if (body) appendRecords(result.code, body->code);
  // The increment runs inside the device loop, so it is evaluated there, where a cvar may
  // no longer change.
  const ResultPtr increment = evaluateHeadPart(compiler, child(node, 2), loopScope);
  for (AsmEntry& entry : increment->code) entry.elementId = -1;
  increment->reportId = -1;
  appendRecords(result.code, increment->code);
  result.code.push_back(asmCommands.branch(forLabel));
  result.code.push_back(asmCommands.label(endLabel));
  appendNodeChainWithAsmId(loop, head.init->node);
  appendNodeChainWithAsmId(loop, head.condition->node);
  appendNodeChainWithAsmId(loop, increment->node);
  if (body) appendNodeChain(loop, body->node);
}

/// The unrolled for loop: the body of every iteration in a row. False when the unrolling
/// stopped on an error or a missing condition.
bool unrollFor(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& scope, ResultPtr condition,
               EvalResults& result) {
  result.code.clear();
  // A fresh start: the head was evaluated once already, and the loop begins from the
  // initialisation's values. What the head computes runs as in any loop: the
  // initialisation once, the condition before every iteration and once more at the end,
  // the increment after every iteration.
  const ScopePtr loopScope = scope->addChildScope("for");
  Unrolling unrolling(compiler, result);
  unrolling.run(compiler.evaluate(child(node, 0), loopScope));
  unrolling.run(condition);
  for (;;) {
    // Compared as a number: 0.5 goes on.
    if (lastValue(*condition).toDouble() == 0.0) break;
    if (!unrolling.iterate(child(node, 3), loopScope->addChildScope("unroll"))) break;
    unrolling.run(compiler.evaluate(child(node, 2), loopScope));
    if (unrolling.leftOut() || !unrolling.withinLimit()) {
      unrolling.finish();
      return false;
    }
    condition = compiler.evaluate(child(node, 1), loopScope);
    if (!condition) {
      unrolling.finish();
      return false;
    }
    unrolling.run(condition);
    unrolling.iterationDone();
  }
  unrolling.finish();
  return true;
}

/// The unrolled while loop. False when the unrolling stopped on an error.
bool unrollWhile(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& loopScope, ResultPtr condition,
                 EvalResults& result) {
  const Expression::Ptr_t conditionNode = child(node, 0);
  Unrolling unrolling(compiler, result);
  // The first check's records stand in front of the loop already.
  unrolling.chain(condition);
  for (;;) {
    // Truncated to an integer: 0.5 ends the loop.
    if (lastValue(*condition).toInt() == 0) break;
    if (!unrolling.iterate(child(node, 1), loopScope->addChildScope("unroll"))) break;
    if (unrolling.leftOut()) {
      unrolling.finish();
      return false;
    }
    condition = compiler.evaluate(conditionNode, loopScope);
    if (!condition) {
      compiler.error(ErrorMessages::format(msg::kExpectsVarConstArgument, "while"), conditionNode ? conditionNode->line : -1);
      unrolling.finish();
      return false;
    }
    // Each check of the condition runs, the last (false) one included.
    unrolling.run(condition);
    if (!unrolling.withinLimit()) {
      unrolling.finish();
      return false;
    }
    unrolling.iterationDone();
  }
  unrolling.finish();
  return true;
}

/// The do-while's iterations after the first, which the report does not draw. condition
/// is the one evaluated after the first body and becomes the last one evaluated; it is
/// empty when the unrolling stopped on an error.
void unrollDoWhile(Compiler& compiler, const Expression::Ptr_t& node, const ScopePtr& loopScope, ResultPtr& condition,
                   Unrolling& unrolling) {
  for (;;) {
    if (!condition) {
      compiler.error(ErrorMessages::format(msg::kExpectsVarConstArgument, "do/while"));
      break;
    }
    // Compared as a number: 0.5 goes on.
    if (lastValue(*condition).toDouble() == 0.0) break;
    // The first iteration ran before: once the program has an error, it stands for all.
    if (unrolling.leftOut()) {
      condition = nullptr;
      break;
    }
    if (!unrolling.iterate(child(node, 0), loopScope->addChildScope("unroll"))) break;
    condition = evaluateUnreported(compiler, child(node, 1), loopScope);
    unrolling.run(condition);
    if (condition && !unrolling.withinLimit()) {
      condition = nullptr;
      break;
    }
  }
  unrolling.finish();
}

}  // namespace compiler_loops_detail

Compiler::ResultPtr Compiler::evalFor(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_loops_detail;
  auto result = std::make_shared<EvalResults>();
  const ScopePtr loopScope = scope->addChildScope("for");
  ForHead head;
  head.init = evaluateHeadPart(*this, child(node, 0), loopScope);
  appendRecords(result->code, head.init->code);
  const std::string forLabel = m_context->newLabel("for");
  result->code.push_back(m_asmCommands->label(forLabel));
  head.condition = evaluateHeadPart(*this, child(node, 1), loopScope);
  {
    // Evaluated here for its text only: the loop has not run yet, so a cvar it steps
    // must keep its value for the first iteration.
    const Lookahead trial(loopScope);
    const compiler_operands::CompileTimeValuesKept kept(child(node, 2), loopScope);
    head.increment = evaluateHeadPart(*this, child(node, 2), loopScope);
  }
  result->text =
      "for (" + head.init->text + "; " + head.condition->text + "; " + head.increment->text + ")";
  const Element loop(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  enterElement(*m_report, loop, "true");
  tag(*result, loop);

  bool leftNormally = true;
  ResultPtr body;
  if (unrollsOn(*head.condition)) {
    leftNormally = unrollFor(*this, node, scope, head.condition, *result);
  } else {
    emitRuntimeFor(*this, node, loopScope, forLabel, head, *result, body);
    result->returned = body && body->returned;
  }
  if (leftNormally) closeLoop(*m_report, loop, "false");
  return result;
}

Compiler::ResultPtr Compiler::evalWhile(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_loops_detail;
  auto result = std::make_shared<EvalResults>();
  const ScopePtr loopScope = scope->addChildScope("while");
  const ResultPtr condition = evaluate(child(node, 0), loopScope);
  if (!condition) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "while"));
    return result;
  }
  const std::string whileLabel = m_context->newLabel("while");
  result->code.push_back(m_asmCommands->label(whileLabel));
  appendRecords(result->code, condition->code);
  result->text = "while (" + condition->text + ")";
  const Element loop(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  m_report->addElement(loop);
  m_report->endElement(loop, false);
  m_report->beginElement(loop, "true", false);

  if (unrollsOn(*condition)) {
    if (!unrollWhile(*this, node, loopScope, condition, *result)) return result;
  } else {
    const std::string loopLabel = m_context->newLabel("loop");
    const std::string endLabel = m_context->newLabel("end");
    appendRecords(result->code, emitBranchIfFalse(*this, condition, endLabel));
    tag(*result, loop);
    const std::shared_ptr<Node> loopNode = appendLoopNode(*this, *result);
    result->code.push_back(m_asmCommands->label(loopLabel));
    loopScope->setScopeType(Resources::SCOPE_LOOP);
    const ResultPtr body = evaluate(child(node, 1), loopScope->addChildScope("while-body"));
    if (body) appendRecords(result->code, body->code);
    result->code.push_back(m_asmCommands->branch(whileLabel));
    result->code.push_back(m_asmCommands->label(endLabel));
    appendNodeChainWithAsmId(loopNode, condition->node);
    if (body) appendNodeChain(loopNode, body->node);
    result->returned = body && body->returned;
  }
  closeLoop(*m_report, loop, "false");
  return result;
}

Compiler::ResultPtr Compiler::evalDoWhile(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_loops_detail;
  auto result = std::make_shared<EvalResults>();
  const ExprPtr bodyNode = child(node, 0);
  const ExprPtr conditionNode = child(node, 1);
  const std::string doLabel = m_context->newLabel("do");
  const std::string whileLabel = m_context->newLabel("while");
  const std::string endLabel = m_context->newLabel("end");
  result->code.push_back(m_asmCommands->label(doLabel));
  const Element doElement(m_context->newElementId(), Element::INST, "do", scope->getName(), m_currentLine);
  enterElement(*m_report, doElement, "");
  tag(*result, doElement);

  const ScopePtr loopScope = scope->addChildScope("dowhile");
  ResultPtr first;
  {
    // Only the condition's kind matters before the body: a trial, as the body may still
    // define or change what the condition reads.
    const Lookahead trial(loopScope);
    const compiler_operands::CompileTimeValuesKept kept(conditionNode, loopScope);
    const QuietReport quiet(*m_report);
    first = evaluate(conditionNode, loopScope);
  }
  if (!first) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "do/while"));
    return result;
  }
  const bool unrolled = unrollsOn(*first);
  if (!unrolled) loopScope->setScopeType(Resources::SCOPE_LOOP);

  Unrolling unrolling(*this, *result);
  // The first iteration, in both forms.
  const bool bodyReturned = !unrolling.iterate(bodyNode, loopScope->addChildScope("dowhile-body"));
  const std::shared_ptr<Node> firstBodyNode = unrolling.lastBody() ? unrolling.lastBody()->node : nullptr;
  ResultPtr condition = evaluateUnreported(*this, conditionNode, loopScope);
  // Only the first iteration draws report elements.
  if (unrolled) unrolling.iterationDone();
  const std::size_t whileAt = result->code.size();
  result->code.push_back(m_asmCommands->label(whileLabel));

  if (!unrolled) {
    appendRecords(result->code, first->code);
    const std::shared_ptr<Node> loopNode = appendLoopNode(*this, *result);
    appendRecords(result->code, emitBranchIfTrue(*this, first, doLabel));
    result->code.push_back(m_asmCommands->label(endLabel));
    appendNodeChainWithAsmId(loopNode, first->node);
    appendNodeChain(loopNode, firstBodyNode);
    result->returned = bodyReturned;
  } else if (!bodyReturned) {
    unrolling.run(condition);
    unrollDoWhile(*this, node, loopScope, condition, unrolling);
    if (!condition) return result;
  } else {
    unrolling.finish();
  }

  result->text = "while (" + (condition ? condition->text : std::string()) + ")";
  const Element conditionElement(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  if (!unrolled) {
    for (std::size_t i = whileAt; i < result->code.size(); ++i) result->code[i].elementId = conditionElement.id;
  }
  result->reportId = conditionElement.id;
  enterElement(*m_report, conditionElement, "true");
  m_report->endElement(doElement, false);
  m_report->beginElement(conditionElement, "false", false);
  return result;
}

Compiler::ResultPtr Compiler::evalRepeat(const ExprPtr& node, const ScopePtr& scope) {
  using namespace compiler_loops_detail;
  auto result = std::make_shared<EvalResults>();
  const ExprPtr bodyNode = child(node, 1);
  const ScopePtr loopScope = scope->addChildScope("repeat");
  const ResultPtr count = evaluate(child(node, 0), loopScope);
  const VarType countType = count ? typeOf(*count) : VAR_TYPE_NONE;
  // Nothing else could load the counter.
  if (!isCompileTime(countType) && countType != VAR_TYPE_VAR) {
    error(ErrorMessages::format(msg::kExpectsVarConstArgument, "repeat"));
    return result;
  }
  int32_t repetitions = 0;
  if (isCompileTime(countType)) {
    repetitions = count->values.front().value.toInt();
    if (repetitions < 0) {
      error(ErrorMessages::format(msg::kRepeatAcceptsNonNegativeNumberRepetitions));
      return result;
    }
  }
  appendRecords(result->code, count->code);
  result->text = "repeat(" + count->text + ")";
  if (count->reportId >= 0) m_report->removeElement(count->reportId);
  const Element loop(m_context->newElementId(), Element::COND, result->text, scope->getName(), m_currentLine);
  enterElement(*m_report, loop, "repeat");

  const int32_t counter = m_context->newRegister();
  bool onDevice = false;
  bool zeroCheck = false;
  if (countType == VAR_TYPE_VAR) {
    appendRecords(result->code, m_asmCommands->addi(counter, count->values.front().reg, 0.0));
    onDevice = true;
    zeroCheck = true;
  } else if (repetitions >= 2) {
    // A body that emits instructions is looped on the device; one that only computes at
    // compile time is unrolled. A trial evaluation tells which.
    const int32_t line = m_currentLine;
    ResultPtr trial;
    {
      const Lookahead lookahead(loopScope);
      const compiler_operands::CompileTimeValuesKept kept(bodyNode, loopScope);
      const QuietReport quiet(*m_report);
      trial = evaluate(bodyNode, loopScope->addChildScope("maybe_unroll"));
    }
    setCurrentLine(line);
    if (repetitionLeftOut()) {
      // The trial evaluated the body once already; the program fails, and evaluating it
      // again could only repeat the messages (nested repeats would double the work at
      // every level).
      closeLoop(*m_report, loop, "done");
      return result;
    }
    if (trial && !trial->code.empty()) {
      appendRecords(result->code, m_asmCommands->addi(counter, 0, static_cast<double>(repetitions)));
      onDevice = true;
    }
  }

  if (onDevice) {
    const std::string loopLabel = m_context->newLabel("loop");
    const std::string endLabel = zeroCheck ? m_context->newLabel("end") : std::string();
    if (zeroCheck) result->code.push_back(m_asmCommands->brz(counter, endLabel));
    result->code.push_back(m_asmCommands->label(loopLabel));
    const std::shared_ptr<Node> loopNode = appendLoopNode(*this, *result);
    tag(*result, loop);
    loopScope->setScopeType(Resources::SCOPE_LOOP);
    const ResultPtr body = evaluate(bodyNode, loopScope);
    if (body) {
      appendRecords(result->code, body->code);
      result->setConstResult(lastValue(*body));
    }
    appendRecords(result->code, m_asmCommands->addi(counter, counter, -1.0));
    result->code.push_back(m_asmCommands->brgz(counter, loopLabel));
    if (zeroCheck) result->code.push_back(m_asmCommands->label(endLabel));
    appendNodeChainWithAsmId(loopNode, count->node);
    if (body) appendNodeChain(loopNode, body->node);
    result->returned = body && body->returned;
  } else if (bodyNode) {
    Unrolling unrolling(*this, *result);
    // The count's records stand in front of the iterations already.
    unrolling.chain(count);
    for (int32_t i = 0; i < repetitions; ++i) {
      // Each iteration's scope goes with it: a repeat is unrolled without limit, and the
      // scopes of a long one must not pile up.
      const auto iterationScope = std::make_shared<Resources>(loopScope->getName() + ":unroll", loopScope);
      if (!unrolling.iterate(bodyNode, iterationScope) || unrolling.leftOut()) break;
      unrolling.iterationDone();
    }
    unrolling.finish();
  }
  closeLoop(*m_report, loop, "done");
  return result;
}

}  // namespace quelmar
