/*
 * Checks the machine-word assembler against words written out by hand: the per-opcode tables of
 * mnemonic, format, cycles and register use, the word each instruction record becomes, how operand
 * errors are gathered with their record line and thrown once, how labels resolve to addresses,
 * when a closing end word is added, and that each assembly starts empty. Records are built with
 * rec and labelRec. assembleOn runs one assembly with standard output captured and returns the
 * words, the error report and whether it threw. It also checks that the printed text is exactly
 * that report.
 */
#include "AWGAssembler.h"

#include "Assembler.h"
#include "AssemblerTestRecords.h"
#include "Constants.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace awgAssemblerTest {

// Opcode words spelled out here rather than taken from the library's table, so that a
// wrong row there shows up as a wrong word.
constexpr uint32_t kEnd = 0x00000000, kNop = 0x00000001, kPrf = 0x10000000, kWvf = 0x20000000,
                   kWvfi = 0x30000000, kAddi = 0x40000000, kAddiu = 0x50000000, kAddr = 0x60000000,
                   kSubr = 0x60000001, kAndr = 0x60000002, kOrr = 0x60000003, kXnorr = 0x60000004,
                   kSsl = 0x60000005, kSsr = 0x60000006, kAndi = 0x70000000, kAndiu = 0x80000000,
                   kOri = 0x90000000, kOriu = 0xA0000000, kXnori = 0xB0000000, kXnoriu = 0xC0000000,
                   kLd = 0xD0000000, kWtrig = 0xE0000000, kWprf = 0xF0000000, kWwvf = 0xF1000000,
                   kCwvf = 0xF2000000, kBrz = 0xF3000000, kBrnz = 0xF4000000, kBrgz = 0xF5000000,
                   kSt = 0xF6000000, kTrap = 0xF7000000, kIrpt = 0xF8000000, kCwvfr = 0xF9000000,
                   kWvfe = 0xFA000000, kWvfei = 0xFB000000, kWvfet = 0xFC000000, kWtrigi = 0xFD000000,
                   kJmp = 0xFE000000, kSync = 0xFF000000;

using assembler_test_records::labelRec;
using assembler_test_records::rec;

// What one assembly left behind. The words are read even when assemble threw, so a test can see
// what faulty records still became.
struct Outcome {
  std::vector<uint32_t> words;
  std::string errors;  ///< the error report; empty when the assembly succeeded
  bool threw = false;
};

/// Assembles on a device class and keeps what the assembler wrote to standard output
/// out of the test log (the failure report is checked where it matters).
Outcome assembleOn(DeviceType type, const std::vector<Assembler>& records) {
  // The constants are a local that the assembler points at; both live until the function returns,
  // so the pointer stays valid for the whole assembly.
  const DeviceConstants constants = getDeviceConstants(type);
  AWGAssembler assembler(&constants);
  Outcome outcome;
  // On failure the assembler prints its error report to standard output. Capturing it keeps it out
  // of the log and lets the check below compare it with getErrorText.
  testing::internal::CaptureStdout();
  try {
    assembler.assemble(records);
  } catch (const QMAWGCompilerException& e) {
    outcome.threw = true;
    // The exception carries only this fixed text; the per-line details are in getErrorText.
    EXPECT_STREQ(e.what(), "Syntax error while assembling machine code");
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  outcome.words = assembler.getMachineCode();
  outcome.errors = assembler.getErrorText();
  // A throw and a non-empty report go together: an error never passes silently, and there is never
  // a throw without a report.
  EXPECT_EQ(outcome.threw, !outcome.errors.empty());
  // Printed output is the report plus one line feed on failure, and nothing at all on success.
  EXPECT_EQ(printed, outcome.threw ? outcome.errors + "\n" : std::string());
  return outcome;
}

// The VRZ class is the default here; the encoding test below runs on both classes.
Outcome assemble(const std::vector<Assembler>& records) { return assembleOn(DeviceType::VRZ, records); }

// One report entry. Entries are concatenated, so each ends in its own line feed. For example,
// errorAt(3, "x") gives "Assembler Error (line: 3): x\n".
std::string errorAt(int line, const std::string& message) {
  return "Assembler Error (line: " + std::to_string(line) + "): " + message + "\n";
}

TEST(AWGAssembler, InstructionSetTables) {
  struct Row {
    const char* mnemonic;
    uint32_t opcode;
    int format, cycles, registerUse;
  };
  const Row kRows[] = {
      {"end", kEnd, 0, 0, 0},         {"nop", kNop, 3, 1, 0},        {"prf", kPrf, 3, 1, 1},
      {"wvf", kWvf, 3, 1, 1},         {"wvfi", kWvfi, 3, 1, 1},      {"addi", kAddi, 3, 1, 3},
      {"addiu", kAddiu, 3, 1, 3},     {"addr", kAddr, 3, 1, 7},      {"subr", kSubr, 3, 1, 7},
      {"andr", kAndr, 3, 1, 7},       {"orr", kOrr, 3, 1, 7},        {"xnorr", kXnorr, 3, 1, 7},
      {"ssl", kSsl, 3, 1, 3},         {"ssr", kSsr, 3, 1, 3},        {"andi", kAndi, 3, 1, 3},
      {"andiu", kAndiu, 3, 1, 3},     {"ori", kOri, 3, 1, 3},        {"oriu", kOriu, 3, 1, 3},
      {"xnori", kXnori, 3, 1, 3},     {"xnoriu", kXnoriu, 3, 1, 3},  {"ld", kLd, 1, 1, 2},
      {"wtrig", kWtrig, 3, 1, 1},     {"wprf", kWprf, 4, 1, 0},      {"wwvf", kWwvf, 4, 1, 0},
      {"cwvf", kCwvf, 4, 1, 0},       {"brz", kBrz, 4, 3, 1},        {"brnz", kBrnz, 4, 3, 1},
      {"brgz", kBrgz, 4, 3, 1},       {"st", kSt, 4, 1, 1},          {"trap", kTrap, 4, 1, 0},
      {"irpt", kIrpt, 4, 1, 0},       {"cwvfr", kCwvfr, 4, 1, 1},    {"wvfe", kWvfe, 4, 1, 1},
      {"wvfei", kWvfei, 4, 1, 1},     {"wvfet", kWvfet, 4, 1, 1},    {"wtrigi", kWtrigi, 4, 1, 0},
      {"jmp", kJmp, 4, 1, 0},         {"sync", kSync, 4, 1, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.mnemonic);
    // The table functions take int. Opcodes with the top bit set, such as 0xF3000000, become
    // negative ints, and the tables must still find them.
    const int op = static_cast<int>(row.opcode);
    EXPECT_EQ(AWGAssembler::opcodeToMnemonic(op), row.mnemonic);
    EXPECT_EQ(AWGAssembler::opcodeFormat(op), row.format);
    EXPECT_EQ(AWGAssembler::opcodeCycles(op), row.cycles);
    EXPECT_EQ(AWGAssembler::opcodeRegisterUse(op), row.registerUse);
  }
  // The pseudo codes and words between the rows belong to no instruction.
  for (const uint32_t word : {kOpcodeLabel, kOpcodePlaceholder, kOpcodeNone, 0x60000007u, 0x10000001u, 0xF0000001u}) {
    SCOPED_TRACE(word);
    const int op = static_cast<int>(word);
    // An unknown word gives an empty mnemonic and zeros, not an exception.
    EXPECT_EQ(AWGAssembler::opcodeToMnemonic(op), "");
    EXPECT_EQ(AWGAssembler::opcodeFormat(op), 0);
    EXPECT_EQ(AWGAssembler::opcodeCycles(op), 0);
    EXPECT_EQ(AWGAssembler::opcodeRegisterUse(op), 0);
  }
}

// Each record goes through a full assembly on its own, and only its first word is checked; the end
// word added after it is ignored.
TEST(AWGAssembler, WordOfEveryMnemonicInTheFormsTheCompilerEmits) {
  struct Case {
    const char* text;
    Assembler record;
    uint32_t word;
  };
  // Operand order is reg2, reg3, reg1: the field placements are the builders'.
  const Case kCases[] = {
      {"end", rec(kEnd), 0x00000000},
      {"nop", rec(kNop), 0x40000000},
      {"nop with operands", rec(kNop, 3, 2, 1, {5}), 0x40000000},
      {"prf R2, R3, 5", rec(kPrf, 3, -1, 2, {5}), 0x12300005},
      {"wvf R1, R0, 0x123", rec(kWvf, 0, -1, 1, {0x123}), 0x21000123},
      {"wvfi R4, R5, 7", rec(kWvfi, 5, -1, 4, {7}), 0x34500007},
      {"addi R1, R0, 5", rec(kAddi, 0, 1, -1, {5}), 0x41000005},
      {"addiu R2, R2, 0xABCDE", rec(kAddiu, 2, 2, -1, {0xABCDE}), 0x522ABCDE},
      {"addr R3, R4", rec(kAddr, 4, -1, 3), 0x63400000},
      {"subr R3, R4", rec(kSubr, 4, -1, 3), 0x63400001},
      {"andr R3, R4", rec(kAndr, 4, -1, 3), 0x63400002},
      {"orr R3, R4", rec(kOrr, 4, -1, 3), 0x63400003},
      {"xnorr R3, R4", rec(kXnorr, 4, -1, 3), 0x63400004},
      {"ssl R5, R5", rec(kSsl, 5, -1, 5), 0x65500005},
      {"ssr R5, R0", rec(kSsr, 0, -1, 5), 0x65000006},
      {"andi R1, R2, 0xFF", rec(kAndi, 2, 1, -1, {0xFF}), 0x712000FF},
      {"andiu R1, R2, 1", rec(kAndiu, 2, 1, -1, {1}), 0x81200001},
      {"ori R7, R8, 16", rec(kOri, 8, 7, -1, {16}), 0x97800010},
      {"oriu R7, R8, 16", rec(kOriu, 8, 7, -1, {16}), 0xA7800010},
      {"xnori R15, R14, 0xFFFFF", rec(kXnori, 14, 15, -1, {0xFFFFF}), 0xBFEFFFFF},
      {"xnoriu R15, R14, -1", rec(kXnoriu, 14, 15, -1, {-1}), 0xCFEFFFFF},
      {"ld R3, 34", rec(kLd, -1, 3, -1, {34}), 0xD3000022},
      {"wtrig R1, R2", rec(kWtrig, 2, -1, 1), 0xE1200000},
      {"wprf", rec(kWprf), 0xF0000000},
      {"wwvf", rec(kWwvf), 0xF1000000},
      {"cwvf 0xABCDEF (24 bits)", rec(kCwvf, -1, -1, -1, {0xABCDEF}), 0xF2ABCDEF},
      {"st R4, 64", rec(kSt, 4, -1, -1, {64}), 0xF6400040},
      {"st R4 (no address)", rec(kSt, 4), 0xF6400000},
      {"trap", rec(kTrap), 0xF7000000},
      {"irpt", rec(kIrpt), 0xF8000000},
      {"cwvfr R9", rec(kCwvfr, 9), 0xF9900000},
      {"wvfe R3, 0x40", rec(kWvfe, 3, -1, -1, {0x40}), 0xFA300040},
      {"wvfei R3, 0x40", rec(kWvfei, 3, -1, -1, {0x40}), 0xFB300040},
      {"wvfet R0, 0", rec(kWvfet, 0, -1, -1, {0}), 0xFC000000},
      {"wtrigi 31 (5 bits)", rec(kWtrigi, -1, -1, -1, {31}), 0xFD00001F},
      {"wtrigi -1", rec(kWtrigi, -1, -1, -1, {-1}), 0xFD00001F},
      {"jmp 0x12345", rec(kJmp, -1, -1, -1, {0x12345}), 0xFE012345},
      {"brz R2, 7", rec(kBrz, 2, -1, -1, {7}), 0xF3200007},
      {"brnz R15, 0xFFFFF", rec(kBrnz, 15, -1, -1, {0xFFFFF}), 0xF4FFFFFF},
      {"brgz R1, -1", rec(kBrgz, 1, -1, -1, {-1}), 0xF51FFFFF},
      {"sync", rec(kSync), 0xFF000000},
      {"addi R1, R0, -1 fills the 20-bit field", rec(kAddi, 0, 1, -1, {-1}), 0x410FFFFF},
      {"addi R1, R0, 1048575 is the largest", rec(kAddi, 0, 1, -1, {1048575}), 0x410FFFFF},
      {"addi R1, R0, -2^31 is cut to the field", rec(kAddi, 0, 1, -1, {INT32_MIN}), 0x41000000},
      {"ssl with a value ORs it over the operation", rec(kSsl, 5, -1, 5, {2}), 0x65500007},
      {"st R1, 1023 is the last user register", rec(kSt, 1, -1, -1, {1023}), 0xF61003FF},
      {"addi with four operands drops the rest", rec(kAddi, 1, 2, 3, {5}), 0x42300000},
  };
  // The field layout must be the same on both device classes, so every case runs on each.
  for (const DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      const Outcome outcome = assembleOn(type, {c.record});
      ASSERT_EQ(outcome.errors, "");
      ASSERT_FALSE(outcome.words.empty());
      // Worked example: prf R2, R3, 5 is rec(kPrf, 3, -1, 2, {5}). The opcode goes in bits 28-31,
      // the third record operand (2) in bits 24-27, the first (3) in bits 20-23 and the value in
      // bits 0-19, giving 0x12300005. Values are masked to their field, so -1 becomes 0xFFFFF and
      // INT32_MIN becomes 0.
      EXPECT_EQ(outcome.words[0], c.word) << std::hex << outcome.words[0];
    }
  }
}

// A faulty record is reported with its record line but still assembled as far as it can be. The
// assembly keeps going, so later errors are reported too.
TEST(AWGAssembler, OperandErrorsAreCollectedWithTheirLineAndThrownOnce) {
  struct Case {
    const char* name;
    Assembler record;
    std::string message;
    uint32_t word;  ///< what the faulty instruction still assembles to
  };
  const Case kCases[] = {
      {"2^20 in a 20-bit field", rec(kAddi, 0, 1, -1, {1048576}), "value 1048576 out of range for 20 digits",
       0x41000000},
      {"2^24 for cwvf", rec(kCwvf, -1, -1, -1, {1 << 24}), "value 16777216 out of range for 24 digits", kCwvf},
      {"32 for wtrigi", rec(kWtrigi, -1, -1, -1, {32}), "value 32 out of range for 5 digits", kWtrigi},
      {"register 16 of 16", rec(kAddi, 16, 1, -1, {5}), "register does not exist", 0x41000005},
      {"register -2", rec(kCwvfr, -2), "register does not exist", kCwvfr},
      {"st to 1024", rec(kSt, 4, -1, -1, {1024}), "user register does not exist, just 1024 registers available",
       0xF6400000},
      {"st to -1 (0xFFFFF)", rec(kSt, 4, -1, -1, {-1}),
       "user register does not exist, just 1024 registers available", 0xF6400000},
      {"addr with three operands", rec(kAddr, 4, -1, 3, {8}),
       "addr, subr, andr, orr and xnorr expect exactly 2 arguments", 0x63400008},
      {"addr with one operand", rec(kAddr, 4),
       "instruction addr (opcode 3) expects at least 2 argument(s), 1 argument(s) given", 0},
      {"ld with one operand", rec(kLd, -1, 3), "instruction ld (opcode 1) expects 2 arguments", 0},
      {"end with an operand", rec(kEnd, 1), "instruction end (opcode 0) expects 0 arguments", 0},
      {"brz without operands", rec(kBrz),
       "instruction brz (opcode 4) expects at least 1 argument(s), 0 argument(s) given", 0},
      {"brz with one operand", rec(kBrz, -1, -1, -1, {}, "L"), "instruction brz (opcode 4) expects 2 arguments", 0},
      {"wvfe with three operands", rec(kWvfe, 1, 2, -1, {3}), "instruction wvfe (opcode 4) expects 2 arguments", 0},
      {"a register as the value", rec(kAddi, 1, 2, 3), "wrong argument type, expected value", 0x42300000},
      {"a value as the register", rec(kCwvfr, -1, -1, -1, {3}), "wrong argument type, expected register", kCwvfr},
      {"an unknown label", rec(kJmp, -1, -1, -1, {}, "nowhere"), "label 'nowhere' not found", kJmp},
      {"a word outside the instruction set", rec(0x60000007), "0x60000007 is not a valid opcode", 0},
      {"a placeholder", rec(kOpcodePlaceholder, -1, -1, -1, {}, "eoops"), "0x00000003 is not a valid opcode", 0},
      {"an entry that emits nothing", rec(kOpcodeNone), "0xffffffff is not a valid opcode", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Line 3: the label record counts.
    const Outcome outcome = assemble({rec(kNop), labelRec("here"), c.record, rec(kSync)});
    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.errors, errorAt(3, c.message));
    // The words stay readable and no "end" is appended after a failure.
    EXPECT_EQ(outcome.words, (std::vector<uint32_t>{0x40000000, c.word, kSync})) << std::hex << outcome.words[1];
  }

  // Every error is kept, in order, each with its own line.
  const Outcome many = assemble({rec(kAddi, 16, 1, -1, {1048576}), rec(kNop), rec(kSt, 0, -1, -1, {1024}),
                                 labelRec("x"), rec(kBrz, 1, -1, -1, {}, "y")});
  EXPECT_EQ(many.errors, errorAt(1, "register does not exist") +
                             errorAt(1, "value 1048576 out of range for 20 digits") +
                             errorAt(3, "user register does not exist, just 1024 registers available") +
                             errorAt(5, "label 'y' not found"));
}

// Labels are resolved in both directions, so a label defined after its branch must be found.
TEST(AWGAssembler, LabelsNameTheAddressOfTheNextInstruction) {
  // A forward branch, a branch back, two labels at one address and one at the end.
  const Outcome outcome = assemble({labelRec("top"), labelRec("again"), rec(kBrz, 1, -1, -1, {}, "done"),
                                    rec(kNop), rec(kBrnz, 2, -1, -1, {}, "again"), rec(kJmp, -1, -1, -1, {}, "top"),
                                    labelRec("done")});
  EXPECT_EQ(outcome.errors, "");
  // Worked addresses: brz is at 0, nop at 1, brnz at 2 and jmp at 3. done names address 4, the
  // added end word, so brz becomes 0xF3100004. again and top both name 0, which is why brnz and
  // jmp carry address 0.
  EXPECT_EQ(outcome.words, (std::vector<uint32_t>{0xF3100004, 0x40000000, 0xF4200000, 0xFE000000, 0}));
}

// A second definition of a label is an error but does not replace the first.
TEST(AWGAssembler, DuplicateLabelIsOneErrorAndBranchesReachTheFirst) {
  const Outcome outcome =
      assemble({labelRec("a"), rec(kNop), labelRec("a"), rec(kNop), rec(kJmp, -1, -1, -1, {}, "a")});
  EXPECT_TRUE(outcome.threw);
  // The text carries its own newline; the line is that of the second definition.
  EXPECT_EQ(outcome.errors, errorAt(3, "label a defined more than once\n"));
  // jmp targets address 0, the first a. Because the assembly failed, no end word follows.
  EXPECT_EQ(outcome.words, (std::vector<uint32_t>{0x40000000, 0x40000000, 0xFE000000}));
}

// The check looks at the last instruction, not at the last record or the last word's value. Labels
// after end do not count, and a program with no instruction gets no words at all.
TEST(AWGAssembler, EndWordIsAppendedUnlessTheProgramEndsWithOne) {
  struct Case {
    const char* name;
    std::vector<Assembler> records;
    std::vector<uint32_t> words;
  };
  const Case kCases[] = {
      {"empty", {}, {}},
      {"only a label", {labelRec("x")}, {}},
      {"end", {rec(kEnd)}, {0}},
      {"nop", {rec(kNop)}, {0x40000000, 0}},
      {"nop, end", {rec(kNop), rec(kEnd)}, {0x40000000, 0}},
      {"end, nop", {rec(kEnd), rec(kNop)}, {0, 0x40000000, 0}},
      {"nop, end, label", {rec(kNop), rec(kEnd), labelRec("x")}, {0x40000000, 0}},
      // Not "end", but its word is 0 as well.
      {"wvfet R0, 0 is not 0", {rec(kWvfet, 0, -1, -1, {0})}, {0xFC000000, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = assemble(c.records);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.words, c.words);
  }
}

// Every label is branched to from the opposite end of the program, so resolving all of them must
// not take time that grows with the square of the label count.
TEST(AWGAssembler, ProgramsWithManyLabelsAssembleAndList) {
  // Regression: lookups that walk the whole label table for every label made a program of
  // this size take minutes.
  constexpr int kCount = 100000;
  std::vector<Assembler> records;
  for (int i = 0; i < kCount; ++i) {
    records.push_back(labelRec("l" + std::to_string(i)));
    // Label li names address i; the jump stored at address i targets l(kCount-1-i).
    records.push_back(rec(kJmp, -1, -1, -1, {}, "l" + std::to_string(kCount - 1 - i)));
  }
  const DeviceConstants constants = getDeviceConstants(DeviceType::TORVA);
  AWGAssembler assembler(&constants);
  assembler.assemble(records);
  const std::vector<uint32_t>& words = assembler.getMachineCode();
  // One word per jump, plus the added end.
  ASSERT_EQ(words.size(), kCount + 1u);
  // The first jump targets the last label, at address kCount-1 = 99999.
  EXPECT_EQ(words[0], kJmp | (kCount - 1));
  EXPECT_EQ(words[kCount - 1], kJmp);

  testing::internal::CaptureStdout();
  assembler.printMachineCode(0);
  const std::string listing = testing::internal::GetCapturedStdout();
  // The listing prints each label on its own line and each word on its own line: 100000 labels,
  // 100000 jumps and the end word make 200001 line feeds.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2 * kCount + 1);
}

// Two assemblers share one constants object. A failed run must not leave errors, labels or listing
// entries in either one.
TEST(AWGAssembler, EachAssemblyStartsAfresh) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::TORVA);
  AWGAssembler first(&constants);
  AWGAssembler second(&constants);
  testing::internal::CaptureStdout();
  // 1 << 20 is one past the largest 20-bit value, so this assembly throws.
  EXPECT_THROW(first.assemble({labelRec("x"), rec(kAddi, 0, 1, -1, {1 << 20})}), QMAWGCompilerException);
  // Another assembler shares neither labels nor errors with the first.
  second.assemble({labelRec("x"), rec(kJmp, -1, -1, -1, {}, "x")});
  // The same assembler forgets the failed assembly: its errors, labels and listing.
  first.assemble({labelRec("x"), rec(kNop)});
  // The failed run printed its report; that output is discarded here.
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(second.getErrorText(), "");
  EXPECT_EQ(second.getMachineCode(), (std::vector<uint32_t>{0xFE000000, 0}));
  EXPECT_EQ(first.getErrorText(), "");
  EXPECT_EQ(first.getMachineCode(), (std::vector<uint32_t>{0x40000000, 0}));
  testing::internal::CaptureStdout();
  first.printMachineCode(0);
  // The listing holds only the second run: its label x and its two words, with no trace of the
  // failed run's label.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\n00000000: 40000000 \tnop\n00000001: 00000000 \tend\n");
}

}  // namespace awgAssemblerTest
}  // namespace quelmar
