// The constant splitter's one-pass form against its step-by-step form, which searches the
// list from its start again after every constant: on compiler-shaped lists whose registers
// all lie below the new ones, both must leave the same list and count the same constants.
#include "OptimizerDetail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "OptimizerTestMachine.h"
#include "OptimizerTestPrograms.h"
#include "CompileContext.h"
#include "Resources.h"

namespace quelmar {
namespace optimizer_split_test {

using optimizer_detail::NewRegisters;

/// Draws the context's register numbering past every register entries name, as a
/// compilation leaves it.
void numberAbove(const std::vector<AsmEntry>& entries, CompileContext& context) {
  int32_t highest = 0;
  for (const AsmEntry& entry : entries) {
    const Assembler& in = entry.instruction;
    highest = std::max({highest, in.reg1, in.reg2, in.reg3});
  }
  for (int32_t r = 1; r <= highest; ++r) context.newRegister();
}

/// The listing with each entry's source line, which the copies take from their reader.
std::string listing(const std::vector<AsmEntry>& entries) {
  std::string text = optimizer_test::renderText(entries);
  for (const AsmEntry& entry : entries) text += std::to_string(entry.line) + " ";
  return text;
}

/// The zero-half fold's leftovers as counting leaves them: a deleted zero in front of
/// "addiu R, R0, high". Every other such pair of the list is folded.
void foldSomeZeroHalves(std::vector<AsmEntry>& entries) {
  bool fold = false;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    Assembler& low = entries[i].instruction;
    Assembler& high = entries[i + 1].instruction;
    if (low.opcode != optimizer_detail::kAddi || low.reg1 != 0 || low.immediates != std::vector<int32_t>{0}) continue;
    if (high.opcode != optimizer_detail::kAddiu || high.reg1 != low.reg2 || high.reg2 != low.reg2) continue;
    fold = !fold;
    if (!fold) continue;
    optimizer_detail::deleteEntry(entries[i]);
    high.reg1 = 0;
  }
}

TEST(OptimizerSplit, OnePassLeavesWhatSteppingLeaves) {
  int withCopies = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    optimizer_test::ProgramGenerator generator(seed);
    std::vector<AsmEntry> program = generator.generate();
    if (seed % 2 == 0) foldSomeZeroHalves(program);

    std::vector<AsmEntry> stepped = program;
    CompileContext steppedContext;
    numberAbove(program, steppedContext);
    NewRegisters steppedRegisters(steppedContext);
    const int32_t steppedCount = optimizer_detail::splitStepwise(stepped, steppedRegisters);

    std::vector<AsmEntry> onePass = program;
    CompileContext onePassContext;
    numberAbove(program, onePassContext);
    NewRegisters onePassRegisters(onePassContext);
    int32_t onePassCount = -1;
    ASSERT_TRUE(optimizer_detail::splitInOnePass(onePass, onePassRegisters, onePassCount));
    EXPECT_EQ(onePassCount, steppedCount);
    ASSERT_EQ(listing(onePass), listing(stepped)) << "--- before\n" << optimizer_test::renderText(program);
    withCopies += stepped.size() > program.size();
  }
  // The comparison means something only when copies were made.
  EXPECT_GT(withCopies, 0);
}

TEST(OptimizerSplit, OnePassLeavesTheListAloneWhenNewRegistersMeetItsOwn) {
  std::vector<AsmEntry> program = {optimizer_test::parseEntry("addi R1, R0, 5")};
  for (int k = 0; k < 12; ++k) program.push_back(optimizer_test::parseEntry("nop"));
  program.push_back(optimizer_test::parseEntry("st R1, 3"));
  program.push_back(optimizer_test::parseEntry("st R2, 4"));
  // Numbering from the start: the first new register is R1, which the list uses.
  CompileContext context;
  std::vector<AsmEntry> entries = program;
  NewRegisters registers(context);
  int32_t split = 0;
  EXPECT_FALSE(optimizer_detail::splitInOnePass(entries, registers, split));
  EXPECT_EQ(listing(entries), listing(program));
  // The register drawn is handed out first, then the numbering goes on.
  EXPECT_EQ(registers.take(), 1);
  EXPECT_EQ(registers.take(), 2);
}

}  // namespace optimizer_split_test
}  // namespace quelmar
