// Byte-exact layouts of the elements the writer builds. Every expected string was
// written down from the MAT level-5 layout by hand: tag words (type, byte count), the
// flags words, extents, names and data with their zero padding to 8 bytes.
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATCell.h"
#include "MATFileHeader.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "MATTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quelmar {
namespace test {
namespace {

using Build = std::function<MATBase::Ptr_t()>;

// Pieces that recur in the layouts below.
const std::string kEmptyName = "01000000 00000000";

// One row of the layout table: name labels failures through SCOPED_TRACE, build makes the element
// afresh, and hex is its expected serialization.
struct LayoutCase {
  const char* name;
  Build build;
  std::string hex;
};

// The expected texts group hex words with spaces and bars for reading. Cases built from
// kEmptyElementHex or kEmptyName expect those pieces byte for byte inside a larger element, such
// as the empty fields of a struct or the unset cell of a cell array. The second case shows an
// empty double array serializing to the same bytes as an empty uint8 array.
const LayoutCase kLayouts[] = {
    {"empty element: 56 bytes, count 48", [] { return std::make_shared<MATArray<unsigned char>>(); },
     kEmptyElementHex},
    {"double empty element is the uint8 empty element", [] { return std::make_shared<MATArray<double>>(); },
     kEmptyElementHex},
    {"logical scalar true", [] { return std::make_shared<MATLogicArray<bool>>("", true); },
     "0e000000 30000000 | 06000000 08000000 09020000 00000000 | 05000000 08000000 01000000 01000000 | " + kEmptyName +
         " | 02000100 01000000"},
    {"logical scalar false", [] { return std::make_shared<MATLogicArray<bool>>("", false); },
     "0e000000 30000000 | 06000000 08000000 09020000 00000000 | 05000000 08000000 01000000 01000000 | " + kEmptyName +
         " | 02000100 00000000"},
    {"flags of class 9", [] { return std::make_shared<MATFlags>(mxUINT8_CLASS); },
     "06000000 08000000 09000000 00000000"},
    {"flags of every bit", [] { return std::make_shared<MATFlags>(mxDOUBLE_CLASS, true, true, true); },
     "06000000 08000000 060e0000 00000000"},
    {"struct with the field names a and bc: width 3, names 6 bytes and 2 padding",
     [] { return std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"a", "bc"}); },
     "0e000000 b0000000 | 06000000 08000000 02000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 05000400 03000000 | 01000000 06000000 61000062 63000000 | " + kEmptyElementHex + " | " +
         kEmptyElementHex},
    {"struct without fields: width 1, no names, no values",
     [] { return std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{}); },
     "0e000000 38000000 | 06000000 08000000 02000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 05000400 01000000 | 01000000 00000000"},
    {"field name with a dot is written unchanged",
     [] { return std::make_shared<MATStruct>("", 0, 0, std::vector<std::string>{"a.b"}); },
     "0e000000 40000000 | 06000000 08000000 02000000 00000000 | 05000000 08000000 00000000 00000000 | " +
         kEmptyName + " | 05000400 04000000 | 01000000 04000000 612e6200 00000000"},
    {"string abc: code units and 2 padding bytes", [] { return makeStringElement("abc"); },
     "0e000000 38000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 03000000 | " +
         kEmptyName + " | 04000000 06000000 61006200 63000000"},
    {"string byte e9 is the code unit 00e9", [] { return makeStringElement("\xe9"); },
     "0e000000 38000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 04000000 02000000 e9000000 00000000"},
    {"string e9 as UTF-8 (c3 a9) is the one code unit 00e9", [] { return makeStringElement("\xc3\xa9"); },
     "0e000000 38000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 04000000 02000000 e9000000 00000000"},
    {"a character beyond 16 bits is a surrogate pair", [] { return makeStringElement("\xf0\x9f\x98\x80"); },
     "0e000000 38000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 04000000 04000000 3dd800de 00000000"},
    {"an overlong form is not UTF-8: one code unit per byte", [] { return makeStringElement("\xc0\xaf"); },
     "0e000000 38000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 04000000 04000000 c000af00 00000000"},
    {"empty string: 1 x 0, no data", [] { return makeStringElement(""); },
     "0e000000 30000000 | 06000000 08000000 04000000 00000000 | 05000000 08000000 01000000 00000000 | " +
         kEmptyName + " | 04000000 00000000"},
    {"makeUInt32Scalar(7): small form", [] { return makeUInt32Scalar(7); },
     "0e000000 30000000 | 06000000 08000000 0d000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 06000400 07000000"},
    {"makeUInt8Scalar(255): small form", [] { return makeUInt8Scalar(255); },
     "0e000000 30000000 | 06000000 08000000 09000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 02000100 ff000000"},
    {"makeUInt64Scalar", [] { return makeUInt64Scalar((uint64_t{1} << 40) + 5); },
     "0e000000 38000000 | 06000000 08000000 0f000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 0d000000 08000000 05000000 00010000"},
    {"makeDoubleScalar(0): one zero byte, 7 padding", [] { return makeDoubleScalar(0.0); },
     "0e000000 38000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 02000000 01000000 00000000 00000000"},
    {"makeDoubleScalar(1.5)", [] { return makeDoubleScalar(1.5); },
     "0e000000 38000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 01000000 | " +
         kEmptyName + " | 09000000 08000000 00000000 0000f83f"},
    {"three zero doubles as miUINT8",
     [] { return std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector<double>{0, 0, 0}); },
     "0e000000 38000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 03000000 | " +
         kEmptyName + " | 02000000 03000000 00000000 00000000"},
    {"-0.0 and 0.0 are compacted",
     [] { return std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{-0.0, 0.0}); },
     "0e000000 38000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 02000000 02000000 00000000 00000000"},
    {"0.0 and NaN stay doubles",
     [] {
       // As the case names state, data of only zeros, -0.0 included, is compacted to miUINT8. A
       // NaN next to a zero keeps the whole data as doubles.
       return std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS,
                                                 std::vector<double>{0.0, std::numeric_limits<double>::quiet_NaN()});
     },
     "0e000000 40000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 09000000 10000000 00000000 00000000 00000000 0000f87f"},
    {"empty double row: miUINT8 with no bytes",
     [] { return std::make_shared<MATArray<double>>("", 1, 0, mxDOUBLE_CLASS, std::vector<double>{}); },
     "0e000000 30000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 00000000 | " +
         kEmptyName + " | 02000000 00000000"},
    {"1 x 3 double with a one-character name: count 80",
     [] { return std::make_shared<MATArray<double>>("x", 1, 3, mxDOUBLE_CLASS, std::vector<double>{1, 2, 3}); },
     "0e000000 50000000 | 06000000 08000000 06000000 00000000 | 05000000 08000000 01000000 03000000 |"
     " 01000000 01000000 78000000 00000000 | 09000000 18000000 00000000 0000f03f 00000000 00000040"
     " 00000000 00000840"},
    {"complex 1 x 2 single: flags 0x807, count 72",
     [] {
       // The real and imaginary parts come as two vectors of equal length and are written one
       // after the other, after the name.
       return std::make_shared<MATArray<float>>("", 1, 2, mxSINGLE_CLASS, std::vector<float>{1.0f, 2.0f},
                                                std::vector<float>{3.0f, -4.0f});
     },
     "0e000000 48000000 | 06000000 08000000 07080000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 07000000 08000000 0000803f 00000040 | 07000000 08000000 00004040 000080c0"},
    {"complex double with zero real parts: real compacted, imaginary not",
     [] {
       // Each part is judged on its own: the all-zero real part is compacted, while the imaginary
       // 1.0, 2.0 stays double.
       return std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{0.0, 0.0},
                                                 std::vector<double>{1.0, 2.0});
     },
     "0e000000 50000000 | 06000000 08000000 06080000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | 02000000 02000000 00000000 00000000 | 09000000 10000000 00000000 0000f03f"
         " 00000000 00000040"},
    {"three int16 values: 6 bytes and 2 padding",
     [] { return std::make_shared<MATArray<short>>("", 1, 3, mxINT16_CLASS, std::vector<short>{1, -2, 3}); },
     "0e000000 38000000 | 06000000 08000000 0a000000 00000000 | 05000000 08000000 01000000 03000000 | " +
         kEmptyName + " | 03000000 06000000 0100feff 03000000"},
    {"three zero int32 values stay miINT32",
     [] { return std::make_shared<MATArray<int>>("", 3, 1, mxINT32_CLASS, std::vector<int>{0, 0, 0}); },
     "0e000000 40000000 | 06000000 08000000 0c000000 00000000 | 05000000 08000000 03000000 01000000 | " +
         kEmptyName + " | 05000000 0c000000 00000000 00000000 00000000 00000000"},
    {"a name with a dot is written with an underscore",
     [] {
       // An empty uint8 array renamed afterwards. updateName writes the dot as an underscore,
       // while the struct case above writes its field name "a.b" unchanged.
       auto array = std::make_shared<MATArray<unsigned char>>();
       array->updateName("a.b");
       return array;
     },
     "0e000000 38000000 | 06000000 08000000 09000000 00000000 | 05000000 08000000 00000000 00000000 |"
     " 01000000 03000000 615f6200 00000000 | 02000000 00000000"},
    {"cell 1 x 2 with the second cell set",
     [] {
       // A 1 x 2 cell with only its second cell set. The unset first cell is written as the empty
       // element, and the set one as the uint8 scalar from makeUInt8Scalar(1).
       auto cell = std::make_shared<MATCell>("", 1, 2);
       // setCell counts from zero, so index 1 is the second of the two cells.
       cell->setCell(1, makeUInt8Scalar(1));
       return cell;
     },
     "0e000000 98000000 | 06000000 08000000 01000000 00000000 | 05000000 08000000 01000000 02000000 | " +
         kEmptyName + " | " + kEmptyElementHex +
         " | 0e000000 30000000 06000000 08000000 09000000 00000000 05000000 08000000 01000000 01000000 " +
         kEmptyName + " 02000100 01000000"},
};

// Each case is checked three ways: the bytes must match, their count must equal totalSize, and the
// count must be a multiple of 8.
TEST(MATLayout, ElementsAreWrittenByteForByte) {
  for (const auto& c : kLayouts) {
    SCOPED_TRACE(c.name);
    MATBase::Ptr_t element = c.build();
    const std::string bytes = serialized(*element);
    // Both sides go through toHex, so a mismatch prints as readable hex rather than raw bytes.
    EXPECT_EQ(toHex(bytes), toHex(fromHex(c.hex)));
    // Checks that the size computed by totalSize agrees with the bytes serialization writes.
    EXPECT_EQ(bytes.size(), totalSize(*element));
    // Every element, nested ones included, must end on an 8-byte boundary, so the total does too.
    EXPECT_EQ(bytes.size() % 8, 0u);
  }
}

// An empty name is the 8 bytes of kEmptyName. Eight characters fill the data without padding,
// while nine are padded up to 16. Dots are written as underscores, and the twelve characters of
// the last case are padded to 16.
TEST(MATLayout, NamesArePaddedToEightBytes) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "01000000 00000000"},
      {"abcdefgh", "01000000 08000000 61626364 65666768"},
      {"abcdefghi", "01000000 09000000 61626364 65666768 69000000 00000000"},
      {"a.b.c.d.e.f.", "01000000 0c000000 615f625f 635f645f 655f665f 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // MATName is built straight from the text, and the serialized name shows the dots already
    // replaced.
    MATName name(c.text);
    EXPECT_EQ(toHex(serialized(name)), toHex(fromHex(c.hex)));
  }
}

// matFileHeader is 128 bytes: the 38-character text, then spaces up to byte 124, then four bytes
// that, by the test's name, hold the version and the endian indicator.
TEST(MATLayout, FileHeaderHoldsTextSpacesVersionAndEndianIndicator) {
  const std::string header = matFileHeader();
  // ASSERT first, since substr(124) on a string shorter than 124 characters would throw
  // std::out_of_range instead of failing the test.
  ASSERT_EQ(header.size(), 128u);
  EXPECT_EQ(header.substr(0, 38), "MATLAB 5.0 MAT-file, Created by qmVOVE");
  EXPECT_EQ(header.substr(38, 124 - 38), std::string(124 - 38, ' '));
  // The last four bytes are compared as hex, in file order.
  EXPECT_EQ(toHex(header.substr(124)), "0001494d");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
