// The switch statement: the dispatch on a register, the case kept when the value is known
// while compiling, the checks of the case labels, and whole programs run on the test
// register machine.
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
#include "AWGAssemblerTables.h"
#include "CompileContext.h"
#include "Assembler.h"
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
namespace compiler_switch_test {

using compiler_test_bench::EvalBench;

constexpr uint32_t kOpcodeWtrig = impl::opcode::kWtrig;
constexpr uint32_t kOpcodeSt = impl::opcode::kSt;
using compiler_test_bench::kDioAddress;
constexpr int32_t kDispatchAddress = 26;
/// Where the machine notes a trigger wait: the test machine has no WTRIG, so a wait
/// becomes a store of its mask to this address.
constexpr int32_t kWaitAddress = 0x10000;
/// AWG_WAIT_TRIGGER: bit 29 of the trigger word.
constexpr uint32_t kWaitTrigger = 1u << 29;

// Records with opcode kOpcodeNone carry no instruction and show as "node <kind>" from their
// attached node, with kind 0 when no node is attached; the callback returns nullopt for every
// other record, which leaves that record to listingLines.
std::vector<std::string> listing(const std::vector<AsmEntry>& records) {
  return listing_text::listingLines(records, [](const AsmEntry& entry) -> std::optional<std::string> {
    if (entry.instruction.opcode != kOpcodeNone) return std::nullopt;
    return "node " + nodeTypeToString(entry.node ? entry.node->kind : 0);
  });
}

// Builds the listing name of a register number. For example, 11 gives "R11", which is how the
// expected listings below spell the registers.
std::string reg(int32_t number) { return "R" + std::to_string(number); }

/// The records as the machine runs them: playback configuration and wait do nothing, a
/// trigger wait stores its mask to kWaitAddress.
std::vector<AsmEntry> runnable(std::vector<AsmEntry> entries) {
  // The shared step turns WWVF and CWVF into NOPs first. Only WTRIG is left for this loop to
  // rewrite.
  entries = compiler_test_bench::runnable(std::move(entries));
  for (AsmEntry& entry : entries) {
    Assembler& in = entry.instruction;
    // A WTRIG names its mask register in reg3, and a store takes its source from reg1. The
    // register therefore moves across, reg3 is cleared, and the single immediate becomes the store
    // address.
    if (in.opcode == kOpcodeWtrig) {
      in.opcode = kOpcodeSt;
      in.reg1 = in.reg3;
      in.reg3 = -1;
      in.immediates = {kWaitAddress};
    }
  }
  return entries;
}

/// The stores of one run, per address in order.
std::map<int32_t, std::vector<uint32_t>> storesOf(const std::vector<AsmEntry>& records, uint32_t input) {
  // The DIO port reads input for the whole run. Any machine fault fails the calling test, but the
  // stores made so far are still returned.
  const optimizer_test::Outcome run = optimizer_test::runProgram(runnable(records), {{kDioAddress, input}});
  EXPECT_EQ(run.fault, "");
  std::map<int32_t, std::vector<uint32_t>> stores;
  // Each run store is an (address, value) pair in execution order. Grouping them by address keeps
  // the order, so repeated DIO writes stay in sequence.
  for (const auto& store : run.stores) stores[store.first].push_back(store.second);
  return stores;
}

// Compiles a whole program on one core with optimizer passes 0xFF and runs the records. Each
// Assembler record is wrapped in a default AsmEntry, so no node or keep flags come along.
std::map<int32_t, std::vector<uint32_t>> runCompiled(DeviceType type, const std::string& program, uint32_t input) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.coreCount = 1;
  config.optimizerPasses = 0xFF;
  config.sizeLimit = 131072;
  DeviceConstants constants = getDeviceConstants(type);
  Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  std::vector<AsmEntry> entries;
  for (const Assembler& instruction : compiler.compile(program).records) {
    AsmEntry entry;
    entry.instruction = instruction;
    entries.push_back(entry);
  }
  // Checked before the run, so a program that failed to compile still reports its stores, which
  // helps with diagnosis.
  EXPECT_FALSE(compiler.errorOccurred());
  return storesOf(entries, input);
}

/// Messages as "<kind>:<text>": the lines of case labels follow the parser's reductions.
std::vector<std::string> textsWithoutLines(const Compiler& compiler) {
  std::vector<std::string> out;
  // Unlike compiler_test_bench::messageTexts, the line is dropped and only the kind and the text
  // remain.
  for (const CompilerMessage& m : compiler.messages()) out.push_back(std::to_string(m.kind) + ":" + m.text);
  return out;
}

struct VarBench : EvalBench {
  // Declaring x from getDIO makes it a run-time var held in a register. Every switch on x in these
  // tests therefore needs a dispatch.
  VarBench() {
    run("var x = getDIO();");
    // Stays -1 if the root scope has no register for x.
    x = root->getVariableRegister("x");
  }
  int32_t x = -1;
};

TEST(CompilerSwitch, RunTimeSwitchDispatchesInCaseOrderAndWaitsInEachCase) {
  VarBench bench;
  // Allocates one register and one label just before the switch, so that their numbers give the
  // base of everything the switch allocates next. The switch's registers start at r + 1.
  const int32_t r = bench.root->newRegister();
  const std::string probe = bench.root->newLabel("probe");
  // The probe label is "probe" followed by its number. Skipping the five letters leaves the
  // number, and the switch's labels continue from it.
  const int l = std::stoi(probe.substr(5));
  const Compiler::ResultPtr result =
      bench.run("switch (x) {\ncase 1: setDIO(x);\ncase 2: setDIO(x);\ndefault: setDIO(x);\n}");
  ASSERT_TRUE(result);
  const std::string x = reg(bench.x);
  // The switch takes its end label first, then one label per case in source order, then the
  // default's label. That is why end is l + 1 and the default is l + 4.
  const std::string end = "end" + std::to_string(l + 1);
  const std::string case1 = "case" + std::to_string(l + 2);
  const std::string case2 = "case" + std::to_string(l + 3);
  const std::string fallback = "default" + std::to_string(l + 4);
  // a, then per case the difference and the wait register, then the default's wait.
  const std::string a = reg(r + 1), d1 = reg(r + 2), t1 = reg(r + 3), d2 = reg(r + 4), t2 = reg(r + 5), t3 = reg(r + 6);
  // Each arm builds its wait mask in a fresh register with addi and then addiu before it runs
  // WTRIG. The whole-program test checks that the stored mask equals kWaitTrigger.
  auto wait = [](const std::string& t) {
    return std::vector<std::string>{"addi " + t + ", R0, 0", "addiu " + t + ", " + t + ", 131072",
                                    "wtrig " + t + ", " + t};
  };
  // The dispatch stores 12 to address 26, then subtracts each label from x and branches on zero.
  // For x = 2, d1 = 1 does not branch and d2 = 0 jumps to case2. A value that matches no label
  // reaches the nop and the unconditional branch to the default.
  std::vector<std::string> expected = {"node branch", "addi " + a + ", R0, 12", "st " + a + ", 26",
                                       "addi " + d1 + ", " + x + ", -1", "brz " + d1 + ", " + case1,
                                       "addi " + d2 + ", " + x + ", -2", "brz " + d2 + ", " + case2,
                                       "nop", "brz R0, " + fallback, case1 + ":"};
  for (const std::string& line : wait(t1)) expected.push_back(line);
  // Every arm ends with its own branch to end. Control never falls from case 1 into case 2.
  expected.insert(expected.end(), {"st " + x + ", 32", "brz R0, " + end, case2 + ":"});
  for (const std::string& line : wait(t2)) expected.push_back(line);
  expected.insert(expected.end(), {"st " + x + ", 32", "brz R0, " + end, fallback + ":"});
  for (const std::string& line : wait(t3)) expected.push_back(line);
  expected.insert(expected.end(), {"st " + x + ", 32", "brz R0, " + end, end + ":"});
  EXPECT_EQ(listing(result->code), expected);
  EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  EXPECT_EQ(result->text, "switch (x)");
  // The dispatch's closing branch may be moved; those at the ends of the cases may not.
  for (const AsmEntry& entry : result->code) {
    if (entry.instruction.opcode == kOpcodeLabel) continue;
    // Only branch records carry a label operand. Label definitions are skipped above, so these
    // checks see only the branches.
    if (entry.instruction.label == end) {
      EXPECT_TRUE(entry.keep);
    }
    if (entry.instruction.label == fallback) {
      EXPECT_FALSE(entry.keep);
    }
  }
  ASSERT_TRUE(result->node);
  EXPECT_EQ(result->node->kind, kNodeBranch);
  // Three arms: the two cases plus the default, in source order.
  EXPECT_EQ(result->node->branchArms.size(), 3u);
  // None of the arms returns, so the switch as a whole does not return.
  EXPECT_FALSE(result->returned);
}

TEST(CompilerSwitch, RunTimeSwitchWithoutDefaultFallsToTheEnd) {
  VarBench bench;
  const int32_t r = bench.root->newRegister();
  const std::string probe = bench.root->newLabel("probe");
  const int l = std::stoi(probe.substr(5));
  const Compiler::ResultPtr result = bench.run("switch (x) {\ncase 0: setDIO(x);\ncase 600000: setDIO(x);\n}");
  ASSERT_TRUE(result);
  const std::string x = reg(bench.x);
  const std::string end = "end" + std::to_string(l + 1);
  // Expected size: ten dispatch lines, then six lines per case (label, three wait lines, the
  // store, the branch to end), then the end label. That gives 10 + 12 + 1 = 23.
  const std::vector<std::string> records = listing(result->code);
  // The dispatch: length 8, then a label beyond one immediate needs two additions.
  const std::vector<std::string> dispatch(records.begin(), records.begin() + 10);
  EXPECT_EQ(dispatch, (std::vector<std::string>{
                          "node branch", "addi " + reg(r + 1) + ", R0, 8", "st " + reg(r + 1) + ", 26",
                          "addi " + reg(r + 2) + ", " + x + ", 0", "brz " + reg(r + 2) + ", case" + std::to_string(l + 2),
                          "addi " + reg(r + 4) + ", " + x + ", 2112",
                          "addiu " + reg(r + 4) + ", " + reg(r + 4) + ", 1048429",
                          "brz " + reg(r + 4) + ", case" + std::to_string(l + 3), "nop", "brz R0, " + end}));
  EXPECT_EQ(records.back(), end + ":");
  EXPECT_EQ(records.size(), 10u + 2 * 6 + 1);
  // 0 and 600000 hit the two cases. 1 and 599999 match nothing, and with no default they must jump
  // straight to end without writing.
  for (uint32_t input : {0u, 1u, 600000u, 599999u}) {
    SCOPED_TRACE(input);
    // Loads x first, as the program would.
    std::vector<AsmEntry> program = bench.run("x = getDIO();")->code;
    program.insert(program.end(), result->code.begin(), result->code.end());
    const auto stores = storesOf(program, input);
    const bool hit = input == 0 || input == 600000;
    EXPECT_EQ(stores.count(kDioAddress) ? stores.at(kDioAddress) : std::vector<uint32_t>{},
              hit ? std::vector<uint32_t>{input} : std::vector<uint32_t>{});
    // The dispatch length is stored on every run, hit or miss. The value is 8 for two cases with
    // no default.
    EXPECT_EQ(stores.at(kDispatchAddress), std::vector<uint32_t>{8});
  }
}

TEST(CompilerSwitch, SwitchWithoutBodyIsIgnoredWithAWarning) {
  // A var value and a constant value behave the same here: one kind-1 warning, no code and no
  // error.
  for (const char* program : {"switch (x) {}", "switch (2) {}"}) {
    SCOPED_TRACE(program);
    VarBench bench;
    const Compiler::ResultPtr result = bench.run(program);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->code.empty());
    EXPECT_EQ(textsWithoutLines(bench.compiler),
              std::vector<std::string>{"1:switch statement contains no case statements and will, therefore, be ignored"});
    EXPECT_FALSE(bench.compiler.errorOccurred());
  }
}

TEST(CompilerSwitch, ValueThatDecidesNothingIsAnError) {
  EvalBench bench;
  // A string decides no case. The statement emits nothing and reports a kind-0 message.
  const Compiler::ResultPtr result = bench.run("switch (\"a\") { case 1: setDIO(1); }");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->code.empty());
  EXPECT_EQ(textsWithoutLines(bench.compiler), std::vector<std::string>{"0:switch expects a var or const argument"});
}

// A value known while compiling keeps one case's code: the one whose label has the
// value's integer, else the default's. Only that case changes compile-time variables.
TEST(CompilerSwitch, CompileTimeSwitchKeepsTheMatchingCaseElseTheDefault) {
  // The rows trace as follows. For 2.7, the integer 2 selects case 2 and writes {2}. With "default
  // before the match", the match on 3 runs only case 3, so setDIO(c) sees c still 0. With "labels
  // without statements", the value 1 selects case 1, which has no statements, so nothing is
  // written: there is no fall-through into case 2.
  const struct {
    const char* name;
    const char* program;
    std::vector<uint32_t> writes;
    double c;
  } cases[] = {
      {"match", "switch (3) { case 1: setDIO(1); c = 1; case 3: setDIO(3); c = c + 30; default: setDIO(9); c = 9; }",
       {3}, 30},
      {"no match takes the default", "switch (4) { case 1: setDIO(1); case 3: setDIO(3); default: setDIO(9); c = 9; }",
       {9}, 9},
      {"no match and no default", "switch (4) { case 1: setDIO(1); c = 1; case 3: setDIO(3); c = 3; }", {}, 0},
      {"default before the match does not run", "switch (3) { default: setDIO(9); c = 9; case 3: setDIO(c); }",
       {0}, 0},
      {"default first without match", "switch (5) { default: setDIO(9); c = 9; case 3: setDIO(3); }", {9}, 9},
      {"a comparison's value matches case 1", "switch (2 > 1) { case 1: setDIO(1); c = 1; }", {1}, 1},
      {"the value's integer decides", "switch (2.7) { case 2: setDIO(2); case 3: setDIO(3); }", {2}, 0},
      {"a cvar value", "c = 2;\nswitch (c) { case 2: setDIO(c); c = 7; }", {2}, 7},
      {"every statement of the case counts", "switch (1) { case 1: c = 5; c = c + 1; setDIO(c); }", {6}, 6},
      {"labels without statements", "switch (1) { case 0: case 1: case 2: setDIO(2); }", {}, 0},
      // The excluded case holds a choice of its own, which must not end the exclusion.
      {"choice inside an excluded case",
       "switch (2) { case 1: if (1) c = 1; else c = 2; c = c + 5; case 2: setDIO(c); }", {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalBench bench;
    // c starts at 0 in every row, so a row's expected c of 0 means no case touched it.
    bench.run("cvar c = 0;");
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    // The code of a compile-time switch is run directly with the port reading 0. It reads no var,
    // so nothing needs to be prepended.
    const auto stores = storesOf(result->code, 0);
    EXPECT_EQ(stores.count(kDioAddress) ? stores.at(kDioAddress) : std::vector<uint32_t>{}, c.writes);
    // A kept case leaves neither a dispatch branch nor a trigger wait in the records.
    for (const std::string& line : listing(result->code)) {
      EXPECT_EQ(line.find("brz"), std::string::npos) << line;
      EXPECT_EQ(line.find("wtrig"), std::string::npos) << line;
    }
    EXPECT_EQ(bench.root->getCvarValue("c", true).value.toDouble(), c.c);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
  }
}

// The label checks, in a switch on a register unless said otherwise.
TEST(CompilerSwitch, CaseLabelsAreCheckedInOrder) {
  // Rounding messages are kind 1 and do not stop the label. The refusals below are kind 0.
  const std::string rounded = "1:case should be a natural number, gets rounded from ";
  const struct {
    const char* name;
    const char* body;
    std::vector<std::string> messages;
    // Labels print their unrounded value. For example, 2.5 is listed as "2.500000" even though it
    // is checked as 2 and reported as a repeat of 2. The repeat and the second default are still
    // listed, while refused labels are not.
    std::vector<std::string> labels;  // the cases listed, by label value
  } cases[] = {
      {"rounded and then a repeat", "case 2: setDIO(1);\ncase 2.5: setDIO(2);",
       {rounded + "2.5 to 2", "0:redefined case 2"}, {"2.000000", "2.500000"}},
      {"negative: the case is left out, the next label still counts", "case 0 - 1: setDIO(1);\ncase 1: setDIO(2);",
       {"0:case has to be a positive natural number, -1 not valid"}, {"1.000000"}},
      {"negative after rounding", "case 0 - 1.5: setDIO(1);",
       {rounded + "-1.5 to -1", "0:case has to be a positive natural number, -1 not valid"}, {}},
      {"a small negative rounds to 0", "case 0 - 0.5: setDIO(1);", {rounded + "-0.5 to 0"}, {"-0.500000"}},
      {"a statement before the first label", "setDIO(1);\ncase 1: setDIO(2);",
       {"0:required to define a case before any statement"}, {}},
      {"two defaults", "default: setDIO(1);\ncase 1: setDIO(2);\ndefault: setDIO(3);",
       {"0:redefined default case"}, {"default", "1.000000", "default"}},
      {"a var label", "case x: setDIO(1);\ncase 1: setDIO(2);", {"0:case needs to be a const"}, {"1.000000"}},
      {"a cvar label", "case c: setDIO(1);", {"0:case needs to be a const"}, {}},
      // The statements under a refused label belong to no case.
      {"statements under a refused first label", "case 0 - 1: setDIO(1);\nsetDIO(2);\ncase 1: setDIO(3);",
       {"0:case has to be a positive natural number, -1 not valid"}, {"1.000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VarBench bench;
    bench.run("cvar c = 1;");
    // The switch is parsed in a scope where x is a var and c a cvar. The second child of the
    // parsed tree is then handed to evaluateSwitchBody directly.
    const Expression::Ptr_t tree = bench.compiler.parse(std::string("switch (x) {\n") + c.body + "\n}");
    ASSERT_TRUE(tree);
    // The branching and join elements are built by hand with fresh ids, and the switch value is a
    // var result in x's register. This is the setup evaluateSwitchBody receives when the switch is
    // on a register.
    const Element branching(bench.compiler.context().newElementId(), Element::COND, "switch (x)");
    const Element join(bench.compiler.context().newElementId(), Element::JOIN);
    auto value = std::make_shared<EvalResults>();
    value->setRegisterResult(VAR_TYPE_VAR, bench.x);
    const std::vector<std::shared_ptr<EvalResults>> list =
        evaluateSwitchBody(bench.compiler, tree->children[1], bench.root, branching, join, value);
    EXPECT_EQ(textsWithoutLines(bench.compiler), c.messages);
    std::vector<std::string> labels;
    // An entry without values is the default. Any other entry is named by its first value.
    for (const auto& entry : list) labels.push_back(entry->values.empty() ? "default" : entry->values[0].value.toString());
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(CompilerSwitch, StatementsUnderARefusedLabelJoinNoOtherCase) {
  VarBench bench;
  const Expression::Ptr_t tree =
      bench.compiler.parse("switch (x) {\ncase 1: setDIO(1);\ncase 0 - 1: setDIO(2);\nsetDIO(3);\n}");
  const Element branching(bench.compiler.context().newElementId(), Element::COND, "switch (x)");
  const Element join(bench.compiler.context().newElementId(), Element::JOIN);
  auto value = std::make_shared<EvalResults>();
  value->setRegisterResult(VAR_TYPE_VAR, bench.x);
  const auto list = evaluateSwitchBody(bench.compiler, tree->children[1], bench.root, branching, join, value);
  ASSERT_EQ(list.size(), 1u);
  // Running the only remaining case's code writes 1 and nothing from the refused statements.
  const auto stores = storesOf(list[0]->code, 0);
  EXPECT_EQ(stores.at(kDioAddress), std::vector<uint32_t>{1});
}

// A default before the cases looks ahead at their labels: what they report is reported
// once all the same.
TEST(CompilerSwitch, CompileTimeSwitchReportsALabelOnce) {
  EvalBench bench;
  // The default comes first, so the label lookahead sees "nope" before the cases are evaluated.
  // Two distinct messages must come out, not a repeated one.
  const Compiler::ResultPtr result =
      bench.run("switch (1) {\ndefault: setDIO(9);\ncase nope: setDIO(2);\ncase 1: setDIO(3);\n}");
  ASSERT_TRUE(result);
  const std::vector<std::string> texts = textsWithoutLines(bench.compiler);
  ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_EQ(texts[1], "0:case needs to be a const");
  // Value 1 matches case 1, so only its setDIO(3) runs. The default's 9 is never written.
  EXPECT_EQ(storesOf(result->code, 0).at(kDioAddress), std::vector<uint32_t>{3});
}

TEST(CompilerSwitch, CaseLinksAreNamedAfterTheirLabels) {
  VarBench bench;
  ASSERT_TRUE(bench.run("switch (x) {\ncase 2: setDIO(1);\ndefault: setDIO(2);\n}"));
  const ProgramReport& report = bench.compiler.report();
  int32_t branching = -1;
  // Finds the switch's COND element by its code text. Its outgoing links then give one label per
  // arm.
  for (const Element& element : report.elements())
    if (element.type == Element::COND && element.code == "switch (x)") branching = element.id;
  ASSERT_GE(branching, 0);
  std::vector<std::string> labels;
  for (const ReportLink& link : report.links())
    if (link.source == branching) labels.push_back(link.label);
  // A case link carries the label's value as a printed double, such as "case 2.000000". The
  // default's link is just "default".
  EXPECT_EQ(labels, (std::vector<std::string>{"case 2.000000", "default"}));
}

// Whole programs on the register machine: the DIO writes, the dispatch length and one
// wait per case run, against what each input must do.
TEST(CompilerSwitch, CompiledSwitchesWriteWhatTheirCasesSay) {
  // length is the value the dispatch stores to kDispatchAddress. reference maps a DIO input to the
  // full list of DIO writes. The rows pair 12 with three arms, 8 with two and 4 with one.
  const struct {
    const char* name;
    const char* program;
    uint32_t length;
    std::vector<uint32_t> (*reference)(uint32_t);
  } cases[] = {
      {"cases and default",
       "var x = getDIO();\nswitch (x) {\ncase 1: setDIO(10);\ncase 2: setDIO(20); setDIO(21);\n"
       "default: setDIO(99);\n}\nsetDIO(5);",
       12,
       [](uint32_t v) {
         if (v == 1) return std::vector<uint32_t>{10, 5};
         if (v == 2) return std::vector<uint32_t>{20, 21, 5};
         return std::vector<uint32_t>{99, 5};
       }},
      {"no default", "var x = getDIO();\nswitch (x) {\ncase 0: setDIO(1);\ncase 7: setDIO(x + 1);\n}\nsetDIO(5);", 8,
       [](uint32_t v) {
         if (v == 0) return std::vector<uint32_t>{1, 5};
         if (v == 7) return std::vector<uint32_t>{8, 5};
         return std::vector<uint32_t>{5};
       }},
      {"default first", "var x = getDIO();\nswitch (x) {\ndefault: setDIO(x);\ncase 3: setDIO(33);\n}", 8,
       [](uint32_t v) { return std::vector<uint32_t>{v == 3 ? 33u : v}; }},
      // The label is rounded to 2, and so is the compare.
      {"a rounded label", "var x = getDIO();\nswitch (x) {\ncase 2.5: setDIO(25);\ndefault: setDIO(0);\n}", 8,
       [](uint32_t v) { return std::vector<uint32_t>{v == 2 ? 25u : 0u}; }},
      {"a body of one case", "var x = getDIO();\nswitch (x) case 4: setDIO(4);\nsetDIO(1);", 4,
       [](uint32_t v) { return v == 4 ? std::vector<uint32_t>{4, 1} : std::vector<uint32_t>{1}; }},
      {"nested", "var x = getDIO();\nswitch (x) {\ncase 1: switch (x + 1) { case 2: setDIO(12); }\ncase 2: setDIO(2);\n}",
       8,
       [](uint32_t v) {
         if (v == 1) return std::vector<uint32_t>{12};
         if (v == 2) return std::vector<uint32_t>{2};
         return std::vector<uint32_t>{};
       }},
  };
  // Both device generations must produce the same writes for every input. The inputs include
  // 0xFFFFFFFF, which matches no label.
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const auto& c : cases) {
      for (uint32_t input : {0u, 1u, 2u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(input) + " device " +
                     std::to_string(static_cast<int>(type)));
        // In the nested row, input 1 enters case 1, where the inner switch on x + 1 = 2 writes 12.
        // Case 2 is then not reached, so the writes are {12}.
        const auto stores = runCompiled(type, c.program, input);
        const std::vector<uint32_t> expected = c.reference(input);
        EXPECT_EQ(stores.count(kDioAddress) ? stores.at(kDioAddress) : std::vector<uint32_t>{}, expected);
        ASSERT_TRUE(stores.count(kDispatchAddress));
        // front() is the outer switch's length. A nested switch stores its own length later in the
        // same run.
        EXPECT_EQ(stores.at(kDispatchAddress).front(), c.length);
        // One wait for every case that runs: a case body or the default.
        for (uint32_t mask : stores.count(kWaitAddress) ? stores.at(kWaitAddress) : std::vector<uint32_t>{})
          EXPECT_EQ(mask, kWaitTrigger);
      }
    }
  }
}

/// The lengths of the plays on the chain from node on, following successors.
std::vector<int32_t> playLengths(std::shared_ptr<Node> node) {
  std::vector<int32_t> lengths;
  // Only play nodes contribute a length. Other nodes on the chain, such as DIO writes, are stepped
  // over.
  for (; node; node = node->successor)
    if (node->kind == kNodePlay) lengths.push_back(node->length);
  return lengths;
}

// The plays of a case's statements follow each other on the case's own chain, in order,
// however many there are.
TEST(CompilerSwitch, CasePlaysChainInTheirOrder) {
  std::string many;
  std::vector<int32_t> manyLengths;
  // Even i adds playWave(a), of length 32. Odd i adds playWave(b) followed by setDIO(1), of length
  // 48. The result is 300 plays whose lengths alternate 32, 48.
  for (int i = 0; i < 300; ++i) {
    many += i % 2 ? "playWave(b);\nsetDIO(1);\n" : "playWave(a);\n";
    manyLengths.push_back(i % 2 ? 48 : 32);
  }
  const struct {
    const char* name;
    std::string program;
    std::vector<std::vector<int32_t>> arms;  // the plays of each case, for a run-time switch
  } cases[] = {
      {"run time",
       "switch (x) {\ncase 1: playWave(a); setDIO(1); playWave(b);\nplayWave(c);\nplayWave(a);\n"
       "case 2: playWave(c);\ndefault: setDIO(2);\nplayWave(b);\n}",
       {{32, 48, 64, 32}, {64}, {48}}},
      {"compile time", "switch (2) {\ncase 1: playWave(a);\ncase 2: playWave(b);\nplayWave(c); playWave(a);\n}",
       {{48, 64, 32}}},
      {"a long case", "switch (x) {\ncase 0:\n" + many + "}", {manyLengths}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VarBench bench;
    // The configuration is set before the waves are declared and the switch is evaluated.
    bench.config.configWord = 2;  // two channels to play on
    bench.run("wave a = ones(32);\nwave b = ones(48);\nwave c = ones(64);");
    const Compiler::ResultPtr result = bench.run(c.program);
    ASSERT_TRUE(result);
    EXPECT_TRUE(bench.texts().empty()) << testing::PrintToString(bench.texts());
    ASSERT_TRUE(result->node);
    std::vector<std::vector<int32_t>> arms;
    // A run-time switch yields a branch node with one chain per arm. For example, the default arm
    // "setDIO(2); playWave(b);" gives {48}. A compile-time switch yields only the kept case's
    // chain, reached from the result node.
    if (result->node->kind == kNodeBranch) {
      for (const std::shared_ptr<Node>& arm : result->node->branchArms) arms.push_back(playLengths(arm));
    } else {
      // For switch (2), only case 2's plays b, c and a remain: {48, 64, 32}.
      arms.push_back(playLengths(result->node));
    }
    EXPECT_EQ(arms, c.arms);
  }
}

// A function is checked at its definition: a switch returns when every case and a
// default return; a case returns once any of its statements does.
TEST(CompilerSwitch, FunctionCheckNeedsEveryCaseAndADefaultToReturn) {
  // error tells whether the definition must fail its check. A case that does not return fails even
  // when a default returns, since cases do not fall through. A constant switch value without a
  // default also fails.
  const struct {
    const char* program;
    bool error;
  } cases[] = {
      {"var f(var v) { switch (v) { case 1: return 1; default: return 2; } }", false},
      {"var f(var v) { switch (v) { case 1: setDIO(1); return 1; default: return 2; } }", false},
      {"var f(var v) { switch (v) { case 1: return 1; case 2: return 2; } }", true},
      {"var f(var v) { switch (v) { case 1: setDIO(1); default: return 2; } }", true},
      {"var f() { switch (1) { case 1: return 1; default: return 2; } }", false},
      {"var f() { switch (1) { case 1: return 1; } }", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EvalBench bench;
    bench.run(c.program);
    // The definition alone is evaluated. The function is never called.
    EXPECT_EQ(bench.compiler.errorOccurred(), c.error) << testing::PrintToString(bench.texts());
  }
}

}  // namespace compiler_switch_test
}  // namespace quelmar
