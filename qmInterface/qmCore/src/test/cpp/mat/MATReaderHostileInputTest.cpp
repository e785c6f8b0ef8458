// Input the reader must not trust: short, corrupt or hostile counts, deep nesting and
// inflated data beyond its cap all end in QMException, never in a crash, a hang or a
// huge allocation (this program also runs under AddressSanitizer). Compressed bytes were
// made with Python's zlib.compress (level 9 for the zeros).
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATCell.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "MATTestSupport.h"
#include "PythonOracle.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quelmar {
namespace test {
namespace {

/// 100000 zero bytes compressed with zlib level 9.
const std::string kZerosDeflated =
    "78daedc13101000000c2a0f54f6d0d0fa0000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000080570386af0001";

/// A struct of one field "ab" whose field-name width element is given.
std::string structWithWidth(const std::string& widthHex) {
  return fromHex("0e000000 00000000 06000000 08000000 02000000 00000000 05000000 08000000 01000000 01000000"
                 " 01000000 00000000 " +
                 widthHex + " 01000000 03000000 61620000 00000000") +
         fromHex(kEmptyElementHex);
}

// Cutting 20 bytes off a valid deflate stream must surface zlib's own error code as a
// QMAPIException with this exact text. Nothing follows the code in the expected text, so no
// message string reaches it in the truncated case. The substr needs the sample to be at least 20
// bytes long.
TEST(MATReaderHostileInput, BrokenCompressedDataNamesZlibsError) {
  std::string truncated = kDoubleRowXDeflated.substr(0, kDoubleRowXDeflated.size() - 20);
  try {
    readAllElements(compressedElement(truncated, true));
    ADD_FAILURE() << "truncated zlib data was read";
  } catch (const QMAPIException& e) {
    EXPECT_STREQ(e.what(), "Error during zlib decompression: (-5) ");
  }
  // Eight arbitrary bytes have no valid zlib header, so zlib rejects them at once and its
  // header-check message is passed on.
  expectThrowWith<QMAPIException>([] { readAllElements(compressedElement("0102030405060708", true)); },
                                  "Error during zlib decompression: (-3) incorrect header check");
}

// The cap given to decompressVector is inclusive. Inflating exactly 100000 bytes under a limit of
// 100000 succeeds, and one byte less fails.
TEST(MATReaderHostileInput, InflatedOutputIsCapped) {
  // The lambda runs at once, so the hex constant becomes a const byte vector without a mutable
  // temporary left in scope.
  const std::vector<uint8_t> compressed = [] {
    const std::string bytes = fromHex(kZerosDeflated);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }();
  std::vector<uint8_t> output;
  decompressVector(compressed, output, 100000);
  EXPECT_EQ(output.size(), 100000u);
  // A capacity of at most limit plus one shows that the output grew only to the cap, not far past
  // it by repeated doubling.
  EXPECT_LE(output.capacity(), 100001u);
  // The output is emptied before each reuse, so every call starts from zero bytes.
  output.clear();
  expectThrowWith<QMException>([&] { decompressVector(compressed, output, 99999); },
                               "Decompressed data exceeds the limit of 99999 bytes.");
  output.clear();
  // With a limit of 0, even the first inflated byte is over the cap.
  expectThrowWith<QMException>([&] { decompressVector(compressed, output, 0); },
                               "Decompressed data exceeds the limit of 0 bytes.");
}

// The same cap is checked end to end through a file, with one byte more than kMATMaxInflatedBytes
// inflated.
TEST(MATReaderHostileInput, ACompressedElementInflatesNoFurtherThanTheCap) {
  // One byte beyond the cap, compressed by Python's zlib: about 260 kB on file.
  const std::string path = tempHome() + "/inflates_beyond_cap.bin";
  // The script writes a little-endian tag of type 15 (the type that opens the compressed case
  // below) and the deflate length, then the compressed bytes.
  const auto result = runPython(
      "import struct, zlib\n"
      "data = zlib.compress(bytes(" + std::to_string(kMATMaxInflatedBytes + 1) + "), 9)\n"
      "open(" + pyString(path) + ", 'wb').write(struct.pack('<II', 15, len(data)) + data)\n");
  // result.second is the script's exit status, and result.first is its output, shown if the script
  // fails.
  ASSERT_EQ(result.second, 0) << result.first;
  // The expected text stops before the rest of the message, which works because expectThrowWith
  // matches a fragment, as the cases below rely on too.
  expectThrowWith<QMException>([&] { readAllElements(readFile(path)); },
                               "Decompressed data exceeds the limit of " + std::to_string(kMATMaxInflatedBytes));
}

// Names are cut from one packed buffer at a fixed width, so a width below 1 is refused. A negative
// width is reported signed.
TEST(MATReaderHostileInput, FieldNameWidthsThatCannotCutNamesAreRefused) {
  // A struct whose width element holds a usable width reads as a single element, because the
  // appended empty element is consumed as its one field's value.
  EXPECT_EQ(readAllElements(structWithWidth("05000400 03000000")).size(), 1u);
  expectThrowWith<QMException>([] { readAllElements(structWithWidth("05000400 00000000")); },
                               "Field-name width 0 is below 1.");
  expectThrowWith<QMException>([] { readAllElements(structWithWidth("05000400 ffffffff")); },
                               "Field-name width -1 is below 1.");
  // This is a different failure: the width element's tag announces no value at all, so there is no
  // width to check.
  expectThrowWith<QMException>([] { readAllElements(structWithWidth("05000000 00000000")); },
                               "Field-name length element holds no value.");
  // A default-constructed MATFieldNames has a width of 0, so deserializing names with it is
  // refused before any name is cut.
  MATFieldNames names;
  std::istringstream in(fromHex("01000000 02000000 61000000 00000000"));
  expectThrowWith<QMException>([&] { names.deserialize(in); }, "width of 0");
}

TEST(MATReaderHostileInput, HostileCountsEndInExceptionsWithoutHugeAllocations) {
  struct Case {
    const char* name;
    std::string hex;
    const char* fragment;
  };
  const std::string head = "0e000000 ffffffff 06000000 08000000 ";
  // Each case announces far more data than is present. The reader must either refuse the size up
  // front or fail on the missing bytes, never allocate the announced amount first. For 2^31 - 1
  // squared doubles, about 4.6e18 values at 8 bytes each, the product is over the byte count
  // limit, so it is refused before any read.
  const Case cases[] = {
      {"2^31 - 1 squared doubles", head + "06000000 00000000 05000000 08000000 ffffff7f ffffff7f 01000000 00000000"
                                          " 09000000 ffffffff 00000000",
       "exceeds the byte count limit"},
      {"3.6e9 bytes announced, 8 present",
       head + "09000000 00000000 05000000 08000000 60ea0000 60ea0000 01000000 00000000 02000000 00000000 01020304",
       "Unexpected end of MAT data"},
      {"2^62 cells, none present",
       head + "01000000 00000000 05000000 08000000 ffffff7f ffffff7f 01000000 00000000",
       "Unexpected end of MAT data"},
      {"a name of 4 GiB", head + "09000000 00000000 05000000 08000000 00000000 00000000 01000000 ffffffff 61",
       "Unexpected end of MAT data"},
      {"a compressed element of 4 GiB", "0f000000 f0ffffff 789c", "Unexpected end of MAT data"},
      {"a negative extent", head + "09000000 00000000 05000000 08000000 ffffffff 01000000",
       "Negative matrix extent -1"},
      {"flags of 4 bytes", "0e000000 ffffffff 06000000 04000000 09000000", "Array flags subelement of 4 bytes"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the case in any failure message.
    SCOPED_TRACE(c.name);
    expectThrowWith<QMException>([&] { readAllElements(fromHex(c.hex)); }, c.fragment);
  }
  // No fields: however many struct elements the dimensions give, nothing is read.
  const std::string noFields = head +
                               "02000000 00000000 05000000 08000000 ffffff7f ffffff7f 01000000 00000000"
                               " 05000400 01000000 01000000 00000000";
  // With no fields, the element count from the extents drives no reads or allocations, so even
  // extents near 2^31 on both sides cost nothing.
  EXPECT_EQ(readAllElements(fromHex(noFields)).size(), 1u);
}

TEST(MATReaderHostileInput, NestingIsBounded) {
  // The inner scalar is wrapped in depth 1 x 1 cells, each holding the previous element, so depth
  // counts the wrapping cells.
  const auto nested = [](int depth) {
    MATBase::Ptr_t element = makeUInt8Scalar(1);
    for (int i = 0; i < depth; ++i) {
      auto cell = std::make_shared<MATCell>("", 1, 1);
      cell->setCell(0, element);
      element = cell;
    }
    return serialized(*element);
  };
  // Sixty-three wrapping cells are read, and sixty-four are refused, so the limit falls exactly
  // between them.
  EXPECT_EQ(readAllElements(nested(63)).size(), 1u);
  expectThrowWith<QMException>([&] { readAllElements(nested(64)); }, "nested deeper than 64 levels");
  // The count starts afresh with the next element.
  EXPECT_EQ(readAllElements(nested(63)).size(), 1u);
}

/// Encodings of every element kind the reader knows, compressed ones included.
std::vector<std::pair<std::string, std::string>> sampleEncodings() {
  // This 1 x 2 struct with three fields holds a complex double matrix, an int16 row, a string and
  // a cell of a logical and a uint64. One sample then goes through struct, cell, string, logical,
  // integer and complex parsing, and fields left unset are written as well.
  auto root = std::make_shared<MATStruct>("sample", 1, 2, std::vector<std::string>{"values", "text", "cells"});
  root->setField(0, 0, 0, std::make_shared<MATArray<double>>("", 2, 2, mxDOUBLE_CLASS,
                                                             std::vector<double>{1.5, 0, -2, 4},
                                                             std::vector<double>{0, 1, 0, 0}));
  root->setField(0, 1, 0, std::make_shared<MATArray<short>>("", 1, 3, mxINT16_CLASS, std::vector<short>{1, 2, 3}));
  root->setField(0, 0, 1, makeStringElement("hello"));
  auto cell = std::make_shared<MATCell>("", 2, 1);
  cell->setCell(0, std::make_shared<MATLogicArray<bool>>("", true));
  cell->setCell(1, makeUInt64Scalar(99));
  root->setField(0, 1, 2, cell);
  // Next to the tree come a plain double row and the same row compressed, with and without padding
  // after the deflate bytes.
  return {{"struct tree", serialized(*root)},
          {"double row", fromHex(kDoubleRowX)},
          {"compressed, padded", compressedElement(kDoubleRowXDeflated, true)},
          {"compressed, unpadded", compressedElement(kDoubleRowXDeflated, false)}};
}

TEST(MATReaderHostileInput, EveryTruncationEndsInQMException) {
  for (const auto& sample : sampleEncodings()) {
    SCOPED_TRACE(sample.first);
    // The whole encoding must read cleanly first, so every throw below comes from the cut alone.
    ASSERT_NO_THROW(readAllElements(sample.second));
    // In the padded compressed sample, the last 4 bytes are padding. A cut inside them still
    // leaves a whole element, so those cuts are not expected to throw. For a sample of N bytes,
    // cuts then run from 1 to N - 5.
    const std::size_t padding = sample.first == "compressed, padded" ? 4 : 0;
    for (std::size_t cut = 1; cut < sample.second.size() - padding; ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_THROW(readAllElements(sample.second.substr(0, cut)), QMException);
    }
  }
}

TEST(MATReaderHostileInput, EveryBitFlipEndsInAnElementOrQMException) {
  for (const auto& sample : sampleEncodings()) {
    SCOPED_TRACE(sample.first);
    for (std::size_t bit = 0; bit < 8 * sample.second.size(); ++bit) {
      std::string bytes = sample.second;
      // bit / 8 picks the byte and bit % 8 the bit inside it. For example, bit 13 flips bit 5 of
      // byte 1.
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
      try {
        // A flip may produce another valid element, which is fine. Only an exception outside the
        // QMException family fails the test.
        readAllElements(bytes);
      } catch (const QMException&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "bit " << bit << ": " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
