/*
 * Tests AsmCommands, which builds AsmEntry records, mostly by comparing each entry's listing text
 * with the expected assembly. A Bench pairs one AsmCommands for a device type with a vector that
 * collects every warning it reports, so a test can check both the output and the warnings. Most
 * tests are tables of expected text plus a lambda that builds the entries, looped under
 * SCOPED_TRACE. The entry id counter lives in the CompileContext reached through context(). Tests
 * seed it with setNextEntryId and read it with peekEntryId, to show that ids follow build order
 * and that a refused build takes none. Later groups compare the two generations chosen by
 * DeviceType, and the pseudo entries that carry a Node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AWGAssembler.h"
#include "ListingText.h"
#include "AsmCommands.h"
#include "AsmCommandsImpl.h"
#include "CompileContext.h"
#include "AsmCommandsImplDetail.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "Node.h"
#include "TestSupport.h"
#include "Value.h"
#include "Wavetable.h"

namespace quelmar {
namespace asm_commands_test {

using Texts = std::vector<std::string>;

/// The listing text of an instruction without its leading tab.
std::string text(const AsmEntry& entry) { return listing_text::recordText(entry.instruction); }

// Gives one listing line per entry, in order, so a multi-instruction build can be compared as a
// whole with a Texts literal.
Texts texts(const std::vector<AsmEntry>& entries) { return listing_text::listingLines(entries); }

/// Builders for one device type that record their warnings.
struct Bench {
  // warnings is declared before commands, so it is already constructed when commands is built with
  // a reporter that appends to it.
  explicit Bench(DeviceType type = DeviceType::VRZ)
      : commands(type, [this](const std::string& warning) { warnings.push_back(warning); }) {}
  Texts warnings;
  AsmCommands commands;
};

// Builds a bare waveform with only the fields that channel-mask and marker-bit derivation read;
// used starts at whatever the Waveform default is, so tests can see which node builders set it.
std::shared_ptr<Waveform> makeWaveform(uint16_t channels, std::vector<uint8_t> markerUsage, bool secondChannel) {
  auto waveform = std::make_shared<Waveform>();
  waveform->signal.channels = channels;
  waveform->signal.markerUsage = std::move(markerUsage);
  waveform->secondChannel = secondChannel;
  return waveform;
}

// The warning toImmediate reports when a number cannot be held in 32 bits; tests compare the whole
// warning list against it.
constexpr const char* kOutOfRange = "undefined value, out of range";


// Each opcode constant the builders emit must map back to the assembler's own mnemonic, so the
// listing text and the assembled program agree.
TEST(AsmCommandsOpcodes, EveryEmittedOpcodeIsTheAssemblersMnemonic) {
  namespace op = asm_commands_detail;
  const struct {
    uint32_t opcode;
    const char* mnemonic;
  } rows[] = {
      {op::kEnd, "end"},     {op::kNop, "nop"},     {op::kPrf, "prf"},     {op::kWvf, "wvf"},
      {op::kWvfi, "wvfi"},   {op::kAddi, "addi"},   {op::kAddiu, "addiu"}, {op::kAddr, "addr"},
      {op::kSubr, "subr"},   {op::kAndr, "andr"},   {op::kOrr, "orr"},     {op::kXnorr, "xnorr"},
      {op::kSsl, "ssl"},     {op::kSsr, "ssr"},     {op::kAndi, "andi"},   {op::kOri, "ori"},
      {op::kXnori, "xnori"}, {op::kLd, "ld"},       {op::kWtrig, "wtrig"}, {op::kWprf, "wprf"},
      {op::kWwvf, "wwvf"},   {op::kCwvf, "cwvf"},   {op::kBrz, "brz"},     {op::kBrnz, "brnz"},
      {op::kBrgz, "brgz"},   {op::kSt, "st"},       {op::kTrap, "trap"},   {op::kCwvfr, "cwvfr"},
      {op::kWvfe, "wvfe"},   {op::kWvfei, "wvfei"}, {op::kWvfet, "wvfet"}, {op::kWtrigi, "wtrigi"},
      {op::kJmp, "jmp"},     {op::kSync, "sync"},
  };
  // opcodeToMnemonic takes an int, so the uint32_t constants are cast for the lookup.
  for (const auto& row : rows) EXPECT_EQ(AWGAssembler::opcodeToMnemonic(static_cast<int>(row.opcode)), row.mnemonic);
}

// Each builder that yields a single entry, with its expected text. The table also fixes the fixed
// I/O addresses: ldio/sdio use 32, sdi 33, ltrig/strig 34; lcnt(3, 3) reads 103, and
// clearUserReg(5) stores R0 to 69.
TEST(AsmCommands, SingleInstructions) {
  Bench bench;
  AsmCommands& c = bench.commands;
  namespace op = asm_commands_detail;
  const struct {
    const char* expected;
    std::function<AsmEntry()> build;
  } cases[] = {
      {"prf R1, R2, 3", [&] { return c.prf(1, 2, 3); }},
      {"wprf", [&] { return c.wprf(); }},
      {"sync", [&] { return c.sync(); }},
      {"wwvf", [&] { return c.wwvf(); }},
      {"cwvf 5", [&] { return c.cwvf(5); }},
      {"cwvfr R3", [&] { return c.cwvfr(3); }},
      {"brnz R3, L", [&] { return c.brnz(3, "L"); }},
      {"brgz R3, L", [&] { return c.brgz(3, "L"); }},
      {"addr R1, R2", [&] { return c.addr(1, 2); }},
      {"subr R1, R2", [&] { return c.subr(1, 2); }},
      {"andr R1, R2", [&] { return c.andr(1, 2); }},
      {"orr R1, R2", [&] { return c.orr(1, 2); }},
      {"xnorr R1, R2", [&] { return c.registerOp(op::kXnorr, 1, 2); }},
      {"addiu R3, R3, 1048448", [&] { return c.immediateOp(op::kAddiu, 3, 3, 1048448); }},
      // One instruction whatever the size: no splitting here.
      {"addi R3, R4, 1000000", [&] { return c.immediateOp(op::kAddi, 3, 4, 1000000.9); }},
      {"ld R3, 7", [&] { return c.ld(3, 7); }},
      {"st R3, 7", [&] { return c.st(3, 7); }},
      {"ld R3, 32", [&] { return c.ldio(3); }},
      {"st R3, 32", [&] { return c.sdio(3); }},
      {"ld R3, 34", [&] { return c.ltrig(3); }},
      {"st R3, 34", [&] { return c.strig(3); }},
      {"st R3, 33", [&] { return c.sdi(3); }},
      {"ld R3, 70", [&] { return c.luser(3, 70); }},
      {"st R3, 70", [&] { return c.suser(3, 70); }},
      {"ld R3, 103", [&] { return c.lcnt(3, 3); }},
      {"wtrig R1, R2", [&] { return c.wtrig(1, 2); }},
      {"wtrigi 5", [&] { return c.wtrigi(5); }},
      {"trap", [&] { return c.trap(); }},
      {"end", [&] { return c.end(); }},
      {"nop", [&] { return c.nop(); }},
      {"addi R3, R0, 0", [&] { return c.setZero(3); }},
      {"addi R3, R0, 1", [&] { return c.setOne(3); }},
      {"st R0, 69", [&] { return c.clearUserReg(5); }},
  };
  // line is stamped on every instruction built afterwards; all cases below must carry 17.
  c.line = 17;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.expected);
    const AsmEntry entry = one.build();
    EXPECT_EQ(text(entry), one.expected);
    EXPECT_EQ(entry.line, 17);
    // Plain instructions are never marked keep, belong to no element (-1) and carry no Node; only
    // the pseudo-node builders attach one.
    EXPECT_FALSE(entry.keep);
    EXPECT_EQ(entry.elementId, -1);
    EXPECT_FALSE(entry.node);
  }
  // None of these values needs a warning, so an entry here would mean a builder reported something
  // it should not.
  EXPECT_TRUE(bench.warnings.empty());
}

// The optional third argument of brnz/brgz is copied into keep; without it keep stays false, as in
// SingleInstructions.
TEST(AsmCommands, BranchesCarryTheirKeepFlag) {
  Bench bench;
  EXPECT_TRUE(bench.commands.brnz(3, "L", true).keep);
  EXPECT_TRUE(bench.commands.brgz(3, "L", true).keep);
  EXPECT_FALSE(bench.commands.brgz(3, "L", false).keep);
}

// Labels and placeholders are not tied to a source line: they ignore the line of 17 set here and
// report 0.
TEST(AsmCommands, LabelsAndPlaceholdersHaveNoLine) {
  Bench bench;
  bench.commands.line = 17;
  const AsmEntry label = bench.commands.label("loop_1");
  EXPECT_EQ(label.instruction.opcode, kOpcodeLabel);
  EXPECT_EQ(label.instruction.label, "loop_1");
  EXPECT_EQ(label.line, 0);
  EXPECT_EQ(text(label), "loop_1:");

  // The placeholder's label is its message prefixed with "e" when the flag is true and "i" when
  // false, as the two cases below show.
  const AsmEntry error = bench.commands.placeholder("bad thing", true);
  const AsmEntry info = bench.commands.placeholder("fyi", false);
  EXPECT_EQ(error.instruction.opcode, kOpcodePlaceholder);
  EXPECT_EQ(error.instruction.label, "ebad thing");
  EXPECT_EQ(info.instruction.label, "ifyi");
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(info.line, 0);
  // None of the three uses registers, so every register slot holds the -1 meaning unused.
  for (const AsmEntry* entry : {&label, &error, &info}) {
    EXPECT_EQ(entry->instruction.reg1, -1);
    EXPECT_EQ(entry->instruction.reg2, -1);
    EXPECT_EQ(entry->instruction.reg3, -1);
  }
}

// A constant outside one immediate is split into addi with the low 12 bits and addiu with the
// upper 20 bits. Example: 524287 = 127 * 4096 + 4095, giving addi 4095 then addiu 127. -524288 is
// 0xFFF80000, so the low part is 0 and the upper part 0xFFF80 = 1048448. 524286 and -524287 still
// fit in one addi. Fractions are floored first: 2.7 gives 2 and -2.5 gives -3.
TEST(AsmCommands, ConstantsAreSplitWhereOneImmediateDoesNotCarryThem) {
  // Logic ops cannot add a second immediate. So a split andi/ori/xnori loads the constant into the
  // destination from R0 and finishes with the register form. Example: 0x12345678 gives low 0x678 =
  // 1656 and upper 0x12345 = 74565, then orr R5, R6. smap splits 600000 (low 1984, upper 146) into
  // its first register, then stores both registers to 98 and 99.
  const struct {
    const char* name;
    std::function<std::vector<AsmEntry>(AsmCommands&)> build;
    Texts expected;
  } cases[] = {
      {"largest single", [](AsmCommands& c) { return c.addi(5, 6, 524286); }, {"addi R5, R6, 524286"}},
      {"524287 splits",
       [](AsmCommands& c) { return c.addi(5, 6, 524287); },
       {"addi R5, R6, 4095", "addiu R5, R5, 127"}},
      {"smallest single", [](AsmCommands& c) { return c.addi(5, 6, -524287); }, {"addi R5, R6, -524287"}},
      {"-524288 splits",
       [](AsmCommands& c) { return c.addi(5, 6, -524288); },
       {"addi R5, R6, 0", "addiu R5, R5, 1048448"}},
      {"upper part only",
       [](AsmCommands& c) { return c.addi(5, 5, 0x100000); },
       {"addi R5, R5, 0", "addiu R5, R5, 256"}},
      {"2^32 - 1 as its bit pattern",
       [](AsmCommands& c) { return c.addi(5, 6, 4294967295.0); },
       {"addi R5, R6, 4095", "addiu R5, R5, 1048575"}},
      {"floor", [](AsmCommands& c) { return c.addi(5, 6, 2.7); }, {"addi R5, R6, 2"}},
      {"floor of a negative", [](AsmCommands& c) { return c.addi(5, 6, -2.5); }, {"addi R5, R6, -3"}},
      {"ori splits into the register form",
       [](AsmCommands& c) { return c.ori(5, 6, 0x12345678); },
       {"addi R5, R0, 1656", "addiu R5, R5, 74565", "orr R5, R6"}},
      {"andi splits into the register form",
       [](AsmCommands& c) { return c.andi(5, 6, 5000000); },
       {"addi R5, R0, 2880", "addiu R5, R5, 1220", "andr R5, R6"}},
      {"xnori splits into the register form",
       [](AsmCommands& c) { return c.xnori(5, 6, -600000); },
       {"addi R5, R0, 2112", "addiu R5, R5, 1048429", "xnorr R5, R6"}},
      {"small logic constant", [](AsmCommands& c) { return c.xnori(5, 6, 5); }, {"xnori R5, R6, 5"}},
      // A fitting constant is harmless with the same register on both sides.
      {"small logic constant in place", [](AsmCommands& c) { return c.ori(5, 5, 7); }, {"ori R5, R5, 7"}},
      {"value", [](AsmCommands& c) { return c.andi(5, 6, Value(int32_t{9})); }, {"andi R5, R6, 9"}},
      {"smap",
       [](AsmCommands& c) { return c.smap(3, 4, 600000); },
       {"addi R3, R0, 1984", "addiu R3, R3, 146", "st R3, 98", "st R4, 99"}},
  };
  // A fresh Bench per case keeps warnings and the id counter from leaking between cases.
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    Bench bench;
    EXPECT_EQ(texts(one.build(bench.commands)), one.expected);
    EXPECT_TRUE(bench.warnings.empty());
  }
}

// 5e9 does not fit in 32 bits, so toImmediate warns and gives INT32_MIN. Its bit pattern
// 0x80000000 splits into low 0 and upper 0x80000 = 524288, the pair expected here.
TEST(AsmCommands, ConstantOutOfRangeWarnsOnceAndBuildsTheMarkerWord) {
  Bench bench;
  EXPECT_EQ(texts(bench.commands.addi(5, 6, 5e9)), (Texts{"addi R5, R6, 0", "addiu R5, R5, 524288"}));
  EXPECT_EQ(bench.warnings, Texts{asm_commands_test::kOutOfRange});
}

// Both forms load R4 with 1024 * 4096 = 4194304 and R3 with 2048 * 4096 = 8388608, and issue wtrig
// R3 and wtrig R4. With true, a 1 is stored to 68 before the first wtrig and 68 is cleared after
// each one. With false, the 1 goes to 69 between the two wtrigs, and 69 is cleared only at the
// end.
TEST(AsmCommands, NodeWriteHandshake) {
  Bench bench;
  EXPECT_EQ(texts(bench.commands.nodeWrite(3, 4, true)),
            (Texts{"addi R4, R0, 0", "addiu R4, R4, 1024", "addi R3, R0, 1", "st R3, 68", "addi R3, R0, 0",
                   "addiu R3, R3, 2048", "wtrig R3, R3", "st R0, 68", "wtrig R4, R4", "st R0, 68"}));
  EXPECT_EQ(texts(bench.commands.nodeWrite(3, 4, false)),
            (Texts{"addi R4, R0, 0", "addiu R4, R4, 1024", "addi R3, R0, 0", "addiu R3, R3, 2048", "wtrig R3, R3",
                   "addi R3, R0, 1", "st R3, 69", "wtrig R4, R4", "st R0, 69"}));
}

// Every entry of a multi-entry build takes the next id from the context. Here ori takes 10 to 12,
// then the ten-entry handshake takes 13 to 22, leaving 23 as the next id.
TEST(AsmCommands, IdsAreTakenInBuildOrder) {
  Bench bench;
  bench.commands.line = 4;
  bench.commands.context().setNextEntryId(10);
  const std::vector<AsmEntry> entries = bench.commands.ori(5, 6, 0x12345678);
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, static_cast<int32_t>(10 + i));
    EXPECT_EQ(entries[i].line, 4);
  }
  const std::vector<AsmEntry> handshake = bench.commands.nodeWrite(1, 2, true);
  for (std::size_t i = 0; i < handshake.size(); ++i) EXPECT_EQ(handshake[i].id, static_cast<int32_t>(13 + i));
  EXPECT_EQ(bench.commands.context().peekEntryId(), 23);
}

// Each builder checks its registers before building, so a -1 register throws ResourcesException
// naming the builder, and the counter stays at 7. The names keep each builder's own spelling: some
// upper case, some lower.
TEST(AsmCommands, MissingRegisterIsRefusedWithTheBuildersName) {
  Bench bench;
  AsmCommands& c = bench.commands;
  namespace op = asm_commands_detail;
  const struct {
    const char* name;
    std::function<void()> build;
  } cases[] = {
      {"PRF", [&] { c.prf(-1, 3, 0); }},
      {"PRF", [&] { c.prf(3, -1, 0); }},
      {"WVF", [&] { c.wvf(-1, 0, 0); }},
      {"WVFI", [&] { c.wvfi(-1, 0, 0); }},
      {"BRZ", [&] { c.brz(-1, "L"); }},
      {"BRNZ", [&] { c.brnz(-1, "L"); }},
      {"BRGZ", [&] { c.brgz(-1, "L"); }},
      {"addr", [&] { c.addr(-1, 2); }},
      {"subr", [&] { c.subr(1, -1); }},
      {"andr", [&] { c.andr(-1, 2); }},
      {"orr", [&] { c.orr(1, -1); }},
      {"SSL", [&] { c.ssl(-1); }},
      {"SSR", [&] { c.ssr(-1); }},
      {"ori", [&] { c.immediateOp(op::kOri, -1, 2, 1); }},
      {"LD", [&] { c.ld(-1, 1); }},
      {"ST", [&] { c.st(-1, 1); }},
      {"LDIO", [&] { c.ldio(-1); }},
      {"SDIO", [&] { c.sdio(-1); }},
      {"LTRIG", [&] { c.ltrig(-1); }},
      {"STRIG", [&] { c.strig(-1); }},
      {"SDI", [&] { c.sdi(-1); }},
      {"LUSER", [&] { c.luser(-1, 70); }},
      {"SUSER", [&] { c.suser(-1, 70); }},
      {"LCNT", [&] { c.lcnt(-1, 0); }},
      {"LDIOTRIG", [&] { c.ldiotrig(-1); }},
      {"WTRIG", [&] { c.wtrig(1, -1); }},
      {"addi", [&] { c.addi(-1, 0, 1e9); }},
      {"andi", [&] { c.andi(1, -1, 5); }},
      {"ori", [&] { c.ori(1, -1, 0x12345678); }},
      {"xnori", [&] { c.xnori(-1, 1, 5); }},
      {"SMAP", [&] { c.smap(-1, 1, 1000000); }},
      {"SMAP", [&] { c.smap(1, -1, 1000000); }},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    bench.commands.context().setNextEntryId(7);
    try {
      one.build();
      ADD_FAILURE() << "no exception";
    } catch (const ResourcesException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(one.name) + " command without valid register");
    }
    // Reseeded before each case, so any id taken by a failing builder would show up here.
    EXPECT_EQ(bench.commands.context().peekEntryId(), 7);
  }
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(AsmCommands, SplitLogicConstantIntoItsOwnSourceIsRefused) {
  // Loading the constant into the destination would overwrite the source first.
  Bench bench;
  // Both refusals must happen before any entry is made, which the unchanged counter of 3 checks
  // below.
  bench.commands.context().setNextEntryId(3);
  // Two different messages, one per builder, are expected here; each is checked exactly as
  // written.
  test::expectThrowWith<ResourcesException>([&] { bench.commands.ori(5, 5, 0x12345678); }, "unexpected error");
  test::expectThrowWith<ResourcesException>([&] { bench.commands.andi(5, 5, 5000000); },
                                            "andi R5, R5 needs the constant 5000000 in a register of its own");
  EXPECT_EQ(bench.commands.context().peekEntryId(), 3);
  // The arithmetic split reads the source before it is overwritten, so it stays allowed.
  EXPECT_EQ(texts(bench.commands.addi(5, 5, 524287)), (Texts{"addi R5, R5, 4095", "addiu R5, R5, 127"}));
}

// constantOp splits only through a register form. addiu has none, so 1e6, which needs splitting,
// is refused, while 100 fits and is built directly.
TEST(AsmCommands, OpcodeWithoutRegisterFormIsRefusedWhenItNeedsSplitting) {
  Bench bench;
  bench.commands.context().setNextEntryId(3);
  test::expectThrowWith<ResourcesException>([&] { bench.commands.constantOp(asm_commands_detail::kAddiu, 5, 6, 1e6); },
                                            "calling unknown function 'addiu'");
  EXPECT_EQ(bench.commands.context().peekEntryId(), 3);
  EXPECT_EQ(texts(bench.commands.constantOp(asm_commands_detail::kAddiu, 5, 6, 100)), Texts{"addiu R5, R6, 100"});
}

// The Value is turned into a number before any entry is built. An empty Value throws
// ValueException, a text Value throws std::invalid_argument, and neither takes an id.
TEST(AsmCommands, ValueWithoutNumberThrowsBeforeBuilding) {
  Bench bench;
  bench.commands.context().setNextEntryId(3);
  EXPECT_THROW(bench.commands.addi(5, 6, Value()), ValueException);
  EXPECT_THROW(bench.commands.ori(5, 6, Value("text")), std::invalid_argument);
  EXPECT_EQ(bench.commands.context().peekEntryId(), 3);
}

TEST(AsmCommands, ToImmediate) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int32_t kMarker = std::numeric_limits<int32_t>::min();
  const struct {
    double x;
    int32_t expected;
    bool warns;
  } cases[] = {
      {0.0, 0, false},
      {-0.0, 0, false},
      {2.7, 2, false},
      {-2.5, -3, false},
      {-0.5, -1, false},
      {2147483647.0, 2147483647, false},
      {2147483648.0, kMarker, false},  // bit pattern of 2^31, not the marker
      {4294967295.0, -1, false},
      {4294967295.9, -1, false},
      {4294967296.0, kMarker, true},
      {-2147483648.0, kMarker, false},
      {-2147483648.5, kMarker, true},
      {-2147483649.0, kMarker, true},
      {kNaN, kMarker, true},
      {kInf, kMarker, true},
      {-kInf, kMarker, true},
  };
  for (const auto& one : cases) {
    // The traced double tells which row failed, since several rows share the expected value.
    SCOPED_TRACE(one.x);
    Bench bench;
    EXPECT_EQ(bench.commands.toImmediate(one.x), one.expected);
    EXPECT_EQ(bench.warnings, one.warns ? Texts{asm_commands_test::kOutOfRange} : Texts{});
  }
}

// With no reporter, conversions that need no warning still work, but the first warning calls the
// empty std::function, which throws std::bad_function_call. That includes the one inside addi.
TEST(AsmCommands, MissingWarningReporterThrowsWhenAWarningIsDue) {
  AsmCommands commands(DeviceType::VRZ, nullptr);
  EXPECT_EQ(commands.toImmediate(12.5), 12);
  EXPECT_THROW(commands.toImmediate(std::nan("")), std::bad_function_call);
  EXPECT_THROW(commands.addi(1, 2, 1e10), std::bad_function_call);
}

// Only the value 1 selects the AsmCommandsImplDobrek generation, which also reports marker
// support. 0, 2 and the out-of-range -1 all get AsmCommandsImplVantrel.
TEST(AsmCommandsGenerations, FactoryPicksTheSecondGenerationOnlyForTorva) {
  const struct {
    int32_t type;
    bool second;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.type);
    const std::unique_ptr<AsmCommandsImpl> impl = makeAsmCommandsImpl(static_cast<DeviceType>(one.type));
    EXPECT_EQ(dynamic_cast<AsmCommandsImplDobrek*>(impl.get()) != nullptr, one.second);
    EXPECT_EQ(dynamic_cast<AsmCommandsImplVantrel*>(impl.get()) != nullptr, !one.second);
    EXPECT_EQ(impl->supportsMarkers(), one.second);
  }
}

// One table holds both expectations, one for each generation. For example, brz on R0 becomes jmp
// on the second, and wvf with R0 becomes the shorter wvfe; ssl/ssr change their second register,
// and ldiotrig reads 104 instead of 96.
TEST(AsmCommandsGenerations, SlotsThroughTheBuilders) {
  const struct {
    const char* name;
    std::function<std::vector<AsmEntry>(AsmCommands&)> build;
    const char* first;  // texts joined by "; ", or "!" + the message of the refusal
    const char* second;
  } cases[] = {
      {"wvf short", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvf(3, 0, 4096)}; }, "wvf R3, R0, 4096",
       "wvfe R3, 4096"},
      {"wvf register", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvf(3, 7, 0)}; },
       "!WVF command without valid register", "wvf R3, R7, 0"},
      {"wvfi short", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvfi(3, 0, 5)}; }, "wvfi R3, R0, 5",
       "wvfei R3, 5"},
      {"wvfi register", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvfi(3, 7, 0)}; },
       "!WVFI command without valid register", "wvfi R3, R7, 0"},
      // A missing second register is no register form on either generation.
      {"wvf without second register", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvf(3, -1, 0)}; },
       "!WVF command without valid register", "!WVF command without valid register"},
      {"wvfi without second register", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvfi(3, -1, 0)}; },
       "!WVFI command without valid register", "!WVFI command without valid register"},
      {"wvft", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wvft()}; }, "!WVFT is not a valid opcode",
       "wvfet R0, 0"},
      {"brz R0", [](AsmCommands& c) { return std::vector<AsmEntry>{c.brz(0, "L")}; }, "brz R0, L", "jmp L"},
      {"branch", [](AsmCommands& c) { return std::vector<AsmEntry>{c.branch("L")}; }, "brz R0, L", "jmp L"},
      {"brz", [](AsmCommands& c) { return std::vector<AsmEntry>{c.brz(4, "L")}; }, "brz R4, L", "brz R4, L"},
      {"ssl", [](AsmCommands& c) { return std::vector<AsmEntry>{c.ssl(3)}; }, "ssl R3, R3", "ssl R3, R0"},
      {"ssr", [](AsmCommands& c) { return std::vector<AsmEntry>{c.ssr(3)}; }, "ssr R3, R3", "ssr R3, R0"},
      {"resetHandshake", [](AsmCommands& c) { return c.resetHandshake(); }, "st R0, 68; st R0, 69", ""},
      {"ldiotrig", [](AsmCommands& c) { return std::vector<AsmEntry>{c.ldiotrig(5)}; }, "ld R5, 96", "ld R5, 104"},
      {"wprf", [](AsmCommands& c) { return std::vector<AsmEntry>{c.wprf()}; }, "wprf", "wprf"},
  };
  // Each case runs on both generations with a fresh Bench, so the same builder call is checked
  // against first on VRZ and second on TORVA.
  for (const DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const auto& one : cases) {
      const std::string expected = type == DeviceType::VRZ ? one.first : one.second;
      SCOPED_TRACE(std::string(one.name) + " on " + deviceTypeToString(type));
      Bench bench(type);
      bench.commands.line = 9;
      bench.commands.context().setNextEntryId(0);
      // A leading "!" marks an expected refusal. The rest is the exception text, and the refusal
      // must leave the id counter at 0.
      if (!expected.empty() && expected[0] == '!') {
        test::expectThrowWith<ResourcesException>([&] { one.build(bench.commands); }, expected.substr(1));
        EXPECT_EQ(bench.commands.context().peekEntryId(), 0);
        continue;
      }
      // Entries are joined with "; ", so an empty result, like resetHandshake on the second
      // generation, compares equal to "".
      std::string joined;
      for (const AsmEntry& entry : one.build(bench.commands)) {
        joined += (joined.empty() ? "" : "; ") + text(entry);
        EXPECT_EQ(entry.line, 9);
      }
      EXPECT_EQ(joined, expected);
    }
  }
}

// branch and brz on R0 become jmp on the second generation, and the keep flag must survive that
// swap; branch without the flag keeps the default false.
TEST(AsmCommandsGenerations, BranchesKeepTheirFlagInBothForms) {
  for (const DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    Bench bench(type);
    EXPECT_TRUE(bench.commands.brz(0, "L", true).keep);
    EXPECT_TRUE(bench.commands.branch("L", true).keep);
    EXPECT_FALSE(bench.commands.branch("L").keep);
  }
}

// Calls the generation classes directly with an EntryStamp, covering slots the AsmCommands
// builders never reach. The first generation refuses wwvfq without taking an id. The next three
// calls each take one id, including the second generation's wprf, which emits nothing
// (kOpcodeNone) yet still takes id 2. That is why 3 is expected last.
TEST(AsmCommandsGenerations, SlotsTheBuildersDoNotReach) {
  AsmCommandsImplVantrel first;
  AsmCommandsImplDobrek second;
  CompileContext context;
  const EntryStamp line3{3, context};
  test::expectThrowWith<ResourcesException>([&] { first.wwvfq(line3); }, "WWVFQ is not a valid opcode");
  EXPECT_EQ(context.peekEntryId(), 0);
  EXPECT_EQ(text(second.wwvfq(line3)), "wprf");
  EXPECT_EQ(text(first.wprf(line3)), "wprf");
  const AsmEntry nothing = second.wprf(line3);
  EXPECT_EQ(nothing.instruction.opcode, kOpcodeNone);
  EXPECT_EQ(nothing.line, 3);
  EXPECT_EQ(context.peekEntryId(), 3);
}

// Every pseudo-node builder makes an entry with no instruction: opcode kOpcodeNone, no registers,
// immediates or label. It does carry a Node whose id equals the entry id and whose kind matches
// the builder.
TEST(AsmCommandsNodes, PseudoEntriesCarryANewNode) {
  Bench bench;
  AsmCommands& c = bench.commands;
  c.line = 12;
  const struct {
    int32_t kind;
    std::function<AsmEntry()> build;
  } cases[] = {
      {kNodeLoad, [&] { return c.loadNode(); }},
      {kNodeBranch, [&] { return c.branchNode(); }},
      {kNodeLoop, [&] { return c.loopNode(); }},
      {kNodeSync, [&] { return c.syncNode(); }},
      {kNodeDummyPlay, [&] { return c.dummyPlayNode(); }},
      {kNodeSetVar, [&] { return c.setVarNode(7); }},
      {kNodeRate, [&] { return c.rateNode(3); }},
      {kNodeSetPrecomp, [&] { return c.setPrecompNode(2); }},
      {kNodeWtrig, [&] { return c.wtrigNode(5); }},
      {kNodeLock, [&] { return c.lockNode(nullptr); }},
      {kNodeUnlock, [&] { return c.unlockNode(nullptr); }},
      {kNodePlainLoad, [&] { return c.plainLoadNode(nullptr, 0, 0); }},
      {kNodePlay, [&] { return c.playNode(nullptr, false, 0, 0x3fff, false, 0, 0, 0); }},
      {kNodeTable, [&] { return c.tableNode(0, makeWaveform(1, {0}, false), false, 0, 0, false, 0, 0); }},
  };
  // The builders run in table order, so the ids must rise from 40 one per case.
  bench.commands.context().setNextEntryId(40);
  int32_t expectedId = 40;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.kind);
    const AsmEntry entry = one.build();
    EXPECT_EQ(entry.id, expectedId++);
    EXPECT_EQ(entry.instruction.opcode, kOpcodeNone);
    EXPECT_EQ(entry.instruction.reg1, -1);
    EXPECT_EQ(entry.instruction.reg2, -1);
    EXPECT_EQ(entry.instruction.reg3, -1);
    EXPECT_TRUE(entry.instruction.immediates.empty());
    EXPECT_TRUE(entry.instruction.label.empty());
    EXPECT_EQ(entry.line, 12);
    EXPECT_FALSE(entry.keep);
    EXPECT_EQ(entry.elementId, -1);
    ASSERT_TRUE(entry.node);
    EXPECT_EQ(entry.node->id, entry.id);
    EXPECT_EQ(entry.node->kind, one.kind);
  }
}

// Builders with one argument store it in their own Node field. The load node shows the defaults
// the other fields start with: one segment, planState 3, planDepth 1, no waveform, and -1 for the
// mask and every register or index.
TEST(AsmCommandsNodes, KindSpecificSettingsAndDefaults) {
  Bench bench;
  AsmCommands& c = bench.commands;
  EXPECT_EQ(c.setVarNode(7).node->valueRegister, 7);
  EXPECT_EQ(c.rateNode(3).node->defaultRate, 3);
  EXPECT_EQ(c.setPrecompNode(2).node->precompValue, 2);
  EXPECT_EQ(c.wtrigNode(5).node->wtrigValue, 5);

  const std::shared_ptr<Node> load = c.loadNode().node;
  EXPECT_EQ(load->segments, 1);
  EXPECT_EQ(load->channelMask, -1);
  EXPECT_EQ(load->valueRegister, -1);
  EXPECT_EQ(load->tableIndex, -1);
  EXPECT_EQ(load->defaultRate, -1);
  EXPECT_EQ(load->planState, 3);
  EXPECT_EQ(load->planDepth, 1);
  EXPECT_EQ(load->segmentRegister, -1);
  EXPECT_EQ(load->waveRegister, -1);
  EXPECT_FALSE(load->waveform);
}

// channelMask sets one bit per channel from bit 0. A single channel with secondChannel moves to
// bit 1, giving 2. Marker bits, only on the second generation, use a two-bit field per channel:
// usage 1 gives 01 and usage 2 or 3 gives 11. Example: {1, 2} gives 1 | (3 << 2) = 13; four
// channels {0, 1, 0, 2} give (1 << 2) | (3 << 6) = 0xc4.
TEST(AsmCommandsNodes, PlayChannelMaskAndMarkerBits) {
  const struct {
    const char* name;
    uint16_t channels;
    std::vector<uint8_t> markerUsage;
    bool secondChannel;
    int32_t mask;
    int32_t markerBits;  // on the second generation
  } cases[] = {
      {"two channels", 2, {1, 2}, false, 3, 13},
      {"second channel", 1, {1}, true, 2, 4},
      {"first channel", 1, {3}, false, 1, 3},
      {"no markers", 2, {0, 0}, false, 3, 0},
      {"second marker only", 1, {2}, false, 1, 3},
      // Two channels already use the second place: nothing moves.
      {"two channels in the second slot", 2, {0, 1}, true, 3, 4},
      {"four channels", 4, {0, 1, 0, 2}, false, 15, 0xc4},
  };
  for (const DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const auto& one : cases) {
      SCOPED_TRACE(std::string(one.name) + " on " + deviceTypeToString(type));
      Bench bench(type);
      const auto waveform = makeWaveform(one.channels, one.markerUsage, one.secondChannel);
      // Every case passes the same settings, so only the mask and marker bits vary from case to
      // case; the rest checks the arguments land in their fields and the waveform is marked used.
      const std::shared_ptr<Node> node = bench.commands.playNode(waveform, true, 2, 0x3fff, true, 4, 256, 1).node;
      EXPECT_EQ(node->channelMask, one.mask);
      EXPECT_EQ(node->markerBits, type == DeviceType::TORVA ? one.markerBits : 0);
      EXPECT_EQ(node->waveform, waveform);
      EXPECT_TRUE(waveform->used);
      EXPECT_FALSE(node->empty);
      EXPECT_TRUE(node->now);
      EXPECT_EQ(node->rate, 2);
      EXPECT_EQ(node->playMask, 0x3fff);
      EXPECT_TRUE(node->aux);
      EXPECT_EQ(node->valueRegister, 4);
      EXPECT_EQ(node->length, 256);
      EXPECT_EQ(node->digTrigger, 1);
      EXPECT_EQ(node->precompFlags, 0);
    }
  }
}

// 40 channels are more bits than the mask holds, yet the result is -1 with every bit set rather
// than a shifted overflow. A marker usage list shorter than the channel count yields 0 marker
// bits.
TEST(AsmCommandsNodes, ManyChannelsDoNotOverflow) {
  Bench bench(DeviceType::TORVA);
  const auto waveform = makeWaveform(40, std::vector<uint8_t>(40, 0), false);
  EXPECT_EQ(bench.commands.playNode(waveform, false, 0, 0, false, 0, 0, 0).node->channelMask, -1);
  // Marker usage shorter than the channel count reads as no markers.
  const auto shortUsage = makeWaveform(2, {}, false);
  EXPECT_EQ(bench.commands.playNode(shortUsage, false, 0, 0, false, 0, 0, 0).node->markerBits, 0);
}

// Without a waveform a play node has no channels or markers and is flagged empty, while its length
// and digital trigger are still stored.
TEST(AsmCommandsNodes, PlayWithoutWaveform) {
  Bench bench(DeviceType::TORVA);
  const std::shared_ptr<Node> node = bench.commands.playNode(nullptr, true, 1, 0x3fff, false, 0, 64, 2).node;
  EXPECT_EQ(node->channelMask, 0);
  EXPECT_EQ(node->markerBits, 0);
  EXPECT_TRUE(node->empty);
  EXPECT_FALSE(node->waveform);
  EXPECT_EQ(node->length, 64);
  EXPECT_EQ(node->digTrigger, 2);
}

// A table node derives its mask and marker bits just as a play node does. With a single channel on
// the second place this gives mask 2 and, on TORVA only, marker bits 4.
TEST(AsmCommandsNodes, TableNode) {
  for (const DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    SCOPED_TRACE(deviceTypeToString(type));
    Bench bench(type);
    const auto waveform = makeWaveform(1, {1}, true);
    const std::shared_ptr<Node> node = bench.commands.tableNode(6, waveform, true, 3, 0x55, false, 0, 128).node;
    EXPECT_EQ(node->tableIndex, 6);
    EXPECT_EQ(node->channelMask, 2);
    EXPECT_EQ(node->markerBits, type == DeviceType::TORVA ? 4 : 0);
    EXPECT_EQ(node->waveform, waveform);
    EXPECT_TRUE(waveform->used);
    EXPECT_FALSE(node->empty);
    EXPECT_TRUE(node->now);
    EXPECT_EQ(node->rate, 3);
    EXPECT_EQ(node->playMask, 0x55);
    EXPECT_EQ(node->valueRegister, 0);
    EXPECT_EQ(node->length, 128);
    EXPECT_EQ(node->digTrigger, 0);
  }
  // Unlike playNode, tableNode refuses a null waveform with std::invalid_argument, and it does so
  // before taking an id from the counter of 5.
  Bench bench;
  bench.commands.context().setNextEntryId(5);
  EXPECT_THROW(bench.commands.tableNode(0, nullptr, false, 0, 0, false, 0, 0), std::invalid_argument);
  EXPECT_EQ(bench.commands.context().peekEntryId(), 5);
}

// Plays, tables and plain loads set used on their waveform; lock and unlock nodes only hold a
// reference to it and leave used as it was.
TEST(AsmCommandsNodes, OnlyPlaysAndLoadsMarkTheirWaveformUsed) {
  Bench bench;
  AsmCommands& c = bench.commands;
  const struct {
    const char* name;
    std::function<void(const std::shared_ptr<Waveform>&)> build;
    bool used;
  } cases[] = {
      {"lock", [&](const std::shared_ptr<Waveform>& w) { EXPECT_EQ(c.lockNode(w).node->waveform, w); }, false},
      {"unlock", [&](const std::shared_ptr<Waveform>& w) { EXPECT_EQ(c.unlockNode(w).node->waveform, w); }, false},
      {"plain load",
       [&](const std::shared_ptr<Waveform>& w) {
         const std::shared_ptr<Node> node = c.plainLoadNode(w, 3, 96).node;
         EXPECT_EQ(node->waveform, w);
         EXPECT_EQ(node->valueRegister, 3);
         EXPECT_EQ(node->length, 96);
       },
       true},
      {"play", [&](const std::shared_ptr<Waveform>& w) { c.playNode(w, false, 0, 0, false, 0, 0, 0); }, true},
      {"table", [&](const std::shared_ptr<Waveform>& w) { c.tableNode(0, w, false, 0, 0, false, 0, 0); }, true},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const auto waveform = makeWaveform(1, {0}, false);
    one.build(waveform);
    EXPECT_EQ(waveform->used, one.used);
  }
  // A plain load also accepts a null waveform and still keeps its length.
  const std::shared_ptr<Node> empty = c.plainLoadNode(nullptr, 0, 32).node;
  EXPECT_FALSE(empty->waveform);
  EXPECT_EQ(empty->length, 32);
}

}  // namespace asm_commands_test
}  // namespace quelmar
