// The loop statements: the device layouts of for, while, do-while and repeat, unrolling at
// compile time and its limit, the scopes, the report and the play/load tree they build,
// and whole programs with device loops run on the test register machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "EvalResults.h"
#include "Expression.h"
#include "Node.h"
#include "OptimizerTestMachine.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_loops_test {

using compiler_test_bench::EvalBench;
using compiler_test_bench::makeNode;
using compiler_test_bench::numberNode;
using Lines = std::vector<std::string>;

/// The result's records as listing lines, "-" for a play/load-tree pseudo-record.
Lines listing(const Compiler::ResultPtr& result) {
  return result ? optimizer_test::render(result->code) : Lines{"no result"};
}

/// Only the DIO stores of a listing, as the values stored ("addi R5, R0, 7" before "st
/// R5, 32" gives "7"); for programs whose loops were unrolled into constant stores.
std::vector<int32_t> unrolledStores(const Compiler::ResultPtr& result) {
  std::vector<int32_t> values;
  std::map<int32_t, int32_t> constants;
  for (const AsmEntry& entry : result->code) {
    const Assembler& in = entry.instruction;
    const std::string text = optimizer_test::render({entry}).front();
    if (text.rfind("addi ", 0) == 0 && in.reg1 == 0 && !in.immediates.empty()) constants[in.reg2] = in.immediates[0];
    if (text.rfind("st ", 0) == 0 && !in.immediates.empty() && in.immediates[0] == 32) {
      const auto found = constants.find(in.reg1);
      values.push_back(found == constants.end() ? -1 : found->second);
    }
    EXPECT_EQ(text.find("br"), std::string::npos) << "an unrolled loop branches: " << text;
  }
  return values;
}

std::vector<std::string> childNames(const std::shared_ptr<Resources>& scope) {
  std::vector<std::string> names;
  for (const auto& child : scope->getChildren()) names.push_back(child->getName());
  return names;
}

std::shared_ptr<Resources> childNamed(const std::shared_ptr<Resources>& scope, const std::string& name) {
  for (const auto& child : scope->getChildren())
    if (child->getName() == name) return child;
  return nullptr;
}

const Element* elementWithCode(const ProgramReport& report, const std::string& code) {
  for (const Element& element : report.elements())
    if (element.code == code) return &element;
  return nullptr;
}

std::size_t countElements(const ProgramReport& report, const std::string& code) {
  const auto& all = report.elements();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const Element& e) { return e.code == code; }));
}

/// The labels of the links that leave the element, finished or still open.
std::vector<std::string> linksFrom(const ProgramReport& report, int32_t source) {
  std::vector<std::string> labels;
  for (const ReportLink& link : report.links())
    if (link.source == source) labels.push_back(link.label);
  for (const ReportLink& link : report.openLinks())
    if (link.source == source) labels.push_back(link.label + " (open)");
  return labels;
}

// ---------------------------------------------------------------------------------------
// Device loops, record by record. The register and label numbers follow from the order
// in which the evaluation takes them: a fresh root restarts both counters, R1 is the
// first variable's register, and a comparison's result tail takes a label and two
// registers of its own.

TEST(CompilerLoops, DeviceLoopLayouts) {
  const struct {
    const char* name;
    const char* program;
    Lines records;
  } cases[] = {
      {"for over a var: init, forN, condition, branch to end, bodyK, loop node, body, increment, back",
       "var j = 0;\nfor (j = 0; j < 3; j++) setDIO(j);",
       {"addi R1, R0, 0", "-",  // var j = 0 and its setvar node
        "addi R1, R0, 0", "-",  // the initialisation j = 0
        "for0:",
        // j < 3 as not (j - 2 > 0), its tail taking the label false1 and R3
        "addi R2, R1, -2", "addi R3, R0, 0", "brgz R2, false1", "addi R3, R0, 1", "false1:",
        "brz R3, end3", "body2:", "-",
        "st R1, 32",  // setDIO(j)
        // j++ keeps the old value in R5 (R4 went to the increment's evaluation for the
        // loop's text, before the body)
        "addi R5, R1, 0", "addi R1, R1, 1",
        "brz R0, for0", "end3:"}},
      {"for without condition never leaves", "for (;;) setDIO(1);",
       {"for0:", "body1:", "-", "addi R1, R0, 1", "st R1, 32", "brz R0, for0", "end2:"}},
      {"while over a var: whileN, condition, branch to end, loop node, loopK, body, back",
       "var n = getDIO();\nwhile (n) { setDIO(n); n = n - 1; }",
       {"ld R2, 32", "addi R1, R2, 0", "-",
        "while0:", "brz R1, end2", "-", "loop1:",
        "st R1, 32", "addi R3, R1, -1", "addi R1, R3, 0", "-",
        "brz R0, while0", "end2:"}},
      {"while (true) has no conditional branch", "while (true) setDIO(1);",
       {"while0:", "-", "loop1:", "addi R1, R0, 1", "st R1, 32", "brz R0, while0", "end2:"}},
      {"while (false) jumps over the body", "while (false) setDIO(1);",
       {"while0:", "brz R0, end2", "-", "loop1:", "addi R1, R0, 1", "st R1, 32", "brz R0, while0", "end2:"}},
      {"do-while: doN, body, whileK, condition, loop node, branch back when true, endM",
       "var n = getDIO();\ndo { setDIO(n); n = n - 1; } while (n);",
       {"ld R2, 32", "addi R1, R2, 0", "-",
        "do0:", "st R1, 32", "addi R3, R1, -1", "addi R1, R3, 0", "-",
        "while1:", "-", "brnz R1, do0", "end2:"}},
      {"do-while with a computed condition emits the condition's code once, behind the body",
       "var n = getDIO();\ndo { n = n - 1; } while (n > 2);",
       {"ld R2, 32", "addi R1, R2, 0", "-",
        "do0:", "addi R5, R1, -1", "addi R1, R5, 0", "-",
        "while1:",
        // n > 2 as n - 2 > 0, as evaluated before the body (R3, R4 and label true3)
        "addi R3, R1, -2", "addi R4, R0, 1", "brgz R3, true3", "addi R4, R0, 0", "true3:",
        "-", "brnz R4, do0", "end2:"}},
      {"repeat (5) with instructions: counter from R0 + 5, no zero check",
       "repeat (5) setDIO(1);",
       // R2 went to the trial evaluation of the body
       {"addi R1, R0, 5", "loop0:", "-", "addi R3, R0, 1", "st R3, 32", "addi R1, R1, -1", "brgz R1, loop0"}},
      {"repeat (n) with a var: counter copied, zero check",
       "var n = getDIO();\nrepeat (n) setDIO(1);",
       {"ld R2, 32", "addi R1, R2, 0", "-",
        "addi R3, R1, 0", "brz R3, end1", "loop0:", "-", "addi R4, R0, 1", "st R4, 32",
        "addi R3, R3, -1", "brgz R3, loop0", "end1:"}},
      {"repeat with a computed count emits the count's code first",
       "var n = getDIO();\nrepeat (n + 1) setDIO(1);",
       {"ld R2, 32", "addi R1, R2, 0", "-",
        "addi R3, R1, 1", "addi R4, R3, 0", "brz R4, end1", "loop0:", "-", "addi R5, R0, 1", "st R5, 32",
        "addi R4, R4, -1", "brgz R4, loop0", "end1:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    EXPECT_EQ(listing(result), c.records);
    EXPECT_TRUE(bench.texts().empty()) << bench.texts().front();
  }
}

TEST(CompilerLoops, DeviceLoopHangsItsHeadAndBodyUnderALoopNode) {
  EvalBench bench;
  // The initialisation and the body each leave a setvar node.
  const Compiler::ResultPtr result = bench.run("var j;\nvar k;\nfor (j = 0; j < 3; j++) k = j;");
  ASSERT_TRUE(result && result->node);
  const std::shared_ptr<Node> loop = result->node;
  EXPECT_EQ(loop->kind, kNodeLoop);
  EXPECT_FALSE(loop->successor);
  const auto carrier = std::find_if(result->code.begin(), result->code.end(),
                                    [&](const AsmEntry& e) { return e.node == loop; });
  ASSERT_NE(carrier, result->code.end());
  EXPECT_EQ(loop->id, carrier->id);
  // The head's node is placed with the loop; the body's keeps its own place.
  const std::shared_ptr<Node> init = loop->loopBody;
  ASSERT_TRUE(init);
  EXPECT_EQ(init->kind, kNodeSetVar);
  EXPECT_EQ(init->id, loop->id);
  const std::shared_ptr<Node> body = init->successor;
  ASSERT_TRUE(body);
  EXPECT_EQ(body->kind, kNodeSetVar);
  EXPECT_NE(body->id, loop->id);
  const auto bodyCarrier = std::find_if(result->code.begin(), result->code.end(),
                                        [&](const AsmEntry& e) { return e.node == body; });
  ASSERT_NE(bodyCarrier, result->code.end());
  EXPECT_EQ(body->id, bodyCarrier->id);
  EXPECT_FALSE(body->successor);
}

TEST(CompilerLoops, EveryDeviceLoopGivesALoopNodeWithTheBodyUnderIt) {
  for (const char* program : {"var n = getDIO();\nvar k;\nwhile (n) { k = n; n = n - 1; }",
                              "var n = getDIO();\nvar k;\ndo { k = n; n = n - 1; } while (n);",
                              "var n = getDIO();\nvar k;\nrepeat (n) k = n;",
                              "var k;\nrepeat (3) k = 1;"}) {
    SCOPED_TRACE(program);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(program);
    ASSERT_TRUE(result && result->node);
    // The statement list chains the declarations' nodes in front of the loop's.
    std::shared_ptr<Node> loop = result->node;
    while (loop && loop->kind != kNodeLoop) loop = loop->successor;
    ASSERT_TRUE(loop);
    ASSERT_TRUE(loop->loopBody);
    EXPECT_EQ(loop->loopBody->kind, kNodeSetVar);
    EXPECT_NE(loop->loopBody->id, loop->id);
  }
}

// ---------------------------------------------------------------------------------------
// Unrolling.

TEST(CompilerLoops, CompileTimeConditionsUnroll) {
  const struct {
    const char* name;
    const char* program;
    std::vector<int32_t> stores;
  } cases[] = {
      {"for over a declared cvar", "for (cvar i = 0; i < 3; i++) setDIO(i);", {0, 1, 2}},
      {"for over a cvar declared before", "cvar i;\nfor (i = 0; i < 3; i++) setDIO(i * 10);", {0, 10, 20}},
      {"for that never runs", "cvar i;\nfor (i = 5; i < 3; i++) setDIO(i);", {}},
      {"while over a cvar", "cvar i = 0;\nwhile (i < 3) { setDIO(i); i = i + 1; }", {0, 1, 2}},
      {"do-while whose condition fails at once runs once", "cvar i = 0;\ndo { i++; setDIO(i); } while (i < 1);", {1}},
      {"do-while runs until the condition fails", "cvar i = 0;\ndo { i++; setDIO(i); } while (i < 3);", {1, 2, 3}},
      {"do-while with a false start still runs once", "cvar i = 5;\ndo { setDIO(i); i++; } while (i < 3);", {5}},
      {"repeat (0) runs nothing", "repeat (0) setDIO(1);", {}},
      {"repeat (1) runs once, without a counter", "repeat (1) setDIO(4);", {4}},
      {"repeat of a body without instructions unrolls and keeps no trial effect",
       "cvar c = 0;\nrepeat (5) c = c + 2;\nsetDIO(c);", {10}},
      {"repeat counts truncate", "cvar c = 0;\nrepeat (2.7) c = c + 1;\nsetDIO(c);", {2}},
      {"nested unrolled loops", "for (cvar i = 0; i < 2; i++) { for (cvar j = 0; j < 2; j++) setDIO(i * 2 + j); }",
       {0, 1, 2, 3}},
      // The first iteration starts from the cvar's value before the loop: the increment
      // is not applied ahead of it.
      {"for without initialisation", "cvar i = 0;\nfor (; i < 3; i++) setDIO(i);", {0, 1, 2}},
      {"for whose increment steps another cvar", "cvar k = 0;\nfor (cvar i = 0; i < 2; k++) { setDIO(k); i = k + 1; }",
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(unrolledStores(result), c.stores);
    EXPECT_TRUE(bench.texts().empty()) << bench.texts().front();
    EXPECT_FALSE(bench.compiler.report().isSuspended());
  }
}

// A cvar condition is true for for and do-while when it is not 0 as a number, and for
// while when its integer part is not 0; const conditions decide a device branch by the
// integer part.
TEST(CompilerLoops, AHalfIsTrueForForAndDoWhileAndFalseForWhile) {
  const struct {
    const char* name;
    const char* program;
    std::vector<int32_t> stores;
  } cases[] = {
      {"for", "cvar x = 0.5;\nfor (; x; x = 0) setDIO(7);", {7}},
      {"do-while", "cvar x = 1;\ndo { setDIO(7); x = x - 0.5; } while (x);", {7, 7}},
      {"while", "cvar x = 0.5;\nwhile (x) { setDIO(7); x = 0; }", {}},
      {"while, one and a half", "cvar x = 1.5;\nwhile (x) { setDIO(7); x = x - 0.5; }", {7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(unrolledStores(result), c.stores);
    EXPECT_TRUE(bench.texts().empty()) << bench.texts().front();
  }
}

TEST(CompilerLoops, UnrollLimitAtNAndNPlusOne) {
  const std::string tooMany = "0@2:" + ErrorMessages::format(102);
  const struct {
    const char* name;
    const char* program;
    std::size_t stores;
    bool refused;
  } cases[] = {
      // With the limit 3: for and while unroll 4 iterations, do-while one more (its first
      // body is not counted); beyond that the iteration that passes the limit is the last
      // one emitted.
      {"for at the limit", "cvar i;\nfor (i = 0; i < 4; i++) setDIO(i);", 4, false},
      {"for beyond it", "cvar i;\nfor (i = 0; i < 5; i++) setDIO(i);", 5, true},
      {"endless for", "cvar i;\nfor (i = 0; i < 1; i = 0) setDIO(i);", 5, true},
      {"while at the limit", "cvar i = 0;\nwhile (i < 4) { setDIO(i); i++; }", 4, false},
      {"while beyond it", "cvar i = 0;\nwhile (i < 5) { setDIO(i); i++; }", 5, true},
      {"do-while at the limit", "cvar i = 0;\ndo { setDIO(i); i++; } while (i < 5);", 5, false},
      {"do-while beyond it", "cvar i = 0;\ndo { setDIO(i); i++; } while (i < 6);", 6, true},
      {"repeat has no limit", "cvar c = 0;\nrepeat (50) { c = c + 1; }", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    bench.config.sizeLimit = 3;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(unrolledStores(result).size(), c.stores);
    EXPECT_EQ(bench.compiler.errorOccurred(), c.refused);
    EXPECT_EQ(bench.texts(), c.refused ? Lines{tooMany} : Lines{});
    EXPECT_FALSE(bench.compiler.report().isSuspended());
  }
}

TEST(CompilerLoops, ConfiguredUnrollLimit) {
  for (const int iterations : {131073, 131074}) {
    SCOPED_TRACE(iterations);
    EvalBench bench;  // the module's limit, 131072
    const Compiler::ResultPtr result =
        bench.run("cvar i;\ncvar c = 0;\nfor (i = 0; i < " + std::to_string(iterations) + "; i++) c = c + 1;");
    ASSERT_TRUE(result);
    EXPECT_EQ(bench.compiler.errorOccurred(), iterations > 131073);
  }
}

TEST(CompilerLoops, UnrolledIterationsChainTheirNodes) {
  EvalBench bench;
  const Compiler::ResultPtr result = bench.run("var k;\nfor (cvar i = 0; i < 3; i++) k = i;");
  ASSERT_TRUE(result && result->node);
  std::vector<int32_t> ids;
  for (std::shared_ptr<Node> node = result->node; node; node = node->successor) {
    EXPECT_EQ(node->kind, kNodeSetVar);
    ids.push_back(node->id);
  }
  // One per iteration, each where its own record is.
  ASSERT_EQ(ids.size(), 3u);
  std::vector<int32_t> carriers;
  for (const AsmEntry& entry : result->code)
    if (entry.node) carriers.push_back(entry.id);
  EXPECT_EQ(ids, carriers);
}

// ---------------------------------------------------------------------------------------
// Scopes.

TEST(CompilerLoops, ScopesOfEachForm) {
  const struct {
    const char* name;
    const char* program;
    const char* loopScope;
    int loopType;
    Lines children;
  } cases[] = {
      {"unrolled for: a fresh loop scope for the iterations, one scope per iteration",
       "cvar i;\nfor (i = 0; i < 3; i++);", "global:for", 0, {}},
      {"device for", "var j;\nfor (j = 0; j < 3; j++);", "global:for", 1, {"global:for:for-body"}},
      {"unrolled while", "cvar i = 0;\nwhile (i < 2) i++;", "global:while", 0,
       {"global:while:unroll", "global:while:unroll"}},
      {"device while", "var n = getDIO();\nwhile (n) n = n - 1;", "global:while", 1, {"global:while:while-body"}},
      {"unrolled do-while: the first iteration in the body scope", "cvar i = 0;\ndo i++; while (i < 3);",
       "global:dowhile", 0, {"global:dowhile:dowhile-body", "global:dowhile:unroll", "global:dowhile:unroll"}},
      {"device do-while", "var n = getDIO();\ndo n = n - 1; while (n);", "global:dowhile", 1,
       {"global:dowhile:dowhile-body"}},
      // (a built-in call makes a scope of its own under the scope it is called in)
      {"device repeat: the body in the loop scope, after a trial", "repeat (3) setDIO(1);", "global:repeat", 1,
       {"global:repeat:maybe_unroll", "global:repeat:setDIO"}},
      {"device repeat over a var", "var n = getDIO();\nrepeat (n) setDIO(1);", "global:repeat", 1,
       {"global:repeat:setDIO"}},
      // The iterations' scopes of a repeat (which has no unroll limit) are not kept.
      {"unrolled repeat", "cvar c = 0;\nrepeat (3) c++;", "global:repeat", 0, {"global:repeat:maybe_unroll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    ASSERT_TRUE(bench.run(c.program));
    EXPECT_TRUE(bench.texts().empty()) << bench.texts().front();
    // The unrolled for made its loop scope twice; the iterations use the second.
    std::vector<std::shared_ptr<Resources>> loops;
    for (const auto& child : bench.root->getChildren())
      if (child->getName() == c.loopScope) loops.push_back(child);
    ASSERT_FALSE(loops.empty());
    const std::shared_ptr<Resources> loop = loops.back();
    EXPECT_EQ(loop->getScopeType(), c.loopType);
    EXPECT_FALSE(loop->getLookahead());
    if (std::string(c.program).rfind("cvar i;\nfor", 0) == 0) {
      ASSERT_EQ(loops.size(), 2u);
      EXPECT_EQ(childNames(loops.back()),
                (Lines{"global:for:unroll", "global:for:unroll", "global:for:unroll"}));
    } else {
      EXPECT_EQ(childNames(loop), c.children);
    }
  }
}

TEST(CompilerLoops, ACvarCannotChangeInsideADeviceLoop) {
  const std::string assigned = "0@3:" + ErrorMessages::format(189, "cvar");
  const struct {
    const char* program;
    std::string message;
  } cases[] = {
      {"var n = getDIO();\ncvar c = 0;\nwhile (n) { c = c + 1; n = n - 1; }", assigned},
      {"var n = getDIO();\ncvar c = 0;\ndo { c = c + 1; n = n - 1; } while (n);", assigned},
      {"var n = getDIO();\ncvar c = 0;\nrepeat (n) c = c + 1;", assigned},
      // The increment belongs to the device loop too, even though it is written in the head.
      {"var n = getDIO();\ncvar c = 0;\nfor (; n; c = c + 1) n = n - 1;", assigned},
      {"var n = getDIO();\n\nfor (cvar i = 0; i < n; i++) setDIO(i);", "0@3:" + ErrorMessages::format(95, "cvar", "i")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    bench.run(c.program);
    EXPECT_EQ(bench.texts(), Lines{c.message});
  }
}

TEST(CompilerLoops, DoWhileConditionMayReadWhatTheBodyDefines) {
  EvalBench bench;
  ASSERT_TRUE(bench.run("var n;\ndo { n = getDIO(); } while (n);"));
  EXPECT_TRUE(bench.texts().empty()) << bench.texts().front();
}

// ---------------------------------------------------------------------------------------
// Failures.

/// A loop statement whose condition or count node is missing: the front end never builds
/// one, so it is made by hand.
Expression::Ptr_t loopWithoutCondition(CommandType kind) {
  auto loop = makeNode(eCOMMAND, 3);
  loop->commandType = kind;
  auto body = makeNode(eFUNCTIONCALL, 4);
  auto name = makeNode(eVARIABLE, 4);
  name->text = "setDIO";
  body->children = {name, numberNode(1, 4)};
  if (kind == eDOWHILE) loop->children = {body, nullptr};
  else loop->children = {nullptr, body};
  return loop;
}

TEST(CompilerLoops, ConditionsAndCountsWithoutResult) {
  const struct {
    CommandType kind;
    const char* word;
  } cases[] = {{eWHILE, "while"}, {eDOWHILE, "do/while"}, {eREPEAT, "repeat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.compiler.evaluate(loopWithoutCondition(c.kind), bench.root);
    ASSERT_TRUE(result);
    EXPECT_EQ(bench.texts(), Lines{"0@3:" + ErrorMessages::format(38, c.word)});
    // The do-while has placed its "do" label when it finds out.
    EXPECT_EQ(result->code.size(), c.kind == eDOWHILE ? 1u : 0u);
  }
}

TEST(CompilerLoops, RefusedCountsAndConditions) {
  const struct {
    const char* name;
    const char* program;
    std::string message;
    bool emitsNothing;
  } cases[] = {
      {"negative repeat count", "repeat (0 - 1) setDIO(1);", "0@1:" + ErrorMessages::format(158), true},
      {"repeat count of a string", "repeat (\"three\") setDIO(1);", "0@1:" + ErrorMessages::format(38, "repeat"),
       true},
      {"repeat count of a wave", "wave w = zeros(32);\nrepeat (w) setDIO(1);",
       "0@2:" + ErrorMessages::format(38, "repeat"), true},
      {"while over a string", "while (\"yes\") setDIO(1);", "0@1:" + ErrorMessages::format(105), false},
      {"do-while over a string", "do setDIO(1); while (\"yes\");", "0@1:" + ErrorMessages::format(105), false},
      {"for over a string", "for (; \"yes\"; ) setDIO(1);", "0@1:" + ErrorMessages::format(105), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(bench.texts(), Lines{c.message});
    EXPECT_TRUE(bench.compiler.errorOccurred());
    const Lines records = listing(result);
    const bool stores =
        std::any_of(records.begin(), records.end(), [](const std::string& r) { return r.rfind("st ", 0) == 0; });
    EXPECT_EQ(stores, !c.emitsNothing);
  }
}

// ---------------------------------------------------------------------------------------
// The program report.

TEST(CompilerLoops, ReportElementsAndLinks) {
  const struct {
    const char* name;
    const char* program;
    const char* loopText;
    Lines leaving;
    const char* firstText;  // a second element of the loop, or nullptr
    Element::Type firstType;
    Lines firstLeaving;
  } cases[] = {
      {"for", "var j;\nfor (j = 0; j < 3; j++) setDIO(j);", "for (j = 0; j < 3; j++)", {"true", "false (open)"},
       nullptr, Element::INST, {}},
      {"while", "var n = getDIO();\nwhile (n) n = n - 1;", "while (n)", {"true", "false (open)"}, nullptr,
       Element::INST, {}},
      {"repeat", "var n = getDIO();\nrepeat (n) setDIO(n);", "repeat(n)", {"repeat", "done (open)"}, nullptr,
       Element::INST, {}},
      {"do-while", "var n = getDIO();\ndo n = n - 1; while (n);", "while (n)", {"true", "false (open)"}, "do",
       Element::INST, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    const ProgramReport& report = bench.compiler.report();
    const Element* loop = elementWithCode(report, c.loopText);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->type, Element::COND);
    EXPECT_EQ(loop->scope, "global");
    EXPECT_EQ(loop->lineNr, 2);
    EXPECT_EQ(countElements(report, c.loopText), 1u);
    EXPECT_EQ(linksFrom(report, loop->id), c.leaving);
    if (c.firstText) {
      const Element* first = elementWithCode(report, c.firstText);
      ASSERT_TRUE(first);
      EXPECT_EQ(first->type, c.firstType);
      EXPECT_EQ(linksFrom(report, first->id), c.firstLeaving);
    }
    // The head's own elements are the loop's.
    EXPECT_FALSE(elementWithCode(report, "j = 0"));
    EXPECT_FALSE(elementWithCode(report, "j < 3"));
    EXPECT_FALSE(elementWithCode(report, "j++"));
  }
}

TEST(CompilerLoops, DoWhileLinksBackToDo) {
  EvalBench bench;
  ASSERT_TRUE(bench.run("var n = getDIO();\ndo n = n - 1; while (n);"));
  const ProgramReport& report = bench.compiler.report();
  const Element* first = elementWithCode(report, "do");
  const Element* condition = elementWithCode(report, "while (n)");
  ASSERT_TRUE(first && condition);
  const auto back = std::find_if(report.links().begin(), report.links().end(), [&](const ReportLink& link) {
    return link.source == condition->id && link.target == first->id;
  });
  ASSERT_NE(back, report.links().end());
  EXPECT_EQ(back->label, "true");
  // The trial evaluation of the condition leaves nothing in the report.
  EXPECT_EQ(countElements(report, "n"), 0u);
}

TEST(CompilerLoops, OnlyTheFirstUnrolledIterationIsReported) {
  for (const char* program : {"for (cvar i = 0; i < 3; i++) setDIO(i);",
                              "cvar i = 0;\nwhile (i < 3) { setDIO(i); i++; }",
                              "cvar i = 0;\ndo { setDIO(i); i++; } while (i < 3);",
                              "cvar i = 0;\nrepeat (3) { i++; }",
                              // the trial of a repeat body draws nothing either
                              "cvar i = 0;\nrepeat (3) { setDIO(i); }"}) {
    SCOPED_TRACE(program);
    EvalBench bench;
    bench.run(program);
    const ProgramReport& report = bench.compiler.report();
    const std::string body = program;
    if (body.find("setDIO(i)") != std::string::npos) {
      EXPECT_EQ(countElements(report, "setDIO(i)"), 1u);
    }
    if (body.find("i++; }") != std::string::npos) {
      EXPECT_EQ(countElements(report, "i++"), 1u);
    }
    EXPECT_FALSE(report.isSuspended());
  }
}

TEST(CompilerLoops, DeviceLoopRecordsCarryTheLoopElement) {
  EvalBench bench;
  const Compiler::ResultPtr result = bench.run("var n = getDIO();\nwhile (n) n = n - 1;");
  ASSERT_TRUE(result);
  const Element* loop = elementWithCode(bench.compiler.report(), "while (n)");
  ASSERT_TRUE(loop);
  // The while's label, its condition and its branch belong to the loop element; the
  // declaration before it and the body to their own.
  const Lines records = listing(result);
  const auto whileAt = std::find(records.begin(), records.end(), "while0:") - records.begin();
  const auto branchAt = std::find(records.begin(), records.end(), "brz R1, end2") - records.begin();
  ASSERT_LT(branchAt, static_cast<long>(records.size()));
  for (long i = 0; i < static_cast<long>(records.size()); ++i) {
    SCOPED_TRACE(records[static_cast<std::size_t>(i)]);
    const bool loopRecord = i >= whileAt && i <= branchAt;
    EXPECT_EQ(result->code[static_cast<std::size_t>(i)].elementId == loop->id, loopRecord);
  }
}

// ---------------------------------------------------------------------------------------
// Whole programs with device loops, run on the register machine for several inputs of
// getDIO() against the stores worked out here.

using compiler_test_bench::runnable;
constexpr int32_t kDio = compiler_test_bench::kDioAddress;


/// A signed reading of the machine's words.
int32_t s(uint32_t word) { return static_cast<int32_t>(word); }

/// A reference this long stands for a run too long for the machine's step limit.
constexpr std::size_t kTooLong = 100;

/// How often a repeat over the count n runs its body on the device: not at all for 0,
/// else once, then again while the decremented 32-bit counter is above 0 as a signed
/// number (so once for a negative n, and 2^31 times for -2^31). Capped at kTooLong.
uint32_t repeatTimes(uint32_t n) {
  if (n == 0) return 0;
  uint32_t times = 0;
  uint32_t counter = n;
  do {
    ++times;
    --counter;
  } while (s(counter) > 0 && times < kTooLong);
  return times;
}

std::vector<uint32_t> countDown(uint32_t n) {
  std::vector<uint32_t> out;
  for (int32_t i = s(n); i > 0; --i) out.push_back(static_cast<uint32_t>(i));
  return out;
}

struct ProgramCase {
  const char* name;
  const char* program;
  std::vector<uint32_t> (*reference)(uint32_t input);
};

const ProgramCase kPrograms[] = {
    {"repeat over a var", "var n = getDIO();\nvar k = 0;\nrepeat (n) { k = k + 1; setDIO(k); }",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       for (uint32_t k = 1; k <= repeatTimes(n); ++k) out.push_back(k);
       return out;
     }},
    {"repeat of a constant count", "var n = getDIO();\nvar k = n;\nrepeat (4) { k = k + 3; setDIO(k); }",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       for (uint32_t k = 1; k <= 4; ++k) out.push_back(n + 3 * k);
       return out;
     }},
    {"while counting a var down", "var n = getDIO();\nwhile (n > 0) { setDIO(n); n = n - 1; }", countDown},
    {"do-while counting down", "var n = getDIO();\ndo { setDIO(n); n = n - 1; } while (n > 0);",
     [](uint32_t n) {
       // -2^31 - 1 wraps round to 2^31 - 1 on the device.
       std::vector<uint32_t> out;
       uint32_t k = n;
       do {
         out.push_back(k);
         --k;
       } while (s(k) > 0 && out.size() < kTooLong);
       return out;
     }},
    {"for up to a var", "var n = getDIO();\nvar i;\nfor (i = 0; i < n; i++) setDIO(i + 100);",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       for (int32_t i = 0; i < s(n); ++i) out.push_back(static_cast<uint32_t>(i + 100));
       return out;
     }},
    {"for stepping down", "var n = getDIO();\nvar i;\nfor (i = n; i; i--) setDIO(i);",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       for (uint32_t i = n; i != 0 && out.size() < kTooLong; --i) out.push_back(i);
       return out;
     }},
    {"device loop around an unrolled one",
     "var n = getDIO();\nvar i;\nfor (i = 0; i < n; i++) { for (cvar c = 0; c < 2; c++) setDIO(i + 100 * c); }",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       for (int32_t i = 0; i < s(n); ++i)
         for (uint32_t c = 0; c < 2; ++c) out.push_back(static_cast<uint32_t>(i) + 100 * c);
       return out;
     }},
    {"nested device loops", "var n = getDIO();\nvar k = 0;\nrepeat (3) { repeat (n) { k = k + 1; } setDIO(k); }",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       const uint32_t inner = repeatTimes(n);
       if (inner >= kTooLong) return std::vector<uint32_t>(kTooLong);
       for (uint32_t round = 1; round <= 3; ++round) out.push_back(round * inner);
       return out;
     }},
    {"a do-while inside a while",
     "var n = getDIO();\nvar k = n;\nwhile (k > 0) { do { k = k - 1; } while (k > 5); setDIO(k); }",
     [](uint32_t n) {
       std::vector<uint32_t> out;
       int32_t k = s(n);
       while (k > 0) {
         do --k;
         while (k > 5);
         out.push_back(static_cast<uint32_t>(k));
       }
       return out;
     }},
};

const ProgramCase kReturningPrograms[] = {
    // The return's branch to the call's end leaves the device loop, which never ends otherwise.
    {"a return leaves an endless device loop",
     "var g(var n) {\n  var k = n;\n  while (true) {\n    k = k + 1;\n    return k;\n  }\n}\nsetDIO(g(getDIO()));",
     [](uint32_t n) { return std::vector<uint32_t>{n + 1}; }},
    // An unrolled loop stops at the iteration that returns and carries its value.
    {"a return ends an unrolled loop",
     "const f() {\n  for (cvar i = 3; i < 10; i++) {\n    return i + 5;\n  }\n}\nvar n = getDIO();\nsetDIO(n + f());",
     [](uint32_t n) { return std::vector<uint32_t>{n + 8}; }},
};

TEST(CompilerLoops, ReturnsInsideLoopBodies) {
  for (const ProgramCase& c : kReturningPrograms) {
    SCOPED_TRACE(c.name);
    AWGCompilerConfig config;
    config.coreCount = 1;
    config.sizeLimit = 131072;
    config.optimizerPasses = 0xFF;
    const DeviceConstants constants = getDeviceConstants(config.deviceType);
    Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
    const std::vector<AsmEntry> program = runnable(compiler.compile(c.program).records);
    ASSERT_FALSE(compiler.errorOccurred());
    for (const uint32_t input : {0u, 4u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(input);
      EXPECT_EQ(compiler_test_bench::dioWrites(program, input), c.reference(input));
    }
  }
}

TEST(CompilerLoops, DeviceLoopsRunAsTheyRead) {
  const uint32_t inputs[] = {0, 1, 2, 5, 7, 0xFFFFFFFFu, 0x80000000u};
  for (const ProgramCase& c : kPrograms) {
    for (const uint64_t passes : {uint64_t{0}, uint64_t{0xFF}}) {
      SCOPED_TRACE(std::string(c.name) + (passes ? ", optimised" : ""));
      AWGCompilerConfig config;
      config.coreCount = 1;
      config.sizeLimit = 131072;
      config.optimizerPasses = passes;
      const DeviceConstants constants = getDeviceConstants(config.deviceType);
      Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
      const std::vector<Assembler> output = compiler.compile(c.program).records;
      ASSERT_FALSE(compiler.errorOccurred());
      const std::vector<AsmEntry> program = runnable(output);
      for (const uint32_t input : inputs) {
        SCOPED_TRACE(input);
        const std::vector<uint32_t> expected = c.reference(input);
        if (expected.size() >= kTooLong) continue;
        const optimizer_test::Outcome run = optimizer_test::runProgram(program, {{kDio, input}});
        EXPECT_EQ(run.fault, "");
        std::vector<uint32_t> stored;
        for (const auto& store : run.stores)
          if (store.first == kDio) stored.push_back(store.second);
        EXPECT_EQ(stored, expected);
      }
    }
  }
}

}  // namespace compiler_loops_test
}  // namespace quelmar
