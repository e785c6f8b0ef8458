#include "Assembler.h"

#include "CompileContext.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

TEST(Assembler, EntriesTakeConsecutiveIdsOfTheirContextAndRestartWithIt) {
  CompileContext context;
  const AsmEntry first(context.newEntryId());
  const AsmEntry second(context.newEntryId());
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(second.id, 1);
  EXPECT_EQ(context.peekEntryId(), 2);

  // Copies keep their id: only made entries take one.
  const AsmEntry copy = second;
  EXPECT_EQ(copy.id, 1);
  EXPECT_EQ(context.peekEntryId(), 2);

  // Another compilation's context numbers on its own.
  CompileContext other;
  EXPECT_EQ(AsmEntry(other.newEntryId()).id, 0);
  EXPECT_EQ(context.peekEntryId(), 2);

  context.restart();
  EXPECT_EQ(AsmEntry(context.newEntryId()).id, 0);
  // An entry made without a context has no id.
  EXPECT_EQ(AsmEntry().id, -1);
}

TEST(Assembler, DefaultEntryEmitsNothing) {
  const AsmEntry entry;
  EXPECT_EQ(entry.instruction.opcode, 0xffffffffu);
  EXPECT_EQ(entry.instruction.reg1, -1);
  EXPECT_EQ(entry.instruction.reg2, -1);
  EXPECT_EQ(entry.instruction.reg3, -1);
  EXPECT_TRUE(entry.instruction.immediates.empty());
  EXPECT_TRUE(entry.instruction.label.empty());
  EXPECT_TRUE(entry.instruction.comment.empty());
  EXPECT_EQ(entry.line, 0);
  EXPECT_FALSE(entry.node);
  EXPECT_FALSE(entry.keep);
  EXPECT_EQ(entry.elementId, -1);
}

TEST(Assembler, CopiesShareTheNodeAndOwnTheirInstruction) {
  // Node is not defined here; an aliasing pointer stands in for one, which is all that
  // sharing needs.
  auto owner = std::make_shared<int>(0);
  AsmEntry entry;
  entry.node = std::shared_ptr<Node>(owner, static_cast<Node*>(nullptr));
  entry.instruction.immediates = {7};
  entry.instruction.label = "loop";

  AsmEntry copy = entry;
  EXPECT_EQ(owner.use_count(), 3);
  EXPECT_FALSE(copy.node.owner_before(entry.node) || entry.node.owner_before(copy.node));

  copy.instruction.immediates.push_back(8);
  copy.instruction.label = "end";
  EXPECT_EQ(entry.instruction.immediates.size(), 1u);
  EXPECT_EQ(entry.instruction.label, "loop");
}

// A record holds one immediate in itself and more on the heap: copies and moves keep
// every count whole and independent, and the text lists them all in order.
TEST(Assembler, ImmediatesOfAnyCountCopyMoveAndListWhole) {
  const std::vector<std::vector<int32_t>> counts = {{}, {5}, {5, -6}, {5, -6, 7}};
  for (const std::vector<int32_t>& values : counts) {
    SCOPED_TRACE(values.size());
    Assembler record;
    record.opcode = 0x1;
    for (const int32_t v : values) record.immediates.push_back(v);
    EXPECT_EQ(record.immediates, values);
    EXPECT_EQ(std::vector<int32_t>(record.immediates.begin(), record.immediates.end()), values);

    Assembler copy = record;
    copy.immediates.push_back(99);
    EXPECT_EQ(record.immediates, values);
    EXPECT_EQ(copy.immediates.size(), values.size() + 1);
    EXPECT_EQ(copy.immediates[values.size()], 99);

    Assembler assigned;
    assigned.immediates = {1, 2, 3, 4};
    assigned = record;
    EXPECT_EQ(assigned.immediates, values);
    Assembler moved = std::move(assigned);
    EXPECT_EQ(moved.immediates, values);
    EXPECT_EQ(moved.toString(), record.toString());

    std::string listed;
    for (const int32_t v : values) listed += " " + std::to_string(v) + ",";
    if (!listed.empty()) listed.pop_back();
    EXPECT_NE(record.toString().find(listed), std::string::npos) << record.toString();
    record.immediates.clear();
    EXPECT_TRUE(record.immediates.empty());
  }
}

}  // namespace quelmar
