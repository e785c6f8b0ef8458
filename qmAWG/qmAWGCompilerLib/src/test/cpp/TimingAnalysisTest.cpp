// The timing analysis: instruction cycles and waits between report elements, branches
// followed or explored both ways, and the ways an analysis ends.
#include "TimingAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CompileContext.h"
#include "AWGAssembler.h"
#include "AWGCompilerConfig.h"
#include "Assembler.h"
#include "Compiler.h"
#include "Constants.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "Wavetable.h"

namespace quelmar {
namespace timingAnalysisTest {

using test::expectThrowWith;

// The opcode words of the instruction vocabulary the tests use; checked against the
// assembler's table below.
const std::map<std::string, uint32_t> kOpcodes = {
    {"end", 0x00000000},  {"prf", 0x10000000},  {"wvf", 0x20000000},   {"wvfi", 0x30000000},
    {"addi", 0x40000000}, {"addiu", 0x50000000}, {"addr", 0x60000000}, {"subr", 0x60000001},
    {"xnorr", 0x60000004}, {"ssl", 0x60000005}, {"ssr", 0x60000006},  {"andi", 0x70000000},
    {"ori", 0x90000000},  {"xnori", 0xB0000000}, {"xnoriu", 0xC0000000}, {"ld", 0xD0000000},
    {"wtrig", 0xE0000000},
    {"wprf", 0xF0000000}, {"wwvf", 0xF1000000}, {"cwvf", 0xF2000000},  {"brz", 0xF3000000},
    {"brnz", 0xF4000000}, {"brgz", 0xF5000000}, {"st", 0xF6000000},    {"jmp", 0xFE000000},
};

// Each mnemonic must map back from its opcode word through the assembler, so the hand-built lists
// below carry the real encodings.
TEST(TimingAnalysisVocabulary, OpcodesAreTheAssemblers) {
  CompileContext elementIds;
  for (const auto& [mnemonic, opcode] : kOpcodes)
    EXPECT_EQ(AWGAssembler::opcodeToMnemonic(static_cast<int>(opcode)), mnemonic);
}

/// One list entry: registers as the record's fields reg1, reg2, reg3.
AsmEntry op(const std::string& mnemonic, int32_t element, int32_t reg1 = -1, int32_t reg2 = -1, int32_t reg3 = -1,
            std::vector<int32_t> immediates = {}, const std::string& label = "") {
  // Registers left at -1 are absent, which an instruction that reads them rejects (see the
  // missing-register case). kOpcodes.at throws std::out_of_range for a mnemonic not in the table.
  AsmEntry entry;
  entry.instruction.opcode = kOpcodes.at(mnemonic);
  entry.instruction.reg1 = reg1;
  entry.instruction.reg2 = reg2;
  entry.instruction.reg3 = reg3;
  entry.instruction.immediates = std::move(immediates);
  entry.instruction.label = label;
  entry.elementId = element;
  return entry;
}

// A label record carries kOpcodeLabel and the name that branches and jumps target. It counts no
// cycles, and by default it belongs to no element.
AsmEntry labelEntry(const std::string& name, int32_t element = -1) {
  AsmEntry entry;
  entry.instruction.opcode = kOpcodeLabel;
  entry.instruction.label = name;
  entry.elementId = element;
  return entry;
}

// The tested register goes in reg1 and the target in label.
AsmEntry branch(const std::string& mnemonic, int32_t element, int32_t reg, const std::string& label) {
  return op(mnemonic, element, reg, -1, -1, {}, label);
}

// The starting delay handed to each analysis: min cycles of kind EXACT.
Delay exact(int64_t cycles) {
  Delay d;
  d.min = cycles;
  d.kind = Delay::EXACT;
  return d;
}

// Holds four elements e0 to e3 registered in a VRZ report, and the record list under test. link
// records a report link between two elements, and run analyses the list from record 0. delayOf
// reads back a link's delay and throws std::logic_error for a pair never linked.
class TimingAnalysisTest : public ::testing::Test {
 protected:
  /// Numbers the elements as a compilation does.
  CompileContext elementIds;
  TimingAnalysisTest() {
    // Element ids start at 0 in a process, and the analysis never reports an element 0.
    Element spare(elementIds.newElementId(), Element::INST);
    // These take the ids after the spare one, so id(0) is not 0.
    for (int i = 0; i < 4; ++i) elements.emplace_back(elementIds.newElementId(), Element::INST, "e" + std::to_string(i));
    for (const auto& e : elements) report.addElement(e);
  }
  int32_t id(int k) const { return elements[static_cast<std::size_t>(k)].id; }
  void link(int from, int to) {
    report.beginElement(elements[static_cast<std::size_t>(from)], "", false);
    report.endElement(elements[static_cast<std::size_t>(to)], false);
  }
  const Delay& delayOf(int from, int to) const {
    for (const auto& l : report.links()) {
      if (l.source == id(from) && l.target == id(to)) return l.delay;
    }
    throw std::logic_error("no such link");
  }
  void run() {
    TimingAnalysis analysis(&vrz, &list);
    // Each analysis starts at record 0 with an exact zero delay, and -1 is passed as the last
    // argument in every run here.
    analysis.run(report, 0, exact(0), -1);
  }

  DeviceConstants vrz = getDeviceConstants(DeviceType::VRZ);
  ProgramReport report{&vrz};
  std::vector<Element> elements;
  std::vector<AsmEntry> list;
};

TEST_F(TimingAnalysisTest, StraightLineSumsCyclesBetweenElements) {
  // r1 = 5 is positive, so brgz jumps to next for 3 cycles and the label adds none. e0 to e1 is
  // then 1 + 1 + 3 + 0.
  list = {op("addi", id(0), 0, 1, -1, {5}), op("addi", id(0), 1, 2, -1, {1}), branch("brgz", id(0), 1, "next"),
          labelEntry("next", id(0)), op("addi", id(1), 0, 3, -1, {1}), op("end", id(2))};
  link(0, 1);
  link(1, 2);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 1 + 1 + 3 + 0);
  EXPECT_EQ(delayOf(1, 2).min, 1);
  EXPECT_EQ(delayOf(1, 2).kind, Delay::EXACT);
}

TEST_F(TimingAnalysisTest, PlaybackWaits) {
  // One channel at rate 0: 160 samples play for (160 / 2) >> 3 = 10 cycles.
  list = {op("cwvf", id(0), -1, -1, -1, {1}), op("wvf", id(0), -1, -1, 0, {160}), op("wvf", id(1), -1, -1, 0, {160}),
          op("wvfi", id(2), -1, -1, 0, {160}), op("wwvf", id(2)), op("end", id(3))};
  link(0, 1);
  link(1, 2);
  link(2, 3);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 1 + 1) << "a play after an idle start waits 1 cycle";
  EXPECT_EQ(delayOf(1, 2).min, 9 + 1) << "the rest of the first playback plus 1";
  EXPECT_EQ(delayOf(2, 3).min, 1 + 9 + 1) << "wvfi does not wait; wwvf waits out its playback plus 1";
  EXPECT_EQ(delayOf(2, 3).kind, Delay::EXACT);
}

TEST_F(TimingAnalysisTest, PrefetchWaitIsApproximate) {
  // wprf waits out a 160-sample prefetch, 10 cycles by the same rule as playback, but the delay is
  // marked APPROXIMATE.
  list = {op("prf", id(0), 0, -1, 0, {160}), op("wprf", id(0)), op("end", id(1))};
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 1).kind, Delay::APPROXIMATE);
  EXPECT_EQ(delayOf(0, 1).min, 1 + 9 + 1);
}

TEST_F(TimingAnalysisTest, TriggerWaitsForTheTimer) {
  list = {
      op("addi", id(0), 0, 1, -1, {100}), op("st", id(0), 1, -1, -1, {26}), op("addi", id(0), 0, 2, -1, {0x20000000}),
      op("wtrig", id(0), 2, -1, 2),       op("wtrig", id(0), 2, -1, 2),     op("end", id(1))};
  link(0, 1);
  run();
  // The store sets 104; the store and the next addi take 2 of it; then the rest plus 1,
  // and a second trigger with the timer run out takes 1.
  EXPECT_EQ(delayOf(0, 1).min, 1 + 1 + 1 + 103 + 1);
  EXPECT_EQ(delayOf(0, 1).kind, Delay::EXACT);
}

TEST_F(TimingAnalysisTest, TriggerOnOtherValuesIsAtLeast) {
  // With 5 as the trigger value the wait cannot be timed, so the 2 cycles of addi and wtrig are
  // only a lower bound.
  list = {op("addi", id(0), 0, 1, -1, {5}), op("wtrig", id(0), 1, -1, 1), op("end", id(1))};
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 1).kind, Delay::AT_LEAST);
  EXPECT_EQ(delayOf(0, 1).min, 2);
}

TEST_F(TimingAnalysisTest, KnownLoopIsFollowedExactly) {
  // r1 starts at 3, and each pass costs addi 1 plus brnz 3, taken or not. The three passes after
  // the first addi give 1 + 3 * 4 = 13.
  list = {op("addi", id(0), 0, 1, -1, {3}), labelEntry("loop"), op("addi", id(0), 1, 1, -1, {-1}),
          branch("brnz", id(0), 1, "loop"), op("end", id(1))};
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 1 + 3 * (1 + 3));
}

TEST(TimingAnalysisBranches, KnownConditions) {
  CompileContext elementIds;
  struct Case {
    const char* branch;
    int32_t value;
    bool taken;
  };
  // In this table, brz is taken on 0, brnz on nonzero values, and brgz on 0 or positive values.
  const Case cases[] = {{"brz", 0, true},   {"brz", 5, false},  {"brnz", 0, false}, {"brnz", -3, true},
                        {"brgz", 0, true},  {"brgz", -1, false}, {"brgz", 7, true}};
  const DeviceConstants vrz = getDeviceConstants(DeviceType::VRZ);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.branch) + " " + std::to_string(c.value));
    ProgramReport report(&vrz);
    const Element spare(elementIds.newElementId(), Element::INST), a(elementIds.newElementId(), Element::INST), b(elementIds.newElementId(), Element::INST), end(elementIds.newElementId(), Element::INST);
    for (const auto& e : {a, b, end}) report.addElement(e);
    // The links are a to b, a to end and b to end, so links()[0] and links()[1] below are a to b
    // and a to end.
    for (const auto& [from, to] : {std::pair<const Element*, const Element*>{&a, &b}, {&a, &end}, {&b, &end}}) {
      report.beginElement(*from, "", false);
      report.endElement(*to, false);
    }
    const std::vector<AsmEntry> list = {op("addi", a.id, 0, 1, -1, {c.value}), branch(c.branch, a.id, 1, "skip"),
                                        op("addi", b.id, 0, 2, -1, {1}), labelEntry("skip"), op("end", end.id)};
    TimingAnalysis analysis(&vrz, &list);
    analysis.run(report, 0, exact(0), -1);
    // The path not followed leaves its link at -1, and the other path gets addi 1 plus the
    // branch's 3.
    EXPECT_EQ(report.links()[0].delay.min, c.taken ? -1 : 4) << "to the fall-through element";
    EXPECT_EQ(report.links()[1].delay.min, c.taken ? 4 : -1) << "straight to the label";
  }
}

TEST_F(TimingAnalysisTest, RegisterArithmeticWrapsAndShifts) {
  // r1 = 0x7fffffff + 1 wraps negative, so brgz falls through to the slow way.
  list = {op("addiu", id(0), 0, 1, -1, {0x7ffff}),
          op("ori", id(0), 1, 1, -1, {0xfff}),
          op("addi", id(0), 1, 1, -1, {1}),
          branch("brgz", id(0), 1, "fast"),
          op("addi", id(0), 0, 2, -1, {-4}),
          op("ssr", id(0), 2, -1, 3),
          op("ssl", id(0), 3, -1, 3),
          op("xnori", id(0), 3, 3, -1, {3}),
          branch("brz", id(0), 3, "fast"),
          op("addi", id(0), 0, 4, -1, {0}),
          labelEntry("fast"),
          op("end", id(1))};
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 1 + 1 + 1 + 3 + 1 + 1 + 1 + 1 + 3)
      << "brgz not taken; -4 >> 1 << 1 is -4, whose XNOR with 3 is 0: brz taken";
}

/// The cycles between two elements when the first loads register 2 by the given records
/// (register 1 is theirs to use as well), stores it to the wait timer and waits for it.
Delay timerWaitAfter(const std::vector<AsmEntry>& load) {
  // Builds its own report with elements a and b, so the single link a to b is links().at(0).
  const DeviceConstants vrz = getDeviceConstants(DeviceType::VRZ);
  ProgramReport report(&vrz);
  CompileContext elementIds;
  const Element spare(elementIds.newElementId(), Element::INST), a(elementIds.newElementId(), Element::INST), b(elementIds.newElementId(), Element::INST);
  report.addElement(a);
  report.addElement(b);
  report.beginElement(a, "", false);
  report.endElement(b, false);
  std::vector<AsmEntry> list;
  // Each load record is copied and moved to element a, so callers can pass element 0.
  for (AsmEntry entry : load) {
    entry.elementId = a.id;
    list.push_back(entry);
  }
  // st puts register 2 into the wait timer at address 26, and wtrig on 0x20000000 waits it out
  // before end.
  for (const AsmEntry& entry : {op("st", a.id, 2, -1, -1, {26}), op("addi", a.id, 0, 3, -1, {0x20000000}),
                                op("wtrig", a.id, 3, -1, 3), op("end", b.id)})
    list.push_back(entry);
  TimingAnalysis analysis(&vrz, &list);
  analysis.run(report, 0, exact(0), -1);
  return report.links().at(0).delay;
}

TEST(TimingAnalysisRegisters, XnorInvertsTheExclusiveOr) {
  struct Case {
    const char* mnemonic;
    int32_t a;
    int32_t k;
  };
  // Each result is a positive count, so the wait is exact; without the inversion every
  // one of them would be negative and the wait would end at once.
  const Case cases[] = {{"xnori", 100, -1}, {"xnori", 0, -201}, {"xnoriu", 3804, 0xFFFFF},
                        {"xnorr", 50, -1},  {"xnorr", -8, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mnemonic) + " " + std::to_string(c.a) + ", " + std::to_string(c.k));
    const std::string m = c.mnemonic;
    // xnoriu shifts its immediate into the high bits: 0xFFFFF becomes 0xFFFFF000, and with 3804
    // this gives ~0xFFFFFEDC = 291.
    const uint32_t operand = m == "xnoriu" ? static_cast<uint32_t>(c.k) << 12 : static_cast<uint32_t>(c.k);
    const auto expected = static_cast<int32_t>(~(static_cast<uint32_t>(c.a) ^ operand));
    ASSERT_GT(expected, 0);
    std::vector<AsmEntry> load;
    if (m == "xnorr") {
      // xnorr reads registers 1 and 2 and leaves its result in register 2, which the timer store
      // reads.
      load = {op("addi", 0, 0, 1, -1, {c.k}), op("addi", 0, 0, 2, -1, {c.a}), op("xnorr", 0, 1, -1, 2)};
    } else {
      load = {op("addi", 0, 0, 1, -1, {c.a}), op(m, 0, 1, 2, -1, {c.k})};
    }
    std::vector<AsmEntry> reference = load;
    // The reference loads the expected count straight into register 2. Once each last
    // instruction's own cycles are taken away, both waits must match.
    reference.back() = op("addi", 0, 0, 2, -1, {expected});
    const Delay measured = timerWaitAfter(load);
    const Delay direct = timerWaitAfter(reference);
    EXPECT_EQ(measured.kind, Delay::EXACT);
    EXPECT_EQ(measured.min - AWGAssembler::opcodeCycles(static_cast<int>(kOpcodes.at(m))),
              direct.min - AWGAssembler::opcodeCycles(static_cast<int>(kOpcodes.at("addi"))));
    // The wait covers the timer count plus the instructions around it, so it exceeds the count.
    EXPECT_GT(direct.min, expected);
  }
}

/// What a compiled program's report gives for the link that leaves the element of the
/// statement with the given text, and whether the program has an XNORI.
struct CompiledWait {
  Delay delay;
  bool hasXnori = false;
};

// Compiles without optimizer passes on one VRZ core with the timing report on. It notes whether
// any record is an XNORI and finds the element whose code text equals statement.
CompiledWait compiledWait(const std::string& program, const std::string& statement) {
  AWGCompilerConfig config;
  config.deviceType = DeviceType::VRZ;
  config.coreCount = 1;
  // Without the optimizer, what the program computes at run time stays in the list.
  config.optimizerPasses = 0;
  config.sizeLimit = 131072;
  config.timingReport = true;
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  Compiler compiler(&config, &constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  CompiledWait out;
  for (const Assembler& record : compiler.compile(program).records)
    out.hasXnori = out.hasXnori || record.opcode == kOpcodes.at("xnori");
  EXPECT_FALSE(compiler.errorOccurred());
  const ProgramReport& report = compiler.report();
  const auto element = std::find_if(report.elements().begin(), report.elements().end(),
                                    [&](const Element& e) { return e.code == statement; });
  if (element == report.elements().end()) {
    ADD_FAILURE() << "no element " << statement << "\n" << report.toJson();
    return out;
  }
  // Unreached links keep min -1. Of the reached links leaving the element, the last one in the
  // report's order gives the result.
  for (const ReportLink& link : report.links())
    if (link.source == element->id && link.delay.min >= 0) out.delay = link.delay;
  return out;
}

TEST(TimingAnalysisPrograms, AWaitWhoseCountPassesThroughANegationIsExact) {
  // x >= 5 is the negation of x < 5: an XNORI turns the comparison's 0 into 1.
  const CompiledWait negated =
      compiledWait("var x = 100;\nvar t = (x >= 5) * 200;\nwait(t);\nsetDIO(1);", "wait(t)");
  const CompiledWait direct = compiledWait("var x = 100;\nvar t = 200;\nwait(t);\nsetDIO(1);", "wait(t)");
  EXPECT_TRUE(negated.hasXnori);
  EXPECT_EQ(negated.delay.kind, Delay::EXACT);
  EXPECT_EQ(direct.delay.kind, Delay::EXACT);
  EXPECT_GT(direct.delay.min, 200);
  EXPECT_EQ(negated.delay.min, direct.delay.min);
}

TEST_F(TimingAnalysisTest, UnknownConditionIsExploredBothWays) {
  // ld leaves r1 unknown, so both sides of brz are timed, and each path reaches its next element
  // after ld 1 plus brz 3.
  list = {op("ld", id(0), -1, 1), branch("brz", id(0), 1, "over"), op("addi", id(1), 0, 2, -1, {1}),
          labelEntry("over"), op("end", id(2))};
  link(0, 1);
  link(1, 2);
  link(0, 2);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 4) << "the fall-through path";
  EXPECT_EQ(delayOf(1, 2).min, 1);
  EXPECT_EQ(delayOf(0, 2).min, 4) << "the taken path";
}

TEST_F(TimingAnalysisTest, TrueLabelIsExploredBothWaysEvenWhenKnown) {
  // r1 = 1 makes brnz taken, yet with a label named if_true_1 the fall-through to e1 is timed as
  // well.
  list = {op("addi", id(0), 0, 1, -1, {1}), branch("brnz", id(0), 1, "if_true_1"), op("addi", id(1), 0, 2, -1, {1}),
          labelEntry("if_true_1"), op("end", id(2))};
  link(0, 1);
  link(1, 2);
  link(0, 2);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 4);
  EXPECT_EQ(delayOf(0, 2).min, 4);
}

TEST_F(TimingAnalysisTest, JumpContinuesAtItsLabel) {
  // jmp costs 1 cycle and skips the addi, so e1 is never reached and its link stays at -1.
  list = {op("jmp", id(0), -1, -1, -1, {}, "there"), op("addi", id(1), 0, 1, -1, {1}), labelEntry("there"),
          op("end", id(2))};
  link(0, 2);
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 2).min, 1);
  EXPECT_EQ(delayOf(0, 1).min, -1) << "never reached";
}

TEST_F(TimingAnalysisTest, FailuresThrowWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<AsmEntry> list;
    const char* fragment;
  };
  // The failing cases are a branch to an absent label, an addi reading register -1, an addi
  // writing register 17, and a wvf and jmp loop that never reaches end.
  const Case cases[] = {
      {"unknown label", {branch("brz", id(0), 0, "nowhere")}, "label 'nowhere' not found"},
      {"missing register", {op("addi", id(0), -1, 1, -1, {1})}, "addi"},
      {"register beyond the file", {op("addi", id(0), 0, 17, -1, {1})}, "addi"},
      {"endless loop",
       {labelEntry("loop"), op("wvf", id(0), -1, -1, 0, {16}), op("jmp", id(0), -1, -1, -1, {}, "loop")},
       "Ops! Sorry, your simulation didn't reach an end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list = c.list;
    expectThrowWith<TimingAnalysisException>([&] { run(); }, c.fragment);
  }
  // what() gives the same fixed text whatever message the exception is built with.
  EXPECT_STREQ(TimingAnalysisException("").what(), "TimingAnalysis Exception");
}

TEST_F(TimingAnalysisTest, DeepNestingOfUnknownBranchesEndsWithAnException) {
  // Every pass explores five unknown branches one level deeper than the last.
  list = {labelEntry("loop"), op("ld", id(0), -1, 1)};
  // ld leaves r1 unknown, so each brz forks the exploration, and each return through jmp nests the
  // forks deeper.
  for (int k = 0; k < 5; ++k) list.push_back(branch("brz", id(0), 1, "out"));
  list.push_back(op("jmp", id(0), -1, -1, -1, {}, "loop"));
  list.push_back(labelEntry("out"));
  list.push_back(op("end", id(0)));
  expectThrowWith<TimingAnalysisException>([&] { run(); }, "nested branches");
}

TEST_F(TimingAnalysisTest, NoEnabledChannelPlaysNothing) {
  // cwvf with 0 enables no channel, so neither play waits: cwvf, wvf and wvf take 1 cycle each.
  list = {op("cwvf", id(0), -1, -1, -1, {0}), op("wvf", id(0), -1, -1, 0, {160}), op("wvf", id(0), -1, -1, 0, {160}),
          op("end", id(1))};
  link(0, 1);
  run();
  EXPECT_EQ(delayOf(0, 1).min, 3);
}

TEST(TimingAnalysisCombine, Table) {
  using K = Delay::Kind;
  auto d = [](K kind, int64_t min, int64_t max) {
    Delay r;
    r.kind = kind;
    r.min = min;
    r.max = max;
    return r;
  };
  struct Case {
    K x;
    K y;
    Delay expected;
  };
  // x = {10, 20}, y = {1, 5}
  const Case cases[] = {
      {K::EXACT, K::EXACT, d(K::EXACT, 11, 25)},
      {K::RANGE, K::RANGE, d(K::RANGE, 11, 25)},
      {K::APPROXIMATE, K::APPROXIMATE, d(K::APPROXIMATE, 11, 25)},
      {K::AT_LEAST, K::AT_LEAST, d(K::AT_LEAST, 11, 25)},
      {K::EXACT, K::RANGE, d(K::RANGE, 11, 15)},
      {K::RANGE, K::EXACT, d(K::RANGE, 11, 21)},
      {K::EXACT, K::APPROXIMATE, d(K::APPROXIMATE, 11, 0)},
      {K::EXACT, K::AT_LEAST, d(K::AT_LEAST, 11, 0)},
      {K::APPROXIMATE, K::EXACT, d(K::APPROXIMATE, 11, 0)},
      {K::AT_LEAST, K::EXACT, d(K::AT_LEAST, 11, 0)},
      {K::RANGE, K::AT_LEAST, d(K::RANGE, 11, 21)},
      {K::AT_LEAST, K::RANGE, d(K::RANGE, 11, 15)},
      {K::APPROXIMATE, K::AT_LEAST, d(K::APPROXIMATE, 11, 0)},
      {K::AT_LEAST, K::APPROXIMATE, d(K::APPROXIMATE, 11, 0)},
      {K::APPROXIMATE, K::RANGE, d(K::APPROXIMATE, 13, 0)},
  };
  // Equal kinds add the mins and the maxes, 10 + 1 and 20 + 5. EXACT with RANGE gives RANGE with
  // max 10 + 5, or 20 + 1 the other way round. EXACT with APPROXIMATE or AT_LEAST takes the other
  // kind with max 0. APPROXIMATE then RANGE adds the range's midpoint (1 + 5) / 2 = 3, giving 13.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " + " + std::to_string(c.y));
    const Delay r = combineDelays(d(c.x, 10, 20), d(c.y, 1, 5));
    EXPECT_EQ(r.kind, c.expected.kind);
    EXPECT_EQ(r.min, c.expected.min);
    EXPECT_EQ(r.max, c.expected.max);
    // count is 0 in every combined result.
    EXPECT_EQ(r.count, 0);
  }
  // RANGE followed by APPROXIMATE is reported as an unexpected combination: it is logged and
  // yields EXACT with min 0.
  test::LogCapture log;
  const Delay reset = combineDelays(d(K::RANGE, 10, 20), d(K::APPROXIMATE, 1, 5));
  EXPECT_EQ(reset.kind, K::EXACT);
  EXPECT_EQ(reset.min, 0);
  EXPECT_TRUE(log.contains("Delay + Delay: unexpected combination"));
}

}  // namespace timingAnalysisTest
}  // namespace quelmar
