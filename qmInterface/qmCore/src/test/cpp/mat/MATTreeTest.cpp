// The passes over a finished element tree (names, byte counts and their limits), the
// struct and cell slots, and the errors of the builders.
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATCell.h"
#include "MATCodes.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "MATTestSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace quelmar {
namespace test {
namespace {


/// An element of any payload size, without allocating it.
class SizedElement : public MATBase {
 public:
  // Reports any payload size through dataSize while holding no data. Its tag is miINT8 with a zero
  // count, and serialize and deserialize do nothing, so only the counting passes see the size.
  explicit SizedElement(uint64_t size) : MATBase(MATTag(miINT8, 0)), m_size(size) {}
  uint64_t dataSize() const override { return m_size; }
  void serialize(std::ostream&) const override {}
  void deserialize(std::istream&) override {}

 private:
  uint64_t m_size;
};

// The bytes that write emits, as opposed to serialized: only the field values for a 1 x 1 struct,
// but the whole element for a 1 x 2 one.
std::string written(const MATBase& element) {
  std::ostringstream out;
  element.write(out);
  return out.str();
}

TEST(MATTree, NestedNamesAreClearedBelowTheTopLevelVariables) {
  auto root = std::make_shared<MATStruct>("root", 1, 1, std::vector<std::string>{"dev1"});
  auto dev1 = std::make_shared<MATStruct>("", 1, 2, std::vector<std::string>{"x", "s"});
  auto inner = std::make_shared<MATCell>("", 1, 1);
  auto deep = makeDoubleScalar(1.0);
  inner->setCell(0, deep);
  deep->updateName("deep");
  dev1->setField(0, 0, 0, makeUInt8Scalar(1));
  dev1->setField(0, 1, 1, inner);
  root->setField(0, 0, 0, dev1);
  // Struct values start at child 5, so child 5 is element (0, 0), field x. setField named the
  // inner cell s, while deep keeps the name it was given after setCell.
  const MATBase::Ptr_t x = dev1->children[5];
  ASSERT_EQ(matrixName(x), "x");
  ASSERT_EQ(matrixName(inner), "s");

  // Depth 0 is the root. The root and its direct fields keep their names, and every element below
  // them is cleared to "".
  clearNestedNames(*root, 0);

  EXPECT_EQ(matrixName(root), "root");
  EXPECT_EQ(matrixName(dev1), "dev1");
  EXPECT_EQ(matrixName(x), "");
  EXPECT_EQ(matrixName(inner), "");
  EXPECT_EQ(matrixName(deep), "");
}

TEST(MATTree, ByteCountsCoverChildrenAndPayloadButNotPadding) {
  MATName one("a");
  // updateTagSizes returns the whole size, tag and padding included, while tag.bytes counts only
  // the payload: the one name byte gives 8 + 1, padded to 16, with bytes 1.
  EXPECT_EQ(updateTagSizes(one), 16u);
  EXPECT_EQ(one.tag.bytes, 1u);
  MATName empty("");
  EXPECT_EQ(updateTagSizes(empty), 8u);
  EXPECT_EQ(empty.tag.bytes, 0u);
  MATFlags flags(mxUINT8_CLASS);
  EXPECT_EQ(updateTagSizes(flags), 16u);
  EXPECT_EQ(flags.tag.bytes, 8u);

  // A small-form tag keeps its packed words.
  MATStruct structure("", 1, 1, {"ab"});
  updateTagSizes(structure);
  const MATTag& width = structure.children[3]->tag;
  // 0x00040005 holds 4 in its upper 16 bits and 5 in its lower 16 bits; the pass leaves this word
  // as built.
  EXPECT_EQ(width.type, 0x00040005u);
  EXPECT_EQ(width.bytes, 3u);
}

// 2^32 - 1 is the largest count that a 32-bit tag word can hold.
constexpr uint64_t kLimit = 0xFFFFFFFFull;

TEST(MATTree, ByteCountsReachingTwoToThe32AreRefused) {
  struct Case {
    const char* name;
    std::function<MATBase::Ptr_t()> build;
    bool refused;
  };
  const Case cases[] = {
      {"a payload of 2^32 - 1 bytes", [] { return std::make_shared<SizedElement>(kLimit); }, false},
      {"a payload of 2^32 bytes", [] { return std::make_shared<SizedElement>(kLimit + 1); }, true},
      {"children that only together reach 2^32 (a 32-bit sum would wrap to 8)",
       [] {
         auto cell = std::make_shared<MATCell>("", 1, 2);
         // Each child totals 8 tag bytes + 0x7FFFFFF8 = 0x80000000, so the two children alone
         // reach 2^32.
         cell->setCell(0, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         cell->setCell(1, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         return cell;
       },
       true},
      {"a 1 x 1 root whose own count is never written",
       [] {
         auto root = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"a", "b"});
         // Each field is written as its own variable, under the limit, so the root's own oversized
         // count is not refused.
         root->setField(0, 0, 0, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         root->setField(0, 0, 1, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         return root;
       },
       false},
      {"a 1 x 2 root, written whole",
       [] {
         auto root = std::make_shared<MATStruct>("", 1, 2, std::vector<std::string>{"a"});
         // A 1 x 2 root is written as one element, so its own count beyond 2^32 is refused.
         root->setField(0, 0, 0, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         root->setField(0, 1, 0, std::make_shared<SizedElement>(0x7FFFFFF8ull));
         return root;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MATBase::Ptr_t element = c.build();
    if (c.refused) {
      expectThrowWith<QMException>([&] { updateTagSizes(*element); }, "exceeds the byte count limit 4294967295");
    } else {
      EXPECT_NO_THROW(updateTagSizes(*element));
    }
  }
}

TEST(MATTree, ExtentsAbove31BitsAreRefused) {
  // 2^31 - 1 is the largest extent accepted. Each constructor below refuses 2^31 = 2147483648, in
  // rows or in columns, with the same message.
  constexpr std::size_t kMax = 0x7FFFFFFF;
  EXPECT_NO_THROW(MATDimension(kMax, 1));
  const std::vector<std::function<void()>> builds = {
      [] { MATDimension(kMax + 1, 1); },
      [] { MATDimension(1, kMax + 1); },
      [] { MATArray<double>("", kMax + 1, 1, mxDOUBLE_CLASS, std::vector<double>{}); },
      [] { MATStruct("", 1, kMax + 1, std::vector<std::string>{}); },
      [] { MATCell("", kMax + 1, 1); },
  };
  for (std::size_t i = 0; i < builds.size(); ++i) {
    SCOPED_TRACE(i);
    expectThrowWith<QMException>(builds[i], "Matrix extent 2147483648 exceeds the limit 2147483647");
  }
}

TEST(MATTree, ImpossibleSlotCountsAreRefusedBeforeAllocating) {
  // These are 10^8 cell slots and 1000 x 1000 x 90 = 9 x 10^7 struct slots, refused by the
  // constructors from the counts alone.
  expectThrowWith<QMException>([] { MATCell("", 100000, 1000); }, "exceeds the byte count limit");
  expectThrowWith<QMException>([] { MATStruct("", 1000, 1000, std::vector<std::string>(90, "f")); },
                               "exceeds the byte count limit");
}

TEST(MATTree, StructWritesOnlyItsValuesUpToOneByOne) {
  auto second = makeUInt8Scalar(5);
  // A default uint8 array serializes as the empty element that unset slots share.
  MATArray<unsigned char> emptyElement;
  const std::string emptyBytes = serialized(emptyElement);

  MATStruct single("", 1, 1, {"first", "second"});
  single.setField(0, 0, 1, second);
  updateTagSizes(single);
  // The set value was renamed to its field; an unset one is the shared empty element.
  EXPECT_EQ(written(single), emptyBytes + serialized(*std::make_shared<MATArray<unsigned char>>("second", 5)));

  MATStruct pair("", 1, 2, {"a"});
  // A 1 x 2 struct is written whole: the same bytes as serialized, exactly totalSize of them.
  EXPECT_EQ(written(pair), serialized(pair));
  EXPECT_EQ(written(pair).size(), totalSize(pair));

  // Structs with no elements, 0 x 0 or 1 x 0, write no bytes.
  for (const auto& shape : {std::make_pair(0, 0), std::make_pair(1, 0)}) {
    MATStruct none("", shape.first, shape.second, {"a"});
    updateTagSizes(none);
    EXPECT_EQ(written(none), "");
  }
}

TEST(MATTree, SetFieldStoresInTheSlotAndNamesAfterTheField) {
  MATStruct structure("", 1, 2, {"a", "b", "c.d"});
  auto element = makeUInt32Scalar(1);
  structure.setField(0, 1, 2, element);
  // Slot 10 = child 5 + column 1 x 3 fields + field 2, and the 2 x 3 slots make 11 children. The
  // dot of c.d becomes an underscore in the name.
  EXPECT_EQ(structure.children.at(10), element);
  EXPECT_EQ(matrixName(element), "c_d");
  EXPECT_EQ(structure.children.size(), 11u);
  // Unset slots share one empty element.
  EXPECT_EQ(structure.children[5], structure.children[9]);

  // Each refused call below must leave the children untouched, and SIZE_MAX / 2 as a row is
  // refused as well.
  const auto before = structure.children;
  EXPECT_THROW(structure.setField(0, 2, 0, element), std::out_of_range);
  EXPECT_THROW(structure.setField(0, 0, 3, element), std::out_of_range);
  EXPECT_THROW(structure.setField(1, 0, 0, element), std::out_of_range);
  EXPECT_THROW(structure.setField(SIZE_MAX / 2, 0, 0, element), std::out_of_range);
  EXPECT_EQ(structure.children, before);
}

TEST(MATTree, SetCellStoresWithoutRenaming) {
  MATCell cell("", 2, 2);
  auto element = makeUInt8Scalar(3);
  element->updateName("kept");
  cell.setCell(3, element);
  // Cell slots start at child 3, so slot 3 of the 2 x 2 cell is child 6; only slots 0 to 3 exist.
  EXPECT_EQ(cell.children.at(6), element);
  EXPECT_EQ(matrixName(element), "kept");
  EXPECT_THROW(cell.setCell(4, element), std::out_of_range);
  EXPECT_THROW(cell.setCell(SIZE_MAX, element), std::out_of_range);
}

TEST(MATTree, RenamingNeedsANameAtChildTwo) {
  // An array built from flags alone has no child 2, so renaming it throws std::out_of_range.
  MATArray<int> unread{MATFlags(mxINT32_CLASS)};
  EXPECT_THROW(unread.updateName("x"), std::out_of_range);

  std::vector<MATBase::Ptr_t> matrices = {std::make_shared<MATArray<double>>(), makeStringElement("t"),
                                          std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{}),
                                          std::make_shared<MATCell>("", 1, 1),
                                          std::make_shared<MATLogicArray<bool>>("", true)};
  for (const auto& matrix : matrices) {
    // With flags in child 2, every matrix kind refuses to rename with a QMAPIException.
    matrix->children[2] = std::make_shared<MATFlags>(mxUINT8_CLASS);
    expectThrowWith<QMAPIException>([&] { matrix->updateName("x"); }, "Element is not of type MATName.");
  }
}

TEST(MATTree, MatrixClassesWithoutNumbersAreRefused) {
  for (const uint32_t cls : {1u, 2u, 3u, 5u, 16u}) {
    SCOPED_TRACE(cls);
    expectThrowWith<QMException>(
        [&] { MATArray<double>("", 1, 1, static_cast<MATArrayType_enum>(cls), std::vector<double>{1.0}); },
        "Not supported data type for matrix.");
  }
}

TEST(MATTree, ValueConstructorsTakeTheValuesOver) {
  std::vector<double> values = {1.0, 2.0};
  MATArray<double> array("", 1, 2, mxDOUBLE_CLASS, std::move(values));
  // The rvalue constructor moves the vector in and leaves the source empty.
  EXPECT_TRUE(values.empty());  // NOLINT(bugprone-use-after-move): the move is what is tested
  EXPECT_EQ(array.realData, (std::vector<double>{1.0, 2.0}));
}

TEST(MATCodes, NamesAndWidthsComeFromOneTable) {
  struct Case {
    uint32_t code;
    const char* name;
    uint32_t width;
  };
  // Codes 8, 10, 11, 19 and 0 print as Illegal type. Codes 14, 15, 16 and 18 print their names but
  // have no value width, so valueSize throws for them too.
  const Case cases[] = {{1, "miINT8", 1},     {3, "miINT16", 2},      {7, "miSINGLE", 4},   {8, "Illegal type", 0},
                        {9, "miDOUBLE", 8},   {10, "Illegal type", 0}, {11, "Illegal type", 0}, {13, "miUINT64", 8},
                        {14, "miMATRIX", 0},  {15, "miCOMPRESSED", 0}, {16, "miUTF8", 0},   {18, "miUTF32", 0},
                        {19, "Illegal type", 0}, {0, "Illegal type", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::ostringstream text;
    text << static_cast<MATDataType_enum>(c.code);
    EXPECT_EQ(text.str(), c.name);
    const MATTag tag(c.code, 8);
    if (c.width == 0) {
      expectThrowWith<QMException>([&] { tag.valueSize(); }, "Not supported data type for numeric element.");
    } else {
      EXPECT_EQ(tag.valueSize(), c.width);
    }
  }
  std::ostringstream classes;
  // Array classes print through their own names, and 16 prints as Illegal type.
  classes << mxSPARSE_CLASS << ' ' << static_cast<MATArrayType_enum>(16) << ' ' << mxUINT64_CLASS;
  EXPECT_EQ(classes.str(), "mxSPARSE_CLASS Illegal type mxUINT64_CLASS");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
