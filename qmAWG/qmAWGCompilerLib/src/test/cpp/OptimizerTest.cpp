// The optimizer's passes as before/after listings, the register allocation and its
// retry, placeholders, cancellation and the exception.
#include "Optimizer.h"

#include "AWGAssembler.h"
#include "AWGCompilerConfig.h"
#include "CompileCancelCallback.h"
#include "Constants.h"
#include "Node.h"
#include "OptimizeException.h"
#include "OptimizerTestMachine.h"
#include "CompileContext.h"
#include "Resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace optimizer_unit_test {

using optimizer_test::parseProgram;
using optimizer_test::render;
using optimizer_test::renderText;
using optimizer_test::runProgram;

using Lines = std::vector<std::string>;

void ignoreMessage(const std::string&, int) {}

const DeviceConstants& device() {
  static const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  return constants;
}

/// The listing after preOptimize (when pre) or optimize with the mask.
Lines optimized(uint64_t mask, const Lines& before, bool pre = false) {
  Optimizer optimizer(&device(), mask, ignoreMessage, ignoreMessage);
  const std::vector<AsmEntry> program = parseProgram(before);
  return render(pre ? optimizer.preOptimize(program) : optimizer.optimize(program));
}

struct PassCase {
  const char* name;
  uint64_t mask;
  bool pre;  ///< run preOptimize instead of optimize
  Lines before;
  Lines after;
};

void checkCases(const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(optimized(c.mask, c.before, c.pre), c.after);
  }
}

TEST(Optimizer, RemovesBranchesToTheNextLabel) {
  checkCases({
      {"jmp to the label right behind it", 0x01, false, {"jmp L", "L:", "end"}, {"-", "L:", "end"}},
      {"a deleted entry and another label in between",
       0x01,
       false,
       {"jmp L", "-", "M:", "L:", "end"},
       {"-", "-", "M:", "L:", "end"}},
      {"a conditional branch as well", 0x01, false, {"brnz R1, L", "L:", "end"}, {"-", "L:", "end"}},
      {"an instruction in between keeps it",
       0x01,
       false,
       {"jmp L", "st R1, 0", "L:", "end"},
       {"jmp L", "st R1, 0", "L:", "end"}},
      {"a placeholder in between keeps it",
       0x01,
       false,
       {"jmp L", "placeholder ihello", "L:", "end"},
       {"jmp L", "-", "L:", "end"}},
      {"keep protects it", 0x01, false, {"brz R1, L keep", "L:", "end"}, {"brz R1, L", "L:", "end"}},
      {"another pass leaves it", 0x02, false, {"jmp L", "L:", "end"}, {"jmp L", "L:", "end"}},
  });
}

TEST(Optimizer, RemovesUnnamedLabelsAndMergesAdjacentOnes) {
  checkCases({
      {"adjacent labels collapse into the first",
       0x02,
       false,
       {"brz R1, A", "brnz R2, B", "jmp B", "A:", "B:", "end"},
       {"brz R1, A", "brnz R2, A", "jmp A", "A:", "-", "end"}},
      {"a run of three",
       0x02,
       false,
       {"brz R1, C", "brz R1, B", "A:", "B:", "C:", "jmp A"},
       {"brz R1, A", "brz R1, A", "A:", "-", "-", "jmp A"}},
      {"a label no branch names disappears, alone or not",
       0x02,
       false,
       {"L:", "st R1, 0", "M:", "N:", "jmp N"},
       {"-", "st R1, 0", "-", "N:", "jmp N"}},
      {"a deleted entry between labels ends the run",
       0x02,
       false,
       {"brz R1, A", "brz R1, B", "A:", "-", "B:", "end"},
       {"brz R1, A", "brz R1, B", "A:", "-", "B:", "end"}},
      {"a name merged away heads a later run and takes only that run's branches",
       0x02,
       false,
       {"brz R1, B", "brz R1, C", "A:", "B:", "jmp A", "B:", "C:", "end"},
       {"brz R1, A", "brz R1, B", "A:", "-", "jmp A", "B:", "-", "end"}},
      {"branches merged into a name move on with it when that name is merged",
       0x02,
       false,
       {"brz R1, C", "jmp A", "B:", "C:", "jmp B", "A:", "B:", "end"},
       {"brz R1, A", "jmp A", "B:", "-", "jmp A", "A:", "-", "end"}},
  });
}

TEST(Optimizer, FoldsTheZeroLowHalfOfAConstant) {
  checkCases({
      {"the splitter's pair", 0x08, false, {"addi R5, R0, 0", "addiu R5, R5, 3"}, {"-", "addiu R5, R0, 3"}},
      {"an addi as second half", 0x08, false, {"addi R5, R0, 0", "addi R5, R5, 3"}, {"-", "addi R5, R0, 3"}},
      {"keep on the addi", 0x08, false, {"addi R5, R0, 0 keep", "addiu R5, R5, 3"}, {"addi R5, R0, 0", "addiu R5, R5, 3"}},
      {"a low half that is not zero",
       0x08,
       false,
       {"addi R5, R0, 1", "addiu R5, R5, 3"},
       {"addi R5, R0, 1", "addiu R5, R5, 3"}},
      {"a second half reading another register",
       0x08,
       false,
       {"addi R5, R0, 0", "addiu R5, R6, 3"},
       {"addi R5, R0, 0", "addiu R5, R6, 3"}},
      // Regression: R5 still holds the zero that "st R5" reads; deleting it would have
      // left it undefined. The next entry may still read R0.
      {"a second half writing another register, R5 read again",
       0x08,
       false,
       {"addi R5, R0, 0", "addi R6, R5, 7", "st R5, 1", "st R6, 2"},
       {"addi R5, R0, 0", "addi R6, R0, 7", "st R5, 1", "st R6, 2"}},
      {"a second half writing another register, R5 read nowhere else",
       0x08,
       false,
       {"addi R5, R0, 0", "addi R6, R5, 7", "st R6, 2"},
       {"-", "addi R6, R0, 7", "st R6, 2"}},
  });
}

TEST(Optimizer, RemovesUnreachableCode) {
  checkCases({
      {"up to the next label an earlier branch names",
       0x04,
       true,
       {"brnz R1, L", "jmp M", "st R1, 0", "X:", "st R1, 1", "L:", "st R1, 2", "M:", "end"},
       {"brnz R1, L", "jmp M", "-", "X:", "-", "L:", "st R1, 2", "M:", "end"}},
      {"brz R0 is unconditional",
       0x04,
       true,
       {"brz R0, M", "st R1, 0", "M:", "end"},
       {"brz R0, M", "-", "M:", "end"}},
      {"a label named only by a later unreachable branch",
       0x04,
       true,
       {"jmp E", "st R1, 0", "L:", "st R1, 1", "brnz R1, L", "E:", "end"},
       {"jmp E", "-", "L:", "-", "-", "E:", "end"}},
      // Regression: the loop body behind the forward jump is reached from its own
      // backward branch, which is reachable; only a branch in front of the label used to
      // count.
      {"a loop entered at its test",
       0x04,
       true,
       {"addi R1, R0, 2", "jmp M", "L:", "st R1, 5", "addi R1, R1, -1", "M:", "brnz R1, L", "end"},
       {"addi R1, R0, 2", "jmp M", "L:", "st R1, 5", "addi R1, R1, -1", "M:", "brnz R1, L", "end"}},
      {"code behind end is not touched", 0x04, true, {"end", "st R1, 0"}, {"end", "st R1, 0"}},
      {"without the pass bit", 0xFB, true, {"jmp E", "st R1, 0", "E:"}, {"jmp E", "st R1, 0", "E:"}},
      {"optimize does not run it", 0x04, false, {"jmp E", "st R1, 0", "E:"}, {"jmp E", "st R1, 0", "E:"}},
  });
}

TEST(Optimizer, RemovesDefinitionsNobodyReadsAndFoldsCopies) {
  checkCases({
      {"a first definition never read", 0x18, false, {"ld R1, 3", "ld R2, 4", "st R2, 0", "end"},
       {"-", "ld R1, 4", "st R1, 0", "end"}},
      {"one a branch tests stays", 0x18, false, {"ld R1, 3", "brz R1, L", "L:", "end"},
       {"ld R1, 3", "brz R1, L", "L:", "end"}},
      {"only with the fold bit", 0x10, false, {"ld R1, 3", "ld R2, 4", "st R2, 0", "end"},
       {"ld R1, 3", "ld R1, 4", "st R1, 0", "end"}},
      {"later definitions stay", 0x18, false, {"ld R1, 3", "st R1, 0", "ld R1, 4", "st R1, 1", "ld R1, 5"},
       {"ld R1, 3", "st R1, 0", "ld R1, 4", "st R1, 1", "ld R1, 5"}},
      {"the first definition as the last entry", 0x18, false, {"ld R1, 3", "st R1, 0", "ld R2, 5"},
       {"ld R1, 3", "st R1, 0", "-"}},
      {"a copy folds into the instruction before it", 0x18, false,
       {"ld R1, 3", "addi R2, R1, 0", "st R2, 0", "end"}, {"ld R2, 3", "-", "st R2, 0", "end"}},
      // Regression: R1 is read again behind its copy; folding would leave it undefined.
      {"no fold when the value is read again", 0x18, false,
       {"ld R1, 3", "addi R2, R1, 0", "st R2, 0", "st R1, 1", "end"},
       {"ld R1, 3", "addi R2, R1, 0", "st R2, 0", "st R1, 1", "end"}},
      // Regression: the definition at the test is read by the loop body in front of
      // it; the forward scan alone called it dead.
      {"a value read around a loop's backward branch", 0x18, false,
       {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "brnz R1, B", "end"},
       {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "brnz R1, B", "end"}},
  });
}

TEST(Optimizer, PacksRegistersFirstFit) {
  checkCases({
      {"after another's last use", 0x10, false, {"ld R1, 0", "st R1, 0", "ld R2, 1", "st R2, 1"},
       {"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1"}},
      {"before another's first use", 0x10, false, {"ld R2, 0", "st R2, 0", "ld R1, 1", "st R1, 1"},
       {"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1"}},
      {"into a gap", 0x10, false, {"ld R1, 0", "st R1, 0", "ld R3, 1", "st R3, 1", "ld R2, 2", "st R2, 2"},
       {"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1", "ld R1, 2", "st R1, 2"}},
      {"overlapping ranges stay apart", 0x10, false, {"nop", "ld R3, 0", "ld R5, 1", "st R3, 0", "st R5, 1"},
       {"nop", "ld R1, 0", "ld R2, 1", "st R1, 0", "st R2, 1"}},
      // An unused register number counts as occupying the first entry, so a range
      // starting there keeps its number...
      {"a range starting at the first entry", 0x10, false, {"ld R2, 0", "st R2, 0"}, {"ld R2, 0", "st R2, 0"}},
      // ...unless the number has no machine register: then it takes the unused one
      // rather than fail (regression: "run out of free registers" with 15 free).
      {"a range at the first entry without a machine register", 0x10, false, {"ld R16, 0", "st R16, 0"},
       {"ld R1, 0", "st R1, 0"}},
      {"a value live into a loop keeps its register to the backward branch", 0x10, false,
       {"ld R1, 0", "addi R2, R0, 3", "L:", "st R1, 0", "ld R3, 1", "st R3, 1", "addi R2, R2, -1", "brnz R2, L",
        "ld R4, 2", "st R4, 2"},
       {"ld R1, 0", "addi R2, R0, 3", "L:", "st R1, 0", "ld R3, 1", "st R3, 1", "addi R2, R2, -1", "brnz R2, L",
        "ld R1, 2", "st R1, 2"}},
      {"without the loop the register is reused", 0x10, false,
       {"ld R1, 0", "st R1, 0", "ld R3, 1", "st R3, 1"}, {"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1"}},
      // Regression: the if's end label and the loop head were merged, so a branch inside
      // the range names the loop label; the backward branch must still count.
      {"a loop head merged with the end of an if", 0x12, false,
       {"ld R1, 0", "addi R2, R0, 2", "brz R1, E", "jmp E", "E:", "L:", "st R1, 0", "ld R3, 1", "st R3, 1",
        "addi R2, R2, -1", "brnz R2, L", "end"},
       {"ld R1, 0", "addi R2, R0, 2", "brz R1, E", "jmp E", "E:", "-", "st R1, 0", "ld R3, 1", "st R3, 1",
        "addi R2, R2, -1", "brnz R2, E", "end"}},
      // Regression: t is written at the test and read by the body in front of it; the
      // copy u lives only between t's write and the backward branch.
      {"a value carried around a loop entered at its test", 0x10, false,
       {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "addi R3, R1, 0",
        "brnz R3, B", "end"},
       {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "addi R3, R1, 0",
        "brnz R3, B", "end"}},
  });
}

/// The regression programs above must also compute the same as before.
TEST(Optimizer, RegressionProgramsComputeTheSame) {
  const std::vector<Lines> programs = {
      {"addi R5, R0, 0", "addi R6, R5, 7", "st R5, 1", "st R6, 2", "end"},
      {"addi R1, R0, 2", "jmp M", "L:", "st R1, 5", "addi R1, R1, -1", "M:", "brnz R1, L", "end"},
      {"ld R1, 3", "addi R2, R1, 0", "st R2, 0", "st R1, 1", "end"},
      {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "brnz R1, B", "end"},
      {"ld R1, 0", "addi R2, R0, 2", "brz R1, E", "jmp E", "E:", "L:", "st R1, 0", "ld R3, 1", "st R3, 1",
       "addi R2, R2, -1", "brnz R2, L", "end"},
      {"addi R1, R0, 2", "jmp T", "B:", "st R2, 0", "addi R1, R1, -1", "T:", "addi R2, R1, 5", "addi R3, R1, 0",
       "brnz R3, B", "end"},
  };
  const std::map<int32_t, uint32_t> input = {{0, 7}, {1, 11}, {3, 13}};
  for (const Lines& lines : programs) {
    const std::vector<AsmEntry> program = parseProgram(lines);
    SCOPED_TRACE(renderText(program));
    Optimizer optimizer(&device(), 0xFF, ignoreMessage, ignoreMessage);
    const std::vector<AsmEntry> result = optimizer.optimize(optimizer.preOptimize(program));
    const auto before = runProgram(program, input);
    ASSERT_EQ(before.fault, "");
    EXPECT_TRUE(runProgram(result, input) == before) << renderText(result);
  }
}

/// Registers 1 to 16 all alive at once: 16 values in ld/addi, then 11 entries that use
/// none of them, then a store of each.
std::vector<AsmEntry> sixteenAtOnce(bool constants) {
  Lines lines;
  for (int r = 1; r <= 16; ++r) {
    const std::string reg = "R" + std::to_string(r);
    lines.push_back((constants ? "addi " + reg + ", R0, " : "ld " + reg + ", ") + std::to_string(r) + " @" +
                    std::to_string(100 + r));
  }
  for (int k = 0; k < 11; ++k) lines.push_back("nop @200");
  for (int r = 1; r <= 16; ++r) lines.push_back("st R" + std::to_string(r) + ", " + std::to_string(r) + " @300");
  lines.push_back("end");
  return parseProgram(lines);
}

TEST(Optimizer, RunsOutOfRegistersWhenNothingCanBeSplit) {
  Optimizer optimizer(&device(), 0xFF, ignoreMessage, ignoreMessage);
  try {
    optimizer.optimize(sixteenAtOnce(false));
    FAIL() << "no exception";
  } catch (const OptimizeException& e) {
    EXPECT_STREQ(e.what(), "run out of free registers, please reduce complexity");
    // The line of the first entry that uses register 16.
    EXPECT_EQ(e.line(), 116);
  }
}

TEST(Optimizer, SplitsFarConstantsAndRetries) {
  const std::vector<AsmEntry> program = sixteenAtOnce(true);
  // The compilation has taken registers 1 to 16 and the records so far.
  auto context = std::make_shared<CompileContext>();
  for (int r = 1; r <= 16; ++r) ASSERT_EQ(context->newRegister(), r);
  context->setNextEntryId(500);
  const int32_t firstId = context->peekEntryId();
  Optimizer optimizer(&device(), 0x10, ignoreMessage, ignoreMessage, context);
  const std::vector<AsmEntry> result = optimizer.optimize(program);
  // Each store now reads a copy of its constant made right in front of it.
  ASSERT_EQ(result.size(), program.size() + 16);
  const std::size_t firstStore = 16 + 11;
  for (int r = 1; r <= 16; ++r) {
    const AsmEntry& copy = result[firstStore + 2 * static_cast<std::size_t>(r - 1)];
    const AsmEntry& store = result[firstStore + 2 * static_cast<std::size_t>(r - 1) + 1];
    SCOPED_TRACE(r);
    EXPECT_EQ(copy.instruction.opcode, 0x40000000u);
    EXPECT_EQ(copy.instruction.reg1, 0);
    EXPECT_EQ(copy.instruction.immediates, std::vector<int32_t>{r});
    EXPECT_EQ(copy.instruction.reg2, store.instruction.reg1);
    EXPECT_EQ(copy.line, 300);
    EXPECT_GE(copy.id, firstId);
    EXPECT_FALSE(copy.keep);
    EXPECT_EQ(copy.elementId, -1);
  }
  const std::map<int32_t, uint32_t> noInput;
  optimizer_test::MachineLimits limits;
  limits.registerCount = 16;
  EXPECT_TRUE(runProgram(result, noInput, limits) == runProgram(program, noInput)) << renderText(result);
}

TEST(Optimizer, SplitsTheSplittersPairsAndFoldedHalves) {
  // R1 is a two-part constant, R2 one whose zero low half was folded away; both are
  // read far from their definitions while 14 other registers are alive.
  Lines lines = {"addi R1, R0, 5", "addiu R1, R1, 7", "addi R2, R0, 0", "addiu R2, R2, 9"};
  for (int r = 3; r <= 16; ++r) lines.push_back("ld R" + std::to_string(r) + ", " + std::to_string(r));
  for (int k = 0; k < 11; ++k) lines.push_back("nop");
  for (int r = 1; r <= 16; ++r) lines.push_back("st R" + std::to_string(r) + ", " + std::to_string(r));
  const std::vector<AsmEntry> program = parseProgram(lines);
  Optimizer optimizer(&device(), 0xFF, ignoreMessage, ignoreMessage);
  const std::vector<AsmEntry> result = optimizer.optimize(program);
  const Lines text = render(result);
  const std::size_t store1 = 4 + 14 + 11;
  EXPECT_EQ(text[store1].substr(0, 5), "addi ");
  EXPECT_EQ(text[store1 + 1].substr(0, 6), "addiu ");
  // The folded pair is rematerialised as the deleted half and "addiu x, R0, 9".
  EXPECT_EQ(text[store1 + 3], "-");
  EXPECT_NE(text[store1 + 4].find(", R0, 9"), std::string::npos) << text[store1 + 4];
  const std::map<int32_t, uint32_t> input = {{3, 3}, {16, 16}};
  EXPECT_TRUE(runProgram(result, input) == runProgram(program, input)) << renderText(result);
}

TEST(Optimizer, ReportsAndDeletesPlaceholders) {
  std::vector<std::pair<std::string, int>> errors;
  std::vector<std::pair<std::string, int>> infos;
  Optimizer optimizer(
      &device(), 0, [&](const std::string& text, int line) { errors.emplace_back(text, line); },
      [&](const std::string& text, int line) { infos.emplace_back(text, line); });
  const Lines after = render(optimizer.optimize(
      parseProgram({"placeholder ebad thing @0", "placeholder isome news @7", "placeholder xnothing", "end"})));
  EXPECT_EQ(after, (Lines{"-", "-", "-", "end"}));
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{"bad thing", 0}}));
  EXPECT_EQ(infos, (std::vector<std::pair<std::string, int>>{{"some news", 7}}));
}

TEST(Optimizer, PlaceholdersInUnreachableCodeReportNothing) {
  int reported = 0;
  auto count = [&](const std::string&, int) { ++reported; };
  Optimizer optimizer(&device(), 0xFF, count, count);
  const std::vector<AsmEntry> program = parseProgram({"jmp E", "placeholder enever", "E:", "end"});
  optimizer.optimize(optimizer.preOptimize(program));
  EXPECT_EQ(reported, 0);
}

TEST(Optimizer, EmptyMessageFunctionThrowsBadFunctionCall) {
  Optimizer optimizer(&device(), 0, nullptr, ignoreMessage);
  EXPECT_THROW(optimizer.optimize(parseProgram({"placeholder eoops"})), std::bad_function_call);
  EXPECT_NO_THROW(optimizer.optimize(parseProgram({"placeholder ifine"})));
}

/// Answers true from the n-th question on (never when n is 0), or throws.
class CountingCancel : public CompileCancelCallback {
 public:
  explicit CountingCancel(int trueFrom, bool throws = false) : m_trueFrom(trueFrom), m_throws(throws) {}
  bool cancel() const override {
    ++asked;
    if (m_throws) throw std::runtime_error("interrupted");
    return m_trueFrom > 0 && asked >= m_trueFrom;
  }
  mutable int asked = 0;

 private:
  int m_trueFrom;
  bool m_throws;
};

TEST(Optimizer, CancelStopsCountingQuietly) {
  const Lines before = {"ld R1, 3", "ld R2, 4", "st R2, 0", "placeholder imessage", "end"};
  auto cancel = std::make_shared<CountingCancel>(1);
  Optimizer optimizer(&device(), 0xFF, ignoreMessage, ignoreMessage);
  optimizer.setCancelCallback(cancel);
  // Counting stops at its first question: nothing is removed or renamed, while the
  // placeholders are still handled.
  EXPECT_EQ(render(optimizer.optimize(parseProgram(before))), (Lines{"ld R1, 3", "ld R2, 4", "st R2, 0", "-", "end"}));
  EXPECT_EQ(cancel->asked, 1);
}

TEST(Optimizer, CancelAskedDuringCountingAndPacking) {
  const Lines before = {"ld R1, 0", "st R1, 0", "ld R2, 1", "st R2, 1"};
  auto cancel = std::make_shared<CountingCancel>(0);
  Optimizer optimizer(&device(), 0x10, ignoreMessage, ignoreMessage);
  optimizer.setCancelCallback(cancel);
  EXPECT_EQ(render(optimizer.optimize(parseProgram(before))), (Lines{"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1"}));
  // Once per entry while counting, once per register while packing.
  EXPECT_EQ(cancel->asked, 4 + 2);
}

TEST(Optimizer, CancelDuringPackingLeavesTheRest) {
  // Stopping at register 2 keeps what register 1 took over; stopping at register 1
  // changes nothing.
  const Lines before = {"ld R1, 0", "st R1, 0", "ld R3, 1", "st R3, 1"};
  auto cancel = std::make_shared<CountingCancel>(4 + 2);
  Optimizer optimizer(&device(), 0x10, ignoreMessage, ignoreMessage);
  optimizer.setCancelCallback(cancel);
  EXPECT_EQ(render(optimizer.optimize(parseProgram(before))), (Lines{"ld R1, 0", "st R1, 0", "ld R1, 1", "st R1, 1"}));
  auto early = std::make_shared<CountingCancel>(4 + 1);
  Optimizer stopped(&device(), 0x10, ignoreMessage, ignoreMessage);
  stopped.setCancelCallback(early);
  EXPECT_EQ(render(stopped.optimize(parseProgram(before))), before);
}

TEST(Optimizer, CancelExceptionPassesThroughAndExpiredCallbackIsNotAsked) {
  auto throwing = std::make_shared<CountingCancel>(0, true);
  Optimizer optimizer(&device(), 0x10, ignoreMessage, ignoreMessage);
  optimizer.setCancelCallback(throwing);
  EXPECT_THROW(optimizer.optimize(parseProgram({"ld R1, 0", "st R1, 0"})), std::runtime_error);

  Optimizer expired(&device(), 0x10, ignoreMessage, ignoreMessage);
  {
    auto gone = std::make_shared<CountingCancel>(1, true);
    expired.setCancelCallback(gone);
  }
  EXPECT_EQ(render(expired.optimize(parseProgram({"nop", "ld R2, 0", "st R2, 0"}))),
            (Lines{"nop", "ld R1, 0", "st R1, 0"}));
}

TEST(Optimizer, UnreachableCodeLeavesThePlayTree) {
  // root -> a -> b -> c, with a and b on pseudo-entries behind a jump.
  auto root = std::make_shared<Node>();
  auto a = std::make_shared<Node>();
  auto b = std::make_shared<Node>();
  auto c = std::make_shared<Node>();
  root->successor = a;
  a->predecessor = root;
  a->successor = b;
  b->predecessor = a;
  b->successor = c;
  c->predecessor = b;
  std::vector<AsmEntry> program = parseProgram({"jmp E", "-", "-", "E:", "-", "end"});
  program[1].node = a;
  program[2].node = b;
  program[4].node = c;
  Optimizer optimizer(&device(), 0x04, ignoreMessage, ignoreMessage);
  const std::vector<AsmEntry> result = optimizer.preOptimize(program);
  EXPECT_EQ(root->successor, c);
  EXPECT_EQ(c->predecessor.lock(), root);
  // The entries keep their pointers.
  EXPECT_EQ(result[1].node, a);
  EXPECT_EQ(result[2].node, b);
}

TEST(OptimizeException, MessageAndLine) {
  const OptimizeException empty("", 3);
  EXPECT_STREQ(empty.what(), "Optimize Exception");
  EXPECT_EQ(empty.line(), 3);
  const OptimizeException full("too many", -1);
  EXPECT_STREQ(full.what(), "too many");
  EXPECT_EQ(full.line(), -1);
  const std::exception& base = full;
  EXPECT_STREQ(base.what(), "too many");
}

TEST(OptimizerTestMachine, FieldsFollowTheAssemblersRegisterUse) {
  for (const optimizer_test::OpSpec& spec : optimizer_test::opSpecs()) {
    SCOPED_TRACE(spec.mnemonic);
    EXPECT_EQ(AWGAssembler::opcodeToMnemonic(static_cast<int>(spec.opcode)), spec.mnemonic);
    const int use = AWGAssembler::opcodeRegisterUse(static_cast<int>(spec.opcode));
    const bool classReadsReg1 = use == 1 || use == 3 || use == 7;
    const bool classReadsReg3 = use == 1 || use == 7;
    // What the machine reads must be a read of the class; what it writes, exactly the
    // class's writes.
    EXPECT_TRUE(!spec.readsReg1 || classReadsReg1);
    EXPECT_TRUE(!spec.readsReg3 || classReadsReg3);
    EXPECT_EQ(spec.writesReg2, use == 2 || use == 3);
    EXPECT_EQ(spec.writesReg3, use == 7);
  }
}

TEST(OptimizerTestMachine, RunsWhatItKnows) {
  // 3 + 2 + 1 summed in a counted loop, a constant pair, a load, the logic forms.
  const std::vector<AsmEntry> program = parseProgram({
      "addi R1, R0, 3", "addi R2, R0, 0", "L:", "addr R2, R1", "addi R1, R1, -1", "brgz R1, L", "st R2, 0",
      "addi R3, R0, 5", "addiu R3, R3, 2", "st R3, 1", "ld R4, 9", "andi R5, R4, 12", "ori R5, R5, 1",
      "xnori R6, R5, 0", "st R6, 2", "brz R0, E", "st R0, 3", "E:", "end", "st R0, 4"});
  const auto outcome = runProgram(program, {{9, 6}});
  EXPECT_EQ(outcome.fault, "");
  EXPECT_EQ(outcome.stores,
            (std::vector<std::pair<int32_t, uint32_t>>{{0, 6}, {1, 5 + (2u << 12)}, {2, ~5u}}));
  EXPECT_NE(runProgram(parseProgram({"st R1, 0"}), {}).fault, "");
}

}  // namespace optimizer_unit_test
}  // namespace quelmar
