// Programs must compute the same after optimisation: random compiler-shaped programs run
// on the test machine before and after each pass and after all of them.
#include "Optimizer.h"

#include "Constants.h"
#include "OptimizeException.h"
#include "OptimizerTestMachine.h"
#include "OptimizerTestPrograms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace optimizer_soundness_test {

using optimizer_test::MachineLimits;
using optimizer_test::Outcome;
using optimizer_test::ProgramGenerator;
using optimizer_test::renderText;
using optimizer_test::runProgram;

constexpr uint32_t kPrograms = 400;

// Passed for both message callbacks of Optimizer so that no output is printed.
void ignoreMessage(const std::string&, int) {}

/// Every register a live entry names lies below the device's count.
std::string registerBeyond(const std::vector<AsmEntry>& entries, int32_t count) {
  // Returns a description of the first live entry that names a register at or above count, or an
  // empty string when every register fits.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Assembler& in = entries[i].instruction;
    // Deleted entries and labels are skipped, since they are not run.
    if (in.opcode == kOpcodeNone || in.opcode == kOpcodeLabel) continue;
    for (int32_t r : {in.reg1, in.reg2, in.reg3})
      if (r >= count) return "entry " + std::to_string(i) + " names R" + std::to_string(r);
  }
  return {};
}

struct Pipeline {
  // mask selects the optimizer passes; preOptimize says whether preOptimize runs before optimize.
  const char* name;
  uint64_t mask;
  bool preOptimize;
};

// 0xFF turns on every pass bit; the last two rows differ only in preOptimize.
const Pipeline kPipelines[] = {
    {"unreachable code", Optimizer::kUnreachableCode, true},
    {"branch to next label", Optimizer::kBranchToNextLabel, false},
    {"labels", Optimizer::kLabels, false},
    {"zero-half fold", Optimizer::kZeroHalfFold, false},
    {"registers", Optimizer::kRegisters, false},
    {"registers with dead definitions", Optimizer::kRegisters | Optimizer::kZeroHalfFold, false},
    {"everything without preOptimize", 0xFF, false},
    {"everything", 0xFF, true},
};

TEST(OptimizerSoundness, RandomProgramsComputeTheSameAfterEveryPass) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  // The limit of 16 used below must match the device's count.
  ASSERT_EQ(constants.registerCount, 16);
  for (uint32_t seed = 1; seed <= kPrograms; ++seed) {
    ProgramGenerator generator(seed);
    const std::vector<AsmEntry> program = generator.generate();
    const auto input = generator.input();
    // The unoptimised run, without machine limits, is the reference; it must not fault, or the
    // generator is at fault.
    const Outcome before = runProgram(program, input);
    ASSERT_EQ(before.fault, "") << "seed " << seed << ": the generator wrote a faulty program\n" << renderText(program);
    for (const Pipeline& pipeline : kPipelines) {
      SCOPED_TRACE(std::string(pipeline.name) + ", seed " + std::to_string(seed));
      // A fresh optimizer for each pipeline, so that no state carries over from one pass set to
      // the next.
      Optimizer optimizer(&constants, pipeline.mask, ignoreMessage, ignoreMessage);
      std::vector<AsmEntry> result = pipeline.preOptimize ? optimizer.preOptimize(program) : program;
      try {
        result = optimizer.optimize(result);
      } catch (const OptimizeException& e) {
        // A thrown OptimizeException counts as a failure, and the remaining pipelines still run.
        ADD_FAILURE() << e.what() << " at line " << e.line() << "\n" << renderText(program);
        continue;
      }
      MachineLimits limits;
      // Only pipelines that allocate registers must fit in 16; the machine is also limited so that
      // a register beyond the count faults.
      if (pipeline.mask & Optimizer::kRegisters) {
        limits.registerCount = 16;
        const std::string beyond = registerBeyond(result, 16);
        EXPECT_EQ(beyond, "") << renderText(program) << "--- after\n" << renderText(result);
      }
      const Outcome after = runProgram(result, input, limits);
      EXPECT_TRUE(after == before) << "fault after: " << after.fault << "\n"
                                   << renderText(program) << "--- after\n"
                                   << renderText(result);
      // Stops at the first mismatch so that one fault does not flood the log with listings.
      if (!(after == before)) return;
    }
  }
}

// With fewer registers the first packing often fails and constants are split before the
// second; whatever then fits must compute the same.
TEST(OptimizerSoundness, ProgramsSplitForFewerRegistersComputeTheSame) {
  int split = 0;
  // Both counts are below the device's 16, so the first packing often fails.
  for (int64_t registers : {6, 8}) {
    DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
    // Only this copy of the constants is changed.
    constants.registerCount = registers;
    for (uint32_t seed = 1; seed <= kPrograms; ++seed) {
      SCOPED_TRACE(std::to_string(registers) + " registers, seed " + std::to_string(seed));
      ProgramGenerator generator(seed);
      const std::vector<AsmEntry> program = generator.generate();
      const auto input = generator.input();
      Optimizer optimizer(&constants, 0xFF, ignoreMessage, ignoreMessage);
      std::vector<AsmEntry> result;
      try {
        result = optimizer.optimize(optimizer.preOptimize(program));
      } catch (const OptimizeException&) {
        continue;  // too many values alive at once even after splitting
      }
      // A longer result means copies of constants were inserted, so the split-and-retry path ran.
      if (result.size() > program.size()) ++split;
      MachineLimits limits;
      limits.registerCount = static_cast<int32_t>(registers);
      // The reference runs without limits; the optimised run must fit the reduced register count.
      const Outcome before = runProgram(program, input);
      const Outcome after = runProgram(result, input, limits);
      EXPECT_TRUE(after == before) << "fault after: " << after.fault << "\n"
                                   << renderText(program) << "--- after\n"
                                   << renderText(result);
      if (!(after == before)) return;
    }
  }
  // The retry must have been taken for this test to mean anything.
  EXPECT_GT(split, 0);
}

}  // namespace optimizer_soundness_test
}  // namespace quelmar
