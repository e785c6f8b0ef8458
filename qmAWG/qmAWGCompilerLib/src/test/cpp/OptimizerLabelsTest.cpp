// The optimizer's label tables: names numbered in the order first met, whatever their
// number, and the labels of each name found in list order.
#include "OptimizerDetail.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {
namespace optimizer_labels_test {

using optimizer_detail::LabelNumbers;
using optimizer_detail::LabelPositions;

// Only the opcode and label are set; every other field keeps its default, which is all the label
// tables look at.
AsmEntry entry(uint32_t opcode, const std::string& label) {
  AsmEntry made;
  made.instruction.opcode = opcode;
  made.instruction.label = label;
  return made;
}

// Copies the iterator pair from of(name) into a vector so whole position lists can be compared
// with EXPECT_EQ; an unknown name gives an empty range and so an empty vector.
std::vector<std::size_t> positions(const LabelPositions& labels, const std::string& name) {
  const auto found = labels.of(name);
  return std::vector<std::size_t>(found.first, found.second);
}

TEST(OptimizerLabels, NumbersInOrderOfFirstAdditionPastManyGrowths) {
  // Far more names than the table starts with: every growth must keep each number.
  std::vector<std::string> names;
  // The suffixes do not follow i, so the numbers must come from the order of addition and not from
  // the text; add can return i only if every name is new.
  for (int i = 0; i < 20000; ++i) names.push_back("label_" + std::to_string(i * 7919 % 20011));
  LabelNumbers numbers;
  // ASSERT stops at the first wrong number, since each later number would be off as well.
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(numbers.add(names[i]), static_cast<int>(i));
  EXPECT_EQ(numbers.size(), names.size());
  // Every 97th name is added again and looked up; neither may change its number or, as checked
  // below, the size.
  for (std::size_t i = 0; i < names.size(); i += 97) {
    EXPECT_EQ(numbers.add(names[i]), static_cast<int>(i)) << "a name added again keeps its number";
    EXPECT_EQ(numbers.find(names[i]), static_cast<int>(i));
  }
  EXPECT_EQ(numbers.size(), names.size());
  // i * 7919 % 20011 is always below 20011, so suffix 20012 never occurs.
  const std::string missing = "label_20012";
  EXPECT_EQ(numbers.find(missing), -1);
  EXPECT_EQ(numbers.find(""), -1);
  const std::string empty;
  // The empty name is not in the table yet, so it takes the next number, names.size().
  EXPECT_EQ(numbers.add(empty), static_cast<int>(names.size())) << "the empty name is a name";
}

TEST(OptimizerLabels, NamesAreKeptByTheTableNotBorrowedFromTheCaller) {
  LabelNumbers numbers;
  {
    // The long name is too long for a short-string buffer; reassigning and clearing it checks that
    // the table keeps its own copy.
    std::string name = "loop_long_name_past_the_short_buffer";
    EXPECT_EQ(numbers.add(name), 0);
    name = "short";
    EXPECT_EQ(numbers.add(name), 1);
    name.clear();
  }
  EXPECT_EQ(numbers.find("loop_long_name_past_the_short_buffer"), 0);
  EXPECT_EQ(numbers.find("short"), 1);
  EXPECT_EQ(numbers.name(0), "loop_long_name_past_the_short_buffer");
  EXPECT_EQ(numbers.name(1), "short");
  EXPECT_EQ(numbers.find("shor"), -1) << "a prefix is another name";
}

TEST(OptimizerLabels, PositionsOfEachNameInListOrder) {
  const std::vector<AsmEntry> entries = {
      entry(kOpcodeLabel, "a"),           entry(optimizer_detail::kAddi, "a"),  // not a label
      entry(kOpcodeLabel, "b"),           entry(kOpcodeLabel, "a"),
      entry(kOpcodeNone, "b"),            // deleted: not a label
      entry(kOpcodeLabel, "loop_long_name_past_the_short_buffer"), entry(kOpcodeLabel, "a"),
  };
  // Entries 1 and 4 carry labels but are not kOpcodeLabel, so they are not counted: "a" stands at
  // 0, 3 and 6 and "b" only at 2.
  const LabelPositions labels(entries);
  EXPECT_EQ(positions(labels, "a"), (std::vector<std::size_t>{0, 3, 6}));
  EXPECT_EQ(positions(labels, "b"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(positions(labels, "loop_long_name_past_the_short_buffer"), (std::vector<std::size_t>{5}));
  EXPECT_TRUE(positions(labels, "c").empty());
  EXPECT_TRUE(positions(LabelPositions(std::vector<AsmEntry>{}), "a").empty());
}

}  // namespace optimizer_labels_test
}  // namespace quelmar
