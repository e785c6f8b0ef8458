/*
 * Tests how parseMattreePath splits a slash path into (name, index) levels and how mattree
 * creates, marks and finds fields. Indexing a tree with operator() creates the field and grows it
 * to the requested element, and the tests track the absent and empty states that result.
 * nodeAtPath takes a parsed path and walks it, creating levels as needed, so parsing comes first
 * and navigation second. Error texts come from QMException and are checked by fragment.
 */
#include "Mattree.h"

#include "TestSupport.h"

#include <memory>
#include <stdexcept>

namespace quelmar {
namespace {

using test::expectThrowWith;

// The tree asks its stored value whether it is empty; with hasData false, get_value on that field
// throws "Empty field".
struct FakeNode {
  bool hasData = true;
  bool empty() const { return !hasData; }
};
using Tree = mattree<std::shared_ptr<FakeNode>>;

// numeric makes an all-digit level the index of the following name instead of a level of its own,
// and dots replaces '.' with '_' in names.
struct PathCase {
  const char* name;
  const char* path;
  bool numeric;
  bool dots;
  MattreePath expected;
};

// With numeric on, a trailing number gets the name "value", only the last of consecutive numbers
// counts, and a level mixing digits and letters stays a name. Empty levels are always dropped, so
// "" and "/" give no levels.
const PathCase kPathCases[] = {
    {"levels as names", "/dev123/demods/0/sample", false, false, {{"dev123", 0}, {"demods", 0}, {"0", 0}, {"sample", 0}}},
    {"number indexes next name", "/dev123/demods/0/sample", true, false, {{"dev123", 0}, {"demods", 0}, {"sample", 0}}},
    {"index one", "/dev123/demods/1/sample", true, false, {{"dev123", 0}, {"demods", 0}, {"sample", 1}}},
    {"trailing number becomes value", "/a/2", true, false, {{"a", 0}, {"value", 2}}},
    {"later of two numbers wins", "/a/1/2/b", true, false, {{"a", 0}, {"b", 2}}},
    {"only a number", "/5", true, false, {{"value", 5}}},
    {"mixed level stays a name", "/a/1b", true, false, {{"a", 0}, {"1b", 0}}},
    {"dots to underscores", "/x.y/z", false, true, {{"x_y", 0}, {"z", 0}}},
    {"dots kept", "/x.y/z", false, false, {{"x.y", 0}, {"z", 0}}},
    {"empty levels dropped", "//a///b/", false, false, {{"a", 0}, {"b", 0}}},
    {"empty path", "", true, true, {}},
    {"root only", "/", true, true, {}},
    {"non-ASCII byte is no digit", "/a/\xd9\xa3", true, false, {{"a", 0}, {"\xd9\xa3", 0}}},
    {"largest index", "/18446744073709551615/x", true, false, {{"x", 18446744073709551615ull}}},
};

TEST(Mattree, ParsePath) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseMattreePath(c.path, c.numeric, c.dots), c.expected);
  }
}

// The text is one past the largest 64-bit unsigned value, so converting it to an index throws
// std::out_of_range.
TEST(Mattree, ParsePathRefusesIndexBeyond64Bits) {
  EXPECT_THROW(parseMattreePath("/a/18446744073709551616", true, false), std::out_of_range);
  // Without numeric levels the same text is an ordinary name.
  EXPECT_EQ(parseMattreePath("/18446744073709551616", false, false).front().first, "18446744073709551616");
}

// Asking for element 2 of a new field grows it to three elements. Only the requested one is
// absent, while 0 and 1 exist but are empty, and each state throws its own message on reading.
TEST(Mattree, RequestedElementIsAbsentOthersEmpty) {
  Tree root;
  EXPECT_EQ(root.name(), "root");
  Tree& x2 = root("x", 2);
  EXPECT_EQ(x2.name(), "x");
  EXPECT_TRUE(x2.absent());
  const auto children = root.children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], std::make_pair(std::string("x"), std::size_t{3}));
  expectThrowWith<QMException>([&] { root("x", 0).get_value(); }, "Empty field. Tried to read from an empty field.");
  expectThrowWith<QMException>([&] { root("x", 2).get_value(); },
                               "Field does not exist. Access to a non-existent branch of the tree.");
  expectThrowWith<QMException>([&] { x2.children(); }, "Field does not exist.");
}

// Asking for a smaller index of an existing field neither shrinks it (size stays 3) nor marks that
// element absent.
TEST(Mattree, ExistingElementNeitherGrowsNorBecomesAbsent) {
  Tree root;
  root("x", 2).set_value(std::make_shared<FakeNode>());
  Tree& again = root("x", 1);
  EXPECT_FALSE(again.absent());
  EXPECT_EQ(root.children()[0].second, 3u);
  EXPECT_FALSE(root("x", 2).absent());
}

// Growing from one element to four leaves element 0, which holds a value, and element 1 present;
// only the newly requested element 3 is absent.
TEST(Mattree, GrowingKeepsEarlierElementsPresent) {
  Tree root;
  root("x", 0).set_value(std::make_shared<FakeNode>());
  Tree& x3 = root("x", 3);
  EXPECT_TRUE(x3.absent());
  EXPECT_FALSE(root("x", 1).absent());
  EXPECT_FALSE(root("x", 0).absent());
}

// Creating a leaf by path makes every ancestor present while the leaf stays absent until
// set_value. The second lookup returns the same address, and an empty path returns the root
// itself.
TEST(Mattree, StoringBelowMakesAncestorsPresent) {
  Tree root;
  const auto value = std::make_shared<FakeNode>();
  Tree& leaf = Tree::nodeAtPath(root, parseMattreePath("/dev1/demods/2/sample", true, false));
  Tree& dev = root("dev1", 0);
  EXPECT_FALSE(dev.absent());  // a field was added below it
  EXPECT_TRUE(leaf.absent());
  leaf.set_value(value);
  EXPECT_FALSE(leaf.absent());
  EXPECT_FALSE(root.absent());
  EXPECT_EQ(leaf.get_value(), value);
  EXPECT_EQ(&Tree::nodeAtPath(root, parseMattreePath("/dev1/demods/2/sample", true, false)), &leaf);
  EXPECT_EQ(&Tree::nodeAtPath(root, {}), &root);
}

// The empty() check applies to the shared_ptr value; an int field has no such check and reads back
// what was stored.
TEST(Mattree, ValueThatReportsNoDataIsEmpty) {
  Tree root;
  auto node = std::make_shared<FakeNode>();
  node->hasData = false;
  root("a", 0).set_value(node);
  expectThrowWith<QMException>([&] { root("a", 0).get_value(); }, "Empty field.");
  mattree<int> plain;
  plain("n", 0).set_value(7);
  EXPECT_EQ(plain("n", 0).get_value(), 7);
}

// Digit runs are compared as numbers, so demod9 sorts before demod10, unlike plain string order.
TEST(Mattree, FieldsInNaturalOrder) {
  Tree root;
  for (const char* name : {"demod10", "b", "demod9", "a"}) root(name, 0);
  const auto children = root.children();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0].first, "a");
  EXPECT_EQ(children[1].first, "b");
  EXPECT_EQ(children[2].first, "demod9");
  EXPECT_EQ(children[3].first, "demod10");
}

}  // namespace
}  // namespace quelmar
