// Node trees as nested structs: one struct level per named path level, numeric levels
// as struct-array columns, fields in byte order, and the paths a struct cannot hold.
#include "LogCapture.h"
#include "MATFileTestSupport.h"
#include "MATReader.h"
#include "MATSubelements.h"
#include "QMException.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quelmar {
namespace test {
namespace {

using Lines = std::vector<std::string>;

/// A node whose element is short on scipy's side: a cell of one byte row.
qmNode::Ptr_t bytesNode(const std::string& text) { return makeMatNode<std::string>({{text}}); }

// A node tree with the scipy lines expected after it is written and loaded back.
struct TreeCase {
  const char* name;
  CoreNodeTree tree;
  Lines expected;
};

// Named path levels become nested 1 x 1 structs, and a numeric level turns its parent into a
// struct array with one column per index. Missing columns and missing fields are filled with empty
// uint8 (0, 0) arrays, and a path ending in a number stores its node under a field called value. A
// dot in a name becomes an underscore, and field names sort by byte, so Zed precedes abc and n10
// precedes n2. Nodes with no data, including a null pointer, give empty arrays. Trees whose first
// level is a number, or whose node sits at the root, are written as one variable named root, and
// an empty tree gives no variables.
const TreeCase kTreeCases[] = {
    {"one node",
     {{"/dev1/demods/0/sample", bytesNode("a")}},
     {"dev1 struct (1, 1) demods", "dev1[0, 0].demods struct (1, 1) sample",
      "dev1[0, 0].demods[0, 0].sample cell (1, 1)", "dev1[0, 0].demods[0, 0].sample{[0, 0]} uint8 (1, 1) [[97]]"}},
    {"two columns",
     {{"/dev1/demods/0/sample", bytesNode("a")}, {"/dev1/demods/1/sample", bytesNode("b")}},
     {"dev1 struct (1, 1) demods", "dev1[0, 0].demods struct (1, 2) sample",
      "dev1[0, 0].demods[0, 0].sample cell (1, 1)", "dev1[0, 0].demods[0, 0].sample{[0, 0]} uint8 (1, 1) [[97]]",
      "dev1[0, 0].demods[0, 1].sample cell (1, 1)", "dev1[0, 0].demods[0, 1].sample{[0, 0]} uint8 (1, 1) [[98]]"}},
    {"different fields per column",
     {{"/dev1/demods/0/rate", bytesNode("r")}, {"/dev1/demods/1/sample", bytesNode("s")}},
     {"dev1 struct (1, 1) demods", "dev1[0, 0].demods struct (1, 2) rate,sample",
      "dev1[0, 0].demods[0, 0].rate cell (1, 1)", "dev1[0, 0].demods[0, 0].rate{[0, 0]} uint8 (1, 1) [[114]]",
      "dev1[0, 0].demods[0, 0].sample uint8 (0, 0) []", "dev1[0, 0].demods[0, 1].rate uint8 (0, 0) []",
      "dev1[0, 0].demods[0, 1].sample cell (1, 1)", "dev1[0, 0].demods[0, 1].sample{[0, 0]} uint8 (1, 1) [[115]]"}},
    {"fourth column alone",
     {{"/dev1/demods/3/sample", bytesNode("d")}},
     {"dev1 struct (1, 1) demods", "dev1[0, 0].demods struct (1, 4) sample",
      "dev1[0, 0].demods[0, 0].sample uint8 (0, 0) []", "dev1[0, 0].demods[0, 1].sample uint8 (0, 0) []",
      "dev1[0, 0].demods[0, 2].sample uint8 (0, 0) []", "dev1[0, 0].demods[0, 3].sample cell (1, 1)",
      "dev1[0, 0].demods[0, 3].sample{[0, 0]} uint8 (1, 1) [[100]]"}},
    {"path ending in a number",
     {{"/dev1/sigouts/0/enables/2", bytesNode("e")}},
     {"dev1 struct (1, 1) sigouts", "dev1[0, 0].sigouts struct (1, 1) enables",
      "dev1[0, 0].sigouts[0, 0].enables struct (1, 3) value",
      "dev1[0, 0].sigouts[0, 0].enables[0, 0].value uint8 (0, 0) []",
      "dev1[0, 0].sigouts[0, 0].enables[0, 1].value uint8 (0, 0) []",
      "dev1[0, 0].sigouts[0, 0].enables[0, 2].value cell (1, 1)",
      "dev1[0, 0].sigouts[0, 0].enables[0, 2].value{[0, 0]} uint8 (1, 1) [[101]]"}},
    {"dot in a name",
     {{"/dev1/a.b", bytesNode("x")}},
     {"dev1 struct (1, 1) a_b", "dev1[0, 0].a_b cell (1, 1)", "dev1[0, 0].a_b{[0, 0]} uint8 (1, 1) [[120]]"}},
    {"byte order of field names",
     {{"/dev1/n2", bytesNode("2")},
      {"/dev1/n10", bytesNode("1")},
      {"/dev1/abc", bytesNode("a")},
      {"/dev1/Zed", bytesNode("Z")}},
     {"dev1 struct (1, 1) Zed,abc,n10,n2", "dev1[0, 0].Zed cell (1, 1)", "dev1[0, 0].Zed{[0, 0]} uint8 (1, 1) [[90]]",
      "dev1[0, 0].abc cell (1, 1)", "dev1[0, 0].abc{[0, 0]} uint8 (1, 1) [[97]]", "dev1[0, 0].n10 cell (1, 1)",
      "dev1[0, 0].n10{[0, 0]} uint8 (1, 1) [[49]]", "dev1[0, 0].n2 cell (1, 1)",
      "dev1[0, 0].n2{[0, 0]} uint8 (1, 1) [[50]]"}},
    {"nodes without data",
     {{"/dev1/none", std::make_shared<qmNodeNone>()},
      {"/dev1/nochunks", makeMatNode<CoreInteger>({})},
      {"/dev1/null", nullptr}},
     {"dev1 struct (1, 1) nochunks,none,null", "dev1[0, 0].nochunks uint8 (0, 0) []", "dev1[0, 0].none uint8 (0, 0) []",
      "dev1[0, 0].null uint8 (0, 0) []"}},
    {"first level a number",
     {{"/2/dev1/x", bytesNode("r")}},
     // Written whole as one variable; named, so that it is not taken for a function workspace.
     {"root struct (1, 3) dev1", "root[0, 0].dev1 uint8 (0, 0) []", "root[0, 1].dev1 uint8 (0, 0) []",
      "root[0, 2].dev1 struct (1, 1) x", "root[0, 2].dev1[0, 0].x cell (1, 1)",
      "root[0, 2].dev1[0, 0].x{[0, 0]} uint8 (1, 1) [[114]]"}},
    {"node at the root path", {{"/", bytesNode("t")}}, {"root cell (1, 1)", "root{[0, 0]} uint8 (1, 1) [[116]]"}},
    {"struct node at the root path",
     {{"", makeMatNode<CoreString>({{{3, "u"}}})}},
     {"root struct (1, 1) timestamp,value", "root[0, 0].timestamp cell (1, 1)",
      "root[0, 0].timestamp{[0, 0]} uint64 (1, 1) [[3]]", "root[0, 0].value cell (1, 1)",
      "root[0, 0].value{[0, 0]} uint8 (1, 1) [[117]]"}},
    {"no nodes", {}, {}},
};

TEST(MATTreeConversion, PathLevelsBecomeNestedStructs) {
  for (const auto& c : kTreeCases) {
    SCOPED_TRACE(c.name);
    // scipyLinesOf writes the tree to a file and returns scipy's lines for every variable it
    // loads.
    EXPECT_EQ(scipyLinesOf(c.tree), c.expected);
  }
}

TEST(MATTreeConversion, DemodulatorNodeKeepsItsChunkStruct) {
  qmDemodSample sample;
  sample.timestamp = 5;
  sample.x = 1.25;
  // The integer node sits beside the demodulator node under the same column, so the column holds
  // both a rate struct and a sample struct.
  const CoreNodeTree tree = {{"/dev1/demods/0/sample", makeMatNode<qmDemodSample>({{sample}})},
                             {"/dev1/demods/0/rate", makeMatNode<CoreInteger>({{{1, 1000}}})}};
  // Header field lines are removed so the check does not depend on the header's contents.
  const Lines lines = withoutHeaderFields(scipyLinesOf(tree));
  const Lines expected = {"dev1[0, 0].demods struct (1, 1) rate,sample",
                          "dev1[0, 0].demods[0, 0].rate[0, 0].value int64 (1, 1) [[1000]]",
                          "dev1[0, 0].demods[0, 0].sample struct (1, 1) header,timestamp,x,y,frequency,phase,bits,"
                          "auxin0,auxin1,time",
                          "dev1[0, 0].demods[0, 0].sample[0, 0].timestamp uint64 (1, 1) [[5]]",
                          "dev1[0, 0].demods[0, 0].sample[0, 0].x float64 (1, 1) [[1.25]]"};
  // Only the presence of each line is checked, not order or completeness; the remaining
  // demodulator fields are covered in MATValuesTest.
  for (const auto& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST(MATTreeConversion, TopLevelVariablesFollowInByteOrderWithEmptyNestedNames) {
  // The paths are given out of order, and the variables must come out in byte order, with dev10
  // before dev2.
  const CoreNodeTree tree = {{"/dev2/x", bytesNode("2")}, {"/dev10/x", bytesNode("1")}, {"/dev1/x", bytesNode("0")}};
  const MATBase::Ptr_t root = MATInterface(tree).element();
  const std::string path = matTestPath("order");
  writeMatFile(path, *root);
  EXPECT_EQ(scipyVariables(path), (Lines{"dev1 (1, 1) struct", "dev10 (1, 1) struct", "dev2 (1, 1) struct"}));
  // The library's own reader: the variables carry their names, nothing inside does.
  std::ifstream file(path, std::ios::binary);
  // Skips the 128-byte header at the start of a Level 5 MAT file, so the next read starts at the
  // first variable.
  file.ignore(128);
  for (const char* name : {"dev1", "dev10", "dev2"}) {
    SCOPED_TRACE(name);
    // Each read returns the next top-level element, so the order of the loop checks the order in
    // the file.
    const MATBase::Ptr_t variable = readElement(file);
    ASSERT_TRUE(variable);
    // Child 2 is the array-name subelement, following the flags and dimensions.
    EXPECT_EQ(static_cast<const MATName&>(*variable->children.at(2)).name, name);
    const auto& structure = static_cast<const MATStruct&>(*variable);
    const MATBase::Ptr_t field = structure.children.at(structure.firstField);
    // A struct keeps its field names in its own field-name list, so an element nested as a field
    // carries an empty name.
    EXPECT_EQ(static_cast<const MATName&>(*field->children.at(2)).name, "");
  }
}

TEST(MATTreeConversion, NodeOnAPrefixOfAnotherPathIsLeftOutWithAWarning) {
  // A node whose path is a prefix of another path cannot be both a value and a struct, so the
  // deeper node is kept and the prefix node dropped. Under s the numeric level 0 makes s a struct
  // array holding the value field.
  const CoreNodeTree tree = {{"/dev1/x", bytesNode("a")},
                             {"/dev1/x/y", bytesNode("b")},
                             {"/dev1/s", bytesNode("c")},
                             {"/dev1/s/0", bytesNode("d")}};
  LogCapture log;
  const Lines lines = scipyLinesOf(tree);
  const Lines expected = {"dev1 struct (1, 1) s,x",
                          "dev1[0, 0].s struct (1, 1) value",
                          "dev1[0, 0].s[0, 0].value cell (1, 1)",
                          "dev1[0, 0].s[0, 0].value{[0, 0]} uint8 (1, 1) [[100]]",
                          "dev1[0, 0].x struct (1, 1) y",
                          "dev1[0, 0].x[0, 0].y cell (1, 1)",
                          "dev1[0, 0].x[0, 0].y{[0, 0]} uint8 (1, 1) [[98]]"};
  EXPECT_EQ(lines, expected);
  const Lines warnings = log.messages("warning");
  // Exactly one warning per dropped node, for s before x.
  ASSERT_EQ(warnings.size(), 2u) << log.text();
  EXPECT_NE(warnings[0].find("'/dev1/s' is left out"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("'/dev1/x' is left out"), std::string::npos) << warnings[1];
}

TEST(MATTreeConversion, PathsMeetingInOneFieldKeepTheLaterNode) {
  LogCapture log;
  // Both paths map to the field a_b; the node of /dev1/a_b, holding 50, is kept and /dev1/a.b is
  // the one reported as left out.
  const Lines lines = scipyLinesOf(CoreNodeTree{{"/dev1/a.b", bytesNode("1")}, {"/dev1/a_b", bytesNode("2")}});
  EXPECT_EQ(lines, (Lines{"dev1 struct (1, 1) a_b", "dev1[0, 0].a_b cell (1, 1)",
                          "dev1[0, 0].a_b{[0, 0]} uint8 (1, 1) [[50]]"}));
  const Lines warnings = log.messages("warning");
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  EXPECT_NE(warnings[0].find("'/dev1/a.b' is left out"), std::string::npos) << warnings[0];
}

TEST(MATTreeConversion, IndicesNoFileCouldHoldAreRefusedBeforeAllocating) {
  // Each path is paired with a fragment of the expected message: an index too large for a struct
  // array, the largest 64-bit value, and a number too long for 64 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1/x/76695844/y", "holds the index 76695844, beyond the largest struct array"},
      {"/dev1/x/18446744073709551615", "holds the index 18446744073709551615"},
      {"/dev1/x/99999999999999999999999/y", "holds an index beyond 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Constructing the interface alone must throw, with a message that contains the fragment.
    expectThrowWith<QMException>([&] { MATInterface(CoreNodeTree{{c.first, bytesNode("a")}}); }, c.second);
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
