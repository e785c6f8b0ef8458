// Reading elements back: the layouts read and what each reader consumes. Compressed
// bytes were made with Python's zlib.compress (see MATTestSupport.h).
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATBytes.h"
#include "MATCell.h"
#include "MATLogicArray.h"
#include "MATNumeric.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "LogCapture.h"
#include "MATTestSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace quelmar {
namespace test {
namespace {

/// Reads one element; consumed is where the stream stands afterwards.
MATBase::Ptr_t readOne(const std::string& bytes, std::streamoff& consumed) {
  // The reader is handed a stream over the bytes, and its position is recorded after exactly one
  // element.
  std::istringstream in(bytes);
  MATBase::Ptr_t element = readElement(in);
  consumed = in.tellg();
  // tellg gives -1 once the stream has met end of input or failed, and that is taken to mean the
  // whole input was consumed.
  if (consumed < 0) consumed = static_cast<std::streamoff>(bytes.size());
  return element;
}

// Every case ends with one extra byte the reader must leave alone. The expected position therefore
// proves exact consumption, padding included.
TEST(MATReader, NumericElementsReadTheirValuesAndPadding) {
  struct Case {
    const char* name;
    std::string hex;  // the element, then one byte that must stay unread
    std::function<std::vector<double>(std::istream&)> read;
    std::vector<double> values;
    std::streamoff consumed;
  };
  // as turns a MATNumeric prototype into a reader that deserializes into its own copy and returns
  // the values as doubles for comparison. It is mutable because deserialize changes that captured
  // copy.
  const auto as = [](auto number) {
    return [number](std::istream& in) mutable {
      number.deserialize(in);
      return std::vector<double>(number.data.begin(), number.data.end());
    };
  };
  // Positions are tag plus data plus padding to a multiple of 8. The uint8 case gives 8 + 5 + 3 =
  // 16, and 6 bytes of int32 give 8 + 6 + 2 = 16 with one whole value and 2 bytes dropped. A
  // small-form element is always 8 bytes, and a double needs more than the 4 it holds.
  const Case cases[] = {
      {"small-form int16 of 4 bytes: two values", "03000400 0100feff aa", as(MATNumeric<short>(miINT16)), {1, -2}, 8},
      {"small-form double: no values", "09000400 01020304 aa", as(MATNumeric<double>(miDOUBLE)), {}, 8},
      {"uint8 of 5 bytes: 3 padding bytes skipped", "02000000 05000000 01020304 05000000 aa",
       as(MATNumeric<unsigned char>(miUINT8)), {1, 2, 3, 4, 5}, 16},
      {"byte count 0: nothing after the tag", "05000000 00000000 aa", as(MATNumeric<int>(miINT32)), {}, 8},
      {"a count that is no multiple of the width: whole values only, all bytes consumed",
       "05000000 06000000 07000000 0800ffff aa", as(MATNumeric<int>(miINT32)), {7}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(fromHex(c.hex));
    EXPECT_EQ(c.read(in), c.values);
    EXPECT_EQ(in.tellg(), c.consumed);
  }
  // The type in the tag is checked against the reader's expected type before any value is read.
  std::istringstream mismatch(fromHex("02000000 04000000 01020304"));
  expectThrowWith<QMException>([&] { MATNumeric<int>(miINT32).deserialize(mismatch); },
                               "Numeric element of type miUINT8 cannot be read as miINT32.");
}

TEST(MATReader, ElementLevelDispatch) {
  std::streamoff consumed = 0;
  // A small-form element where an element stands: nothing to return, its 8 bytes consumed.
  EXPECT_EQ(readOne(fromHex("05000400 07000000 aa"), consumed), nullptr);
  EXPECT_EQ(consumed, 8);

  // Three uint8 values take 8 + 3 + 5 padding = 16 bytes.
  auto numeric = readOne(fromHex("02000000 03000000 01020300 00000000 aa"), consumed);
  ASSERT_NE(dynamic_cast<MATNumeric<unsigned char>*>(numeric.get()), nullptr);
  EXPECT_EQ(static_cast<MATNumeric<unsigned char>&>(*numeric).data, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(consumed, 16);

  // Three tag types the reader does not dispatch end in the same exception.
  for (const char* hex : {"10000000 00000000", "08000000 00000000", "00000000 00000000"}) {
    SCOPED_TRACE(hex);
    expectThrowWith<QMException>([&] { readOne(fromHex(hex), consumed); }, "Not yet implemented.");
  }
  // A matrix whose flags name a sparse class is refused the same way.
  const std::string sparse =
      "0e000000 30000000 06000000 08000000 05000000 00000000 05000000 08000000 00000000 00000000";
  expectThrowWith<QMException>([&] { readOne(fromHex(sparse), consumed); }, "Not yet implemented.");
}

TEST(MATReader, DoublesStoredCompactlyAreWidened) {
  std::streamoff consumed = 0;
  const std::string uint8Stored =
      "0e000000 38000000 06000000 08000000 06000000 00000000 05000000 08000000 02000000 03000000"
      " 01000000 00000000 02000000 06000000 01020304 05060000 aa";
  // Six values stored in a narrower integer type come back as doubles. The position stops short of
  // the trailing marker byte.
  const auto element = readOne(fromHex(uint8Stored), consumed);
  EXPECT_EQ(arrayOf<double>(element).realData, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(consumed, 64);

  const std::string int16Stored =
      "0e000000 38000000 06000000 08000000 06000000 00000000 05000000 08000000 01000000 02000000"
      " 01000000 00000000 03000400 feff0500";
  // Widening keeps the sign of the stored int16 values.
  EXPECT_EQ(arrayOf<double>(readOne(fromHex(int16Stored), consumed)).realData, (std::vector<double>{-2, 5}));

  const std::string singleStored =
      "0e000000 38000000 06000000 08000000 06000000 00000000 05000000 08000000 01000000 01000000"
      " 01000000 00000000 07000000 04000000 0000803f 00000000";
  // Single-precision storage of a double matrix is refused as an API exception, unlike the integer
  // storages above.
  try {
    readOne(fromHex(singleStored), consumed);
    ADD_FAILURE() << "a double stored as miSINGLE was read";
  } catch (const QMAPIException& e) {
    EXPECT_STREQ(e.what(), "Unsupported compression method of double values.");
  }
}

TEST(MATReader, ComplexPartsAreReadEachWithItsTagAndPadding) {
  // The real part is all zeros, yet the array must still read back as complex. The real and
  // imaginary parts each carry their own tag and padding.
  auto written = std::make_shared<MATArray<double>>("z", 1, 2, mxDOUBLE_CLASS, std::vector<double>{0.0, 0.0},
                                                    std::vector<double>{1.5, -2.0});
  std::streamoff consumed = 0;
  const std::string bytes = serialized(*written);
  const auto element = readOne(bytes + "\xaa", consumed);
  const auto& array = arrayOf<double>(element);
  EXPECT_TRUE(array.isComplex);
  EXPECT_EQ(array.realData, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(array.imagData, (std::vector<double>{1.5, -2.0}));
  EXPECT_EQ(consumed, static_cast<std::streamoff>(bytes.size()));

  // Complex storage is read the same way for single-precision arrays.
  auto single = std::make_shared<MATArray<float>>("", 1, 2, mxSINGLE_CLASS, std::vector<float>{1, 2},
                                                  std::vector<float>{3, 4});
  const MATBase::Ptr_t singleRead = readOne(serialized(*single), consumed);
  const auto& read = arrayOf<float>(singleRead);
  EXPECT_EQ(read.realData, (std::vector<float>{1, 2}));
  EXPECT_EQ(read.imagData, (std::vector<float>{3, 4}));
}

TEST(MATReader, ArraysGoByTheirDimensions) {
  std::streamoff consumed = 0;
  auto int16 = std::make_shared<MATArray<short>>("", 1, 3, mxINT16_CLASS, std::vector<short>{1, -2, 3});
  const std::string bytes = serialized(*int16);
  EXPECT_EQ(arrayOf<short>(readOne(bytes + "\xaa", consumed)).realData, (std::vector<short>{1, -2, 3}));
  EXPECT_EQ(consumed, static_cast<std::streamoff>(bytes.size()));

  // The data tag says 4 bytes; the dimensions give two int32 values, which are read.
  const std::string disagreeing =
      "0e000000 38000000 06000000 08000000 0c000000 00000000 05000000 08000000 01000000 02000000"
      " 01000000 00000000 05000000 04000000 07000000 08000000";
  EXPECT_EQ(arrayOf<int>(readOne(fromHex(disagreeing), consumed)).realData, (std::vector<int>{7, 8}));

  // More than two extents are folded into the columns: a 2 x 1 x 2 array has 4 values.
  const std::string threeExtents =
      "0e000000 40000000 06000000 08000000 09000000 00000000 05000000 0c000000 02000000 01000000"
      " 02000000 00000000 01000000 00000000 02000000 04000000 01020304 00000000 aa";
  const MATBase::Ptr_t foldedRead = readOne(fromHex(threeExtents), consumed);
  const auto& folded = arrayOf<unsigned char>(foldedRead);
  EXPECT_EQ(folded.realData, (std::vector<unsigned char>{1, 2, 3, 4}));
  // The extents 2 x 1 x 2 fold to 2 rows and 1 * 2 = 2 columns, which is why four values were
  // read.
  EXPECT_EQ(static_cast<const MATDimension&>(*folded.children[1]).columns, 2);
  EXPECT_EQ(consumed, 72);
}

/// A stream that cannot seek, as a pipe: it cannot tell how many bytes it holds.
class OneWayBuffer : public std::streambuf {
 public:
  // The whole string becomes the get area. No seek is overridden, so std::streambuf's default seek
  // fails and tellg reports -1, leaving the reader unable to measure what remains.
  explicit OneWayBuffer(std::string bytes) : m_bytes(std::move(bytes)) {
    setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size());
  }

 private:
  // The member owns the bytes the get area points into, so they live as long as the buffer does.
  std::string m_bytes;
};

/// Arrays of many values are read in one piece when the input shows it holds them, block
/// by block otherwise; both give the values, skip the padding, and end short input in the
/// same exception.
TEST(MATReader, LargeArraysReadTheSameFromSeekableAndOneWayStreams) {
  // The counts are odd. The int32 data, 20001 * 4 = 80004 bytes, then needs 4 padding bytes, while
  // 10001 doubles need none.
  std::vector<double> doubles(10001);
  std::vector<int> integers(20001);
  // The values are distinct and partly fractional, so a misplaced or dropped value cannot go
  // unnoticed. The largest integer, 20000 * 7919 - 5, fits in int.
  for (std::size_t i = 0; i < doubles.size(); ++i) doubles[i] = 0.5 * static_cast<double>(i) - 7;
  for (std::size_t i = 0; i < integers.size(); ++i) integers[i] = static_cast<int>(i * 7919) - 5;
  // The imaginary part is the reversed real part, so mixing up the two parts shows.
  std::vector<double> imaginary(doubles.rbegin(), doubles.rend());
  auto real = std::make_shared<MATArray<double>>("", 1, doubles.size(), mxDOUBLE_CLASS, std::vector<double>(doubles));
  auto complex = std::make_shared<MATArray<double>>("", 1, doubles.size(), mxDOUBLE_CLASS,
                                                    std::vector<double>(doubles), std::vector<double>(imaginary));
  auto narrow = std::make_shared<MATArray<int>>("", 1, integers.size(), mxINT32_CLASS, std::vector<int>(integers));
  const std::string bytes = serialized(*real) + serialized(*complex) + serialized(*narrow);
  for (const bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "one way");
    const auto read = [seekable](const std::string& input) {
      OneWayBuffer oneWay(input);
      std::istringstream seekableIn(input);
      std::istream oneWayIn(&oneWay);
      std::istream& in = seekable ? static_cast<std::istream&>(seekableIn) : oneWayIn;
      std::vector<MATBase::Ptr_t> elements;
      for (int i = 0; i < 3; ++i) elements.push_back(readElement(in));
      // The marker byte must come next, which proves the three elements and all their padding were
      // consumed exactly.
      EXPECT_EQ(in.get(), 0xaa);
      return elements;
    };
    const auto elements = read(bytes + "\xaa");
    EXPECT_EQ(arrayOf<double>(elements[0]).realData, doubles);
    EXPECT_EQ(arrayOf<double>(elements[1]).realData, doubles);
    EXPECT_EQ(arrayOf<double>(elements[1]).imagData, imaginary);
    EXPECT_EQ(arrayOf<int>(elements[2]).realData, integers);
    // The last value, and the padding after it, cut off.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{8}}) {
      SCOPED_TRACE(cut);
      expectThrowWith<QMException>([&] { read(bytes.substr(0, bytes.size() - cut)); }, "Unexpected end of MAT data");
    }
  }
}

TEST(MATReader, NamesKeepTheirDots) {
  const std::string dotted =
      "0e000000 38000000 06000000 08000000 09000000 00000000 05000000 08000000 00000000 00000000"
      " 01000000 03000000 612e6200 00000000 02000000 00000000";
  std::streamoff consumed = 0;
  EXPECT_EQ(matrixName(readOne(fromHex(dotted), consumed)), "a.b");
  // A name of up to 4 characters in the small form.
  const std::string small =
      "0e000000 30000000 06000000 08000000 09000000 00000000 05000000 08000000 00000000 00000000"
      " 01000300 612e6200 02000000 00000000";
  EXPECT_EQ(matrixName(readOne(fromHex(small), consumed)), "a.b");
}

TEST(MATReader, CompressedElementsGiveTheElementTheyHold) {
  for (const bool padded : {true, false}) {
    SCOPED_TRACE(padded ? "padded" : "unpadded, as MATLAB and scipy write it");
    const std::string compressed = compressedElement(kDoubleRowXDeflated, padded);
    // The empty element after the compressed one checks that reading resumes at the right byte
    // with and without padding.
    const auto elements = readAllElements(compressed + fromHex(kEmptyElementHex));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(arrayOf<double>(elements[0]).realData, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(matrixName(elements[0]), "x");
    EXPECT_EQ(arrayOf<unsigned char>(elements[1]).realData.size(), 0u);
    std::streamoff consumed = 0;
    readOne(compressed, consumed);
    // The position covers the whole compressed element, trailing padding included.
    EXPECT_EQ(consumed, static_cast<std::streamoff>(compressed.size()));
  }
  // Compressed nothing: no element, and the stream goes on after it.
  std::streamoff consumed = 0;
  EXPECT_EQ(readOne(compressedElement("789c030000000001", true) + "\xaa", consumed), nullptr);
  // Sixteen bytes is the 8-byte tag plus 8 compressed bytes. That is already a multiple of 8, so
  // no padding follows.
  EXPECT_EQ(consumed, 16);
}

TEST(MATReader, StructsCellsStringsAndLogicalsReadBackWhole) {
  auto structure = std::make_shared<MATStruct>("s", 1, 2, std::vector<std::string>{"alpha", "b"});
  structure->setField(0, 0, 0, std::make_shared<MATArray<int>>("", 1, 2, mxINT32_CLASS, std::vector<int>{5, -6}));
  auto cell = std::make_shared<MATCell>("", 1, 3);
  cell->setCell(0, makeStringElement("abc\xe9"));
  cell->setCell(1, std::make_shared<MATLogicArray<bool>>("", true));
  cell->setCell(2, makeUInt32Scalar(7));
  structure->setField(0, 1, 1, cell);
  const std::string bytes = serialized(*structure);

  std::streamoff consumed = 0;
  const auto read = readOne(bytes + "\xaa", consumed);
  EXPECT_EQ(consumed, static_cast<std::streamoff>(bytes.size()));
  const auto* readStruct = dynamic_cast<const MATStruct*>(read.get());
  ASSERT_NE(readStruct, nullptr);
  EXPECT_EQ(readStruct->fieldNames, (std::vector<std::string>{"alpha", "b"}));
  // Children 0 to 4 are the flags, dimensions, name, field-name length and field names, so the
  // values begin at 5. Two struct elements with two fields each give 5 + 4 = 9 children.
  EXPECT_EQ(readStruct->firstField, 5u);
  ASSERT_EQ(readStruct->children.size(), 9u);
  EXPECT_NE(dynamic_cast<const MATFlags*>(read->children[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const MATDimension*>(read->children[1].get()), nullptr);
  EXPECT_EQ(matrixName(read), "s");
  // The width is the longest name, "alpha" at 5 characters, plus one: 6.
  EXPECT_EQ(static_cast<const MATFieldNameLength&>(*read->children[3]).nameLength, 6);
  // The values run field by field within each struct element, at index 5 + 2 * element + field.
  EXPECT_EQ(arrayOf<int>(read->children[5]).realData, (std::vector<int>{5, -6}));
  EXPECT_EQ(arrayOf<unsigned char>(read->children[6]).realData.size(), 0u);  // unset: the empty element
  EXPECT_EQ(arrayOf<unsigned char>(read->children[7]).realData.size(), 0u);

  const auto* readCell = dynamic_cast<const MATCell*>(read->children[8].get());
  ASSERT_NE(readCell, nullptr);
  // The cell's three header children are followed by its three values at 3 to 5.
  ASSERT_EQ(readCell->children.size(), 6u);
  const auto* text = dynamic_cast<const MATString*>(readCell->children[3].get());
  ASSERT_NE(text, nullptr);
  // The byte 0xe9 comes back as one UTF-16 unit of the same value.
  EXPECT_EQ(text->text, (std::vector<uint16_t>{'a', 'b', 'c', 0xe9}));
  const auto& logical = arrayOf<unsigned char>(readCell->children[4]);
  EXPECT_TRUE(static_cast<const MATFlags&>(*logical.children[0]).logical);
  EXPECT_EQ(logical.realData, (std::vector<unsigned char>{1}));
  EXPECT_EQ(arrayOf<unsigned int>(readCell->children[5]).realData, (std::vector<unsigned int>{7}));

  // What was read writes itself again to the same bytes when nothing was compacted.
  EXPECT_EQ(serialized(*read->children[5]), serialized(*structure->children[5]));
}

TEST(MATReader, LogicalScalarReadsItsValue) {
  MATLogicArray<bool> written("flag", true);
  const std::string bytes = serialized(written);
  // The offset 24 is the 8-byte element tag plus the 16-byte flags subelement.
  // MATLogicArray::deserialize starts reading after them.
  std::istringstream in(bytes.substr(24) + "\xaa");  // after the tag and the flags
  MATLogicArray<bool> read("", false);
  read.deserialize(in);
  EXPECT_TRUE(read.value());
  // The name read by deserialize is checked through a shared copy, because matrixName takes a
  // pointer.
  EXPECT_EQ(matrixName(std::make_shared<MATLogicArray<bool>>(read)), "flag");
  // Everything but the trailing marker byte was consumed.
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size() - 24));
}

TEST(MATReader, CharacterDataOfEveryStoredType) {
  struct Case {
    const char* name;
    std::string data;  // the character data subelement
    std::vector<uint16_t> units;
  };
  const Case cases[] = {
      {"miUINT16", "04000000 04000000 6100e900 00000000", {0x61, 0xe9}},
      {"miUTF8 in the small form, as scipy writes short texts", "10000300 61c3a900", {0x61, 0xe9}},
      {"miUTF8 beyond the BMP", "10000000 04000000 f09f9880 00000000", {0xd83d, 0xde00}},
      {"miUINT8", "02000200 61e90000", {0x61, 0xe9}},
      {"miUTF32", "12000000 04000000 00f60100 00000000", {0xd83d, 0xde00}},
  };
  // Every case shares this header and supplies only its character data subelement, with the empty
  // element appended after it.
  const std::string head =
      "0e000000 00000000 06000000 08000000 04000000 00000000 05000000 08000000 01000000 02000000"
      " 01000000 00000000 ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Texts beyond the BMP, from UTF-8 or UTF-32, come back as a surrogate pair of UTF-16 units.
    const auto elements = readAllElements(fromHex(head + c.data) + fromHex(kEmptyElementHex));
    ASSERT_EQ(elements.size(), 2u);
    const auto* text = dynamic_cast<const MATString*>(elements[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, c.units);
  }
  // The byte at offset 1 is not a UTF-8 continuation byte, so the error names that offset.
  expectThrowWith<QMException>([&] { readAllElements(fromHex(head + "10000200 c3280000")); },
                               "malformed UTF-8 at byte 1");
  expectThrowWith<QMException>([&] { readAllElements(fromHex(head + "09000000 00000000")); },
                               "Character data of type miDOUBLE is not supported.");
}

TEST(MATReader, EveryStepIsLoggedAtStatusSeverity) {
  auto structure = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"a", "bc"});
  const std::string bytes =
      compressedElement(kDoubleRowXDeflated, false) + fromHex("05000400 07000000") + serialized(*structure);
  // Messages are captured at status severity while the three elements are read.
  LogCapture log(logging::status);
  readAllElements(bytes);
  // In these lines, "zipped: 1" marks the compressed element, and "compressed: 1" marks the small
  // form, both for the bare element and for the one-value subelements. The inflate line, 52 to 88
  // bytes, comes between the outer tag and the inner element's tags.
  const std::vector<std::string> expected = {
      "Deserialized MATTag: Type: miCOMPRESSED, bytes: 52, compressed: 0, zipped: 1.",
      "Decompressed data from size 52 to 88",
      "Deserialized MATTag: Type: miMATRIX, bytes: 80, compressed: 0, zipped: 0.",
      "Deserialized MATTag: Type: miUINT32, bytes: 8, compressed: 0, zipped: 0.",
      "Deserialized MATFlags: Type: mxDOUBLE_CLASS, complex: 0, global: 0, logical: 0.",
      "Deserializing MATArray.",
      "Deserializing MATDimensions.",
      "Deserialized MATTag: Type: miINT32, bytes: 8, compressed: 0, zipped: 0.",
      "Deserializing MATName.",
      "Deserialized MATTag: Type: miINT8, bytes: 1, compressed: 0, zipped: 0.",
      "Deserialized MATTag: Type: miDOUBLE, bytes: 24, compressed: 0, zipped: 0.",
      "Deserialized MATTag: Type: miINT32, bytes: 4, compressed: 1, zipped: 0.",
      "Deserialized MATTag: Type: miMATRIX, bytes: 176, compressed: 0, zipped: 0.",
      "Deserialized MATTag: Type: miUINT32, bytes: 8, compressed: 0, zipped: 0.",
      "Deserialized MATFlags: Type: mxSTRUCT_CLASS, complex: 0, global: 0, logical: 0.",
      "Deserializing MATStruct.",
      "Deserializing MATDimensions.",
      "Deserialized MATTag: Type: miINT32, bytes: 8, compressed: 0, zipped: 0.",
      "Deserializing MATName.",
      "Deserialized MATTag: Type: miINT8, bytes: 0, compressed: 0, zipped: 0.",
      "Deserializing MATNumeric.",
      "Deserialized MATTag: Type: miINT32, bytes: 4, compressed: 1, zipped: 0.",
      "Deserialized MATFieldNameLength: 3.",
      "Deserialized MATTag: Type: miINT8, bytes: 6, compressed: 0, zipped: 0.",
      "Deserialized MATFieldNames.",
      "a",
      "bc",
  };
  std::vector<std::string> messages = log.messages("status");
  // Checking the count first means the resize below can only shorten the list.
  ASSERT_GE(messages.size(), expected.size());
  messages.resize(expected.size());  // the two empty values repeat the array lines
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace test
}  // namespace quelmar
