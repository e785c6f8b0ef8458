/*
 * Checks how assembler records turn into text: one record at a time through toString, and as the
 * machine-code listing that printMachineCode writes after assemble on a VRZ device.
 * assembleAndList runs one assembly and captures stdout twice, once for what assemble prints and
 * once for the listing, then reads the stored error text. The listing and error tests both rely on
 * that order: assemble first, then print, then read errors.
 */
#include "Assembler.h"

#include "AWGAssembler.h"
#include "AssemblerTestRecords.h"
#include "Constants.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace assemblerTextTest {

using assembler_test_records::labelRec;
using assembler_test_records::rec;

TEST(AssemblerText, RecordText) {
  struct Case {
    const char* name;
    Assembler record;
    std::string text;
  };
  // An instruction is a tab, the mnemonic, a space and its operands joined by ", ". A comment is
  // padded with spaces up to column 25, so a 24-character text gets one space. Text of 25
  // characters or more gets the comment directly, and the text is never shortened. A label record
  // prints as its name and a colon, and its comment is dropped.
  const Case kCases[] = {
      {"label", labelRec("loop3"), "loop3:"},
      {"label ignores its comment", labelRec("loop3", "top"), "loop3:"},
      {"trailing comma after the value removed", rec(0x40000000, 0, 1, -1, {5}), "\taddi R1, R0, 5"},
      {"ends with the label", rec(0xF3000000, 2, -1, -1, {}, "end7"), "\tbrz R2, end7"},
      {"no operands: end", rec(0x00000000), "\tend"},
      {"no operands: sync", rec(0xFF000000), "\tsync"},
      {"no operands: wwvf", rec(0xF1000000), "\twwvf"},
      {"registers only", rec(0x60000001, 4, -1, 3), "\tsubr R3, R4"},
      {"negative value", rec(0xF6000000, 0, -1, -1, {-5}), "\tst R0, -5"},
      {"order reg2, reg3, reg1, values, label", rec(0x40000000, 1, 2, 3, {4, -6}, "L"), "\taddi R2, R3, R1, 4, -6, L"},
      {"register 0 is written", rec(0xFC000000, 0, -1, -1, {0}), "\twvfet R0, 0"},
      {"opcode outside the set has no mnemonic", rec(0x12345678, 1), "\t R1"},
      {"placeholder", rec(kOpcodePlaceholder, -1, -1, -1, {}, "ewrong"), "\t ewrong"},
      // "\tnop" is 4 characters: the comment starts after 25.
      {"comment on a short text", rec(0x00000001, -1, -1, -1, {}, {}, "wait"),
       "\tnop" + std::string(21, ' ') + "// wait"},
      {"comment after 24 characters", rec(0xFE000000, -1, -1, -1, {}, std::string(19, 'a'), "c"),
       "\tjmp " + std::string(19, 'a') + " // c"},
      {"comment after 25 characters follows directly", rec(0xFE000000, -1, -1, -1, {}, std::string(20, 'a'), "c"),
       "\tjmp " + std::string(20, 'a') + "// c"},
      {"a long text is not cut", rec(0xFE000000, -1, -1, -1, {}, std::string(40, 'b'), "c"),
       "\tjmp " + std::string(40, 'b') + "// c"},
  };
  for (const Case& c : kCases) {
    // The case name is traced so a failing row can be told apart from the others in the one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.toString(), c.text);
  }
}

/// The listing and the report of one assembly on a VRZ device.
struct Listed {
  std::string listing;
  std::string errors;
  std::string printed;  ///< what assemble wrote
};

// Compiler exceptions from assemble are caught and dropped, so a failed assembly can still be
// listed and its error text read. The device constants live in this frame for as long as the
// assembler that is given their address.
Listed assembleAndList(const std::vector<Assembler>& records, uint32_t firstAddress) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  AWGAssembler assembler(&constants);
  Listed listed;
  // Capturing starts before assemble because the error report is printed as well as stored, and
  // the error test compares both.
  testing::internal::CaptureStdout();
  try {
    assembler.assemble(records);
  } catch (const QMAWGCompilerException&) {
  }
  listed.printed = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  assembler.printMachineCode(firstAddress);
  listed.listing = testing::internal::GetCapturedStdout();
  listed.errors = assembler.getErrorText();
  return listed;
}

TEST(AssemblerText, MachineCodeListing) {
  const std::vector<Assembler> program = {
      labelRec("loop"), labelRec("again"),  // two names for one address: the first is listed
      rec(0x40000000, 0, 1, -1, {5}, {}, "count"), rec(0xF4000000, 1, -1, -1, {}, "loop"), labelRec("out")};
  // Starting at 0xFFFFFFFE makes the addresses wrap at 32 bits: the third word, an "end" the
  // listing adds because the program does not end with one, lands at 00000000. A label is listed
  // on its own line before the address it names.
  const Listed listed = assembleAndList(program, 0xFFFFFFFE);
  EXPECT_EQ(listed.listing,
            "loop\n"
            "fffffffe: 41000005 \taddi R1, R0, 5          // count\n"
            "ffffffff: f4100000 \tbrnz R1, loop\n"
            "out\n"
            "00000000: 00000000 \tend\n");
  EXPECT_EQ(listed.errors, "");
  EXPECT_EQ(listed.printed, "");

  // A program that ends in "end" lists no extra line; an empty one lists nothing.
  EXPECT_EQ(assembleAndList({rec(0xFF000000), rec(0)}, 16).listing,
            "00000010: ff000000 \tsync\n00000011: 00000000 \tend\n");
  EXPECT_EQ(assembleAndList({}, 0).listing, "");
  EXPECT_EQ(assembleAndList({labelRec("alone")}, 0).listing, "");
}

TEST(AssemblerText, ErrorReport) {
  // Eleven nops take the first eleven records, so the bad register is record 12, at address 0x0b
  // in the listing.
  std::vector<Assembler> program(11, rec(0x00000001));
  program.push_back(rec(0xF9000000, 16));                    // line 12
  program.push_back(labelRec("twice"));                      // line 13
  program.push_back(labelRec("twice"));                      // line 14
  const Listed listed = assembleAndList(program, 0);
  // Labels are collected before anything is encoded, so the duplicate comes first. Its
  // text has its own newline: an empty line follows it.
  const std::string report =
      "Assembler Error (line: 14): label twice defined more than once\n\n"
      "Assembler Error (line: 12): register does not exist\n";
  EXPECT_EQ(listed.errors, report);
  // The printed report is the stored text plus one more newline.
  EXPECT_EQ(listed.printed, report + "\n");
  // A failed assembly still lists its words, without an "end".
  const std::string lastLine = "0000000b: f9000000 \tcwvfr R16\n";
  // Guards the substr below against a listing shorter than the expected last line.
  ASSERT_GE(listed.listing.size(), lastLine.size());
  EXPECT_EQ(listed.listing.substr(listed.listing.size() - lastLine.size()), lastLine);
}

}  // namespace assemblerTextTest
}  // namespace quelmar
