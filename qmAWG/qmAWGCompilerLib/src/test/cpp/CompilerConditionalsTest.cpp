// The if and if-else statements: the records of a branch on a register, the choice made
// while compiling, and whole programs run on the test register machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "ListingText.h"
#include "Assembler.h"
#include "Compiler.h"
#include "CompilerExceptions.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "EvalResults.h"
#include "Node.h"
#include "OptimizerTestMachine.h"
#include "ProgramReport.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_conditionals_test {

using compiler_test_bench::EvalBench;

using compiler_test_bench::runnable;

/// Each record as the listing writes it; a pseudo-entry as "node <kind>".
std::vector<std::string> listing(const std::vector<AsmEntry>& records) {
  // Returning nullopt lets listingLines write an entry as usual; only entries with no opcode
  // become "node <kind>", and one with a null node is written as kind 0.
  return listing_text::listingLines(records, [](const AsmEntry& entry) -> std::optional<std::string> {
    if (entry.instruction.opcode != kOpcodeNone) return std::nullopt;
    return "node " + nodeTypeToString(entry.node ? entry.node->kind : 0);
  });
}

// Register numbers in the listing carry an R prefix, so 3 becomes "R3".
std::string reg(int32_t number) { return "R" + std::to_string(number); }

/// The values the records store to the DIO port, run from their first record.
std::vector<uint32_t> dioWrites(const std::vector<AsmEntry>& records, uint32_t input = 0) {
  // The input is the word the DIO port reads while the records run.
  return compiler_test_bench::dioWrites(records, input);
}

/// The DIO writes of a compiled program for one input on the DIO port. The playback
/// configuration and wait leave registers and stores alone.
std::vector<uint32_t> runCompiled(DeviceType type, const std::string& program, uint32_t input) {
  // One core, a 131072 size limit and optimizer passes set to 0xFF. The wavetable gets zero for
  // its second and third arguments and an empty string for its last.
  AWGCompilerConfig config;
  config.deviceType = type;
  config.coreCount = 1;
  config.optimizerPasses = 0xFF;
  config.sizeLimit = 131072;
  DeviceConstants constants = getDeviceConstants(type);
  Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  // runnable turns the compiled records into entries the register machine can run. The error check
  // comes after compiling, so a failed compilation is flagged and its writes are still compared.
  const std::vector<AsmEntry> entries = runnable(compiler.compile(program).records);
  EXPECT_FALSE(compiler.errorOccurred());
  return dioWrites(entries, input);
}

/// A bench whose root holds the var x, loaded from the DIO port.
struct VarBench : EvalBench {
  // The declaration runs first, so the root already holds x when its register is looked up.
  VarBench() {
    run("var x = getDIO();");
    x = root->getVariableRegister("x");
  }
  // Stays -1 only if the constructor's lookup never assigns it.
  int32_t x = -1;
};

// The end label is numbered before the if label (end0, then if1). brz on x jumps past the body
// when x is zero, and the body's store to 32 is what setDIO(x) becomes in the listing.
TEST(CompilerConditionals, RunTimeIfBranchesOverTheBodyToTheEndLabelMadeFirst) {
  VarBench bench;
  const Compiler::ResultPtr result = bench.run("if (x) setDIO(x);");
  ASSERT_TRUE(result);
  EXPECT_EQ(listing(result->code),
            (std::vector<std::string>{"brz " + reg(bench.x) + ", end0", "if1:", "st " + reg(bench.x) + ", 32", "end0:"}));
  EXPECT_EQ(result->text, "if (x)");
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(bench.texts().empty());

  // The end label stands for the statement's join, the links of both ways meet there.
  const std::vector<Element>& elements = bench.compiler.report().elements();
  // The join is the last report element. The loop keeps the last COND element, which is the
  // condition of this if.
  ASSERT_GE(elements.size(), 2u);
  const Element& join = elements.back();
  EXPECT_EQ(join.type, Element::JOIN);
  const Element* found = nullptr;
  for (const Element& element : elements)
    if (element.type == Element::COND) found = &element;
  ASSERT_TRUE(found);
  const Element& branching = *found;
  EXPECT_EQ(branching.code, "if (x)");
  // The end label record carries the join's id, while the result itself points at the COND
  // element.
  EXPECT_EQ(result->code.back().elementId, join.id);
  EXPECT_EQ(result->reportId, branching.id);
  std::vector<std::string> labels;
  // Only links leaving the condition are collected, and they must come in the order true, then
  // false.
  for (const ReportLink& link : bench.compiler.report().links())
    if (link.source == branching.id) labels.push_back(link.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"true", "false"}));
}

TEST(CompilerConditionals, RunTimeIfElseMakesABranchNodeAndJumpsOverTheElseCode) {
  VarBench bench;
  // This register is taken before the run, so the constants 1 and 2 land in the next two
  // registers, before+1 and before+2.
  const int32_t before = bench.root->newRegister();
  const Compiler::ResultPtr result = bench.run("if (x) setDIO(1);\nelse setDIO(2);");
  ASSERT_TRUE(result);
  const std::string one = reg(before + 1);
  const std::string two = reg(before + 2);
  // For if-else the labels are numbered if0, else1, end2. R0 serves as zero in the addi lines, so
  // "brz R0, end2" always jumps over the else code.
  EXPECT_EQ(listing(result->code), (std::vector<std::string>{"node branch", "brz " + reg(bench.x) + ", else1", "if0:",
                                                             "addi " + one + ", R0, 1", "st " + one + ", 32",
                                                             "brz R0, end2", "else1:", "addi " + two + ", R0, 2",
                                                             "st " + two + ", 32", "end2:"}));
  ASSERT_TRUE(result->node);
  // The branch pseudo-entry is the first record, and it is the same node the result returns.
  EXPECT_EQ(result->node, result->code.front().node);
  EXPECT_EQ(result->node->branchArms.size(), 2u);
  // The jump over the else code is the condition's.
  EXPECT_EQ(result->code[5].line, 1);
  EXPECT_FALSE(result->returned);
  EXPECT_TRUE(bench.texts().empty());
}

TEST(CompilerConditionals, CompileTimeChoiceKeepsOnlyTheTakenCode) {
  const struct {
    const char* name;
    const char* program;
    std::vector<uint32_t> writes;
    double c;
  } cases[] = {
      {"if true", "if (1) { setDIO(1); c = 5; }", {1}, 5},
      {"if false is not even evaluated", "if (0) { setDIO(); c = 5; }", {}, 0},
      {"if 0.5 counts as false", "if (0.5) { setDIO(1); c = 5; }", {}, 0},
      {"if on a cvar", "if (c + 2) { setDIO(c + 2); }", {2}, 0},
      {"if-else true", "if (1) { setDIO(1); c = 5; } else { setDIO(2); c = 6; }", {1}, 5},
      {"if-else false", "if (2 < 1) { setDIO(1); c = 5; } else { setDIO(2); c = c + 6; }", {2}, 6},
      {"untaken branch changes no cvar", "if (1) { setDIO(c); } else { c = 9; }\nsetDIO(c);", {0, 0}, 0},
      // The else branch is left out twice over: the inner statement must not end that.
      {"nested exclusion", "if (0) { if (1) c = 1; else c = 2; c = c + 3; } else { setDIO(c); }", {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    bench.run("cvar c = 0;");
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_EQ(dioWrites(result->code), c.writes);
    // No listing may hold a brz, because the way was chosen while compiling and no run-time branch
    // is left.
    for (const std::string& line : listing(result->code)) EXPECT_EQ(line.find("brz"), std::string::npos) << line;
    EXPECT_EQ(bench.root->getCvarValue("c", true).value.toDouble(), c.c);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  }
}

TEST(CompilerConditionals, UntakenBranchStillReportsItsErrors) {
  EvalBench bench;
  const Compiler::ResultPtr result = bench.run("if (1) setDIO(1);\nelse setDIO();");
  ASSERT_TRUE(result);
  EXPECT_EQ(dioWrites(result->code), std::vector<uint32_t>{1});
  EXPECT_EQ(bench.texts(),
            std::vector<std::string>{"0@2:function 'setDIO' expects a single const, cvar or var argument"});
}

// A string or a wave as a condition is an error, the statement yields no code, and the compiler's
// error flag is set.
TEST(CompilerConditionals, ConditionsThatDecideNothingAreErrors) {
  const struct {
    const char* program;
    const char* message;
  } cases[] = {
      {"if (\"text\") setDIO(1);", "0@1:if expects a var or const argument"},
      {"\nif (w) setDIO(1); else setDIO(2);", "0@2:if expects a var or const argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    // w is declared as a wave before each run, so the second case reaches the wave-as-condition
    // error.
    bench.root->declareWave("w", "w");
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(bench.texts(), std::vector<std::string>{c.message});
    EXPECT_TRUE(bench.compiler.errorOccurred());
  }
}

// Whole programs on the register machine, against what each input must write.
TEST(CompilerConditionals, CompiledProgramsWriteWhatTheirBranchesSay) {
  const struct {
    const char* name;
    const char* program;
    // Captureless lambdas convert to this function pointer and give the expected writes for each
    // input.
    std::vector<uint32_t> (*reference)(uint32_t);
  } cases[] = {
      {"if", "var x = getDIO();\nif (x) setDIO(x + 10);\nsetDIO(1);",
       [](uint32_t v) { return v ? std::vector<uint32_t>{v + 10, 1} : std::vector<uint32_t>{1}; }},
      {"if-else", "var x = getDIO();\nif (x == 3) setDIO(1);\nelse setDIO(2);\nsetDIO(x);",
       [](uint32_t v) { return std::vector<uint32_t>{v == 3 ? 1u : 2u, v}; }},
      {"nested", "var x = getDIO();\nif (x > 2) {\n  if (x > 5) setDIO(3); else setDIO(2);\n} else {\n  setDIO(1);\n}",
       [](uint32_t v) {
         // The signed cast makes 0xFFFFFFFF equal -1. For that input the nested case gives {1},
         // because -1 > 2 is false, so the compiled comparison must be signed too.
         const int32_t s = static_cast<int32_t>(v);
         return std::vector<uint32_t>{s > 2 ? (s > 5 ? 3u : 2u) : 1u};
       }},
      {"if inside if-else", "var x = getDIO();\nif (x) {\n  if (x == 7) setDIO(70);\n  setDIO(x);\n} else setDIO(5);",
       [](uint32_t v) {
         if (!v) return std::vector<uint32_t>{5};
         return v == 7 ? std::vector<uint32_t>{70, v} : std::vector<uint32_t>{v};
       }},
  };
  // The inputs cover zero, 3 for x == 3, 6 for the branch where x > 5, 7 for x == 7, and the
  // all-ones word. Every case runs on both device types.
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const auto& c : cases) {
      for (uint32_t input : {0u, 1u, 3u, 6u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(input) + " device " +
                     std::to_string(static_cast<int>(type)));
        EXPECT_EQ(runCompiled(type, c.program, input), c.reference(input));
      }
    }
  }
}

// A function is checked at its definition: a choice known now counts as returning only
// when both branches return.
TEST(CompilerConditionals, FunctionCheckNeedsBothBranchesToReturn) {
  // A condition known at compile time (1) and one known only at run time (v) are treated alike:
  // leaving the else branch without a return is an error in both.
  const struct {
    const char* program;
    bool error;
  } cases[] = {
      {"var f() { if (1) return 1; else return 2; }", false},
      {"var f() { if (1) return 1; else setDIO(2); }", true},
      {"var f(var v) { if (v) return 1; else return 2; }", false},
      {"var f(var v) { if (v) return 1; else setDIO(2); }", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    bench.run(c.program);
    // The error flag must match the case; on a mismatch the message texts are printed.
    EXPECT_EQ(bench.compiler.errorOccurred(), c.error) << testing::PrintToString(bench.texts());
  }
}

}  // namespace compiler_conditionals_test
}  // namespace quelmar
