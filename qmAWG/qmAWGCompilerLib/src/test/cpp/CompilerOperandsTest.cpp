#include "CompilerOperands.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace compilerOperandsTest {

/// count records numbered from first on; each carries its number as id and in its label.
std::vector<AsmEntry> numbered(int32_t first, int32_t count) {
  std::vector<AsmEntry> records;
  for (int32_t id = first; id < first + count; ++id) {
    AsmEntry entry(id);
    entry.instruction.opcode = kOpcodeLabel;
    entry.instruction.label = "a label long enough for the heap " + std::to_string(id);
    records.push_back(entry);
  }
  return records;
}

void expectNumbered(const std::vector<AsmEntry>& records, int32_t count) {
  ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
  for (int32_t id = 0; id < count; ++id) {
    EXPECT_EQ(records[static_cast<std::size_t>(id)].id, id);
    EXPECT_EQ(records[static_cast<std::size_t>(id)].instruction.label,
              "a label long enough for the heap " + std::to_string(id));
  }
}

TEST(CompilerOperands, TakenRecordsFollowInOrderWhateverTheRoomAndTheExpectedSize) {
  struct Case {
    const char* what;
    int32_t held;          // records in `to` before
    std::size_t room;      // capacity of `to` before (at least held)
    int32_t taken;         // records in `from`
    std::size_t fromRoom;  // capacity of `from` (at least taken)
    std::size_t expected;
    std::size_t leastCapacity;  // what `to` holds room for afterwards
  };
  const Case cases[] = {
      {"nothing held: the taken list itself", 0, 0, 5, 5, 100, 5},
      {"room enough: no growth", 3, 10, 4, 4, 1000, 10},
      {"growth without an estimate: four times the total", 3, 3, 4, 4, 0, 28},
      {"an estimate below the usual step", 3, 3, 4, 4, 20, 28},
      {"an estimate above the usual step: grown to it at once", 3, 3, 4, 4, 500, 500},
      {"a long list behind a short one, with room in the long one", 2, 2, 50, 60, 1000, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AsmEntry> to = numbered(0, c.held);
    to.reserve(c.room);
    std::vector<AsmEntry> from;
    from.reserve(c.fromRoom);
    for (AsmEntry& entry : numbered(c.held, c.taken)) from.push_back(entry);
    compiler_operands::takeRecords(to, from, c.expected);
    expectNumbered(to, c.held + c.taken);
    EXPECT_GE(to.capacity(), c.leastCapacity);
    EXPECT_TRUE(from.empty());
  }
}

}  // namespace compilerOperandsTest
}  // namespace quelmar
