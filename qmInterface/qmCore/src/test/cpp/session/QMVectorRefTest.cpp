/*
 * Tests QMVectorRef, a typed view over elements, and makeVectorData, which turns a view, or a
 * pointer, type and count, into a CoreVectorData holding the elements' little-endian bytes. Each
 * element type is checked for its width, byte size, bytes and stored type code, and ASCIIZ text is
 * stored as bytes with code 0. A zero count gives an empty vector that keeps its type. Unknown
 * types, null data with a nonzero count and overflowing byte sizes throw. copyOf puts its bytes in
 * a keeper that copies of the view share, while a plain view only borrows.
 */
#include "QMVectorRef.h"

#include "QMClientException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quelmar {
namespace {

using test::expectThrowWith;

/// Little-endian bytes of each value, written by hand so the test does not reuse the
/// memory-copy path it checks.
template <class T>
std::vector<uint8_t> leBytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes;
  for (const T& value : values) {
    uint64_t bits = 0;
    // The value's bytes fill the low sizeof(T) bytes of bits on a little-endian host; for uint16
    // 0x0203 the loop then pushes 0x03 and then 0x02.
    std::memcpy(&bits, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

// width is the expected elementSize(), storedType the expected CoreVectorData element code, and
// expected the exact bytes that both the view and the stored vector must hold.
struct TypedCase {
  const char* name;
  QMVectorElementType_enum type;
  const void* data;
  std::size_t count;
  uint32_t width;
  uint32_t storedType;
  std::vector<uint8_t> expected;
};

TEST(QMVectorRef, ElementTypesGiveWidthsBytesAndStoredTypes) {
  const std::vector<uint8_t> u8 = {1, 2, 255};
  const std::vector<uint16_t> u16 = {1, 0x0203, 0xFFFF};
  const std::vector<uint32_t> u32 = {0x01020304u, 7};
  const std::vector<uint64_t> u64 = {0x0102030405060708ull};
  const std::vector<float> f32 = {1.5f, -2.0f};
  const std::vector<double> f64 = {1.0, 2.5, -3.25};
  const char text[] = "abc";
  // Stored codes 0 to 5 run from uint8 to double; the text case passes count 3, so the terminating
  // zero of "abc" is not part of the value.
  const TypedCase cases[] = {
      {"uint8", QM_VECTOR_UINT8, u8.data(), u8.size(), 1, 0, u8},
      {"uint16", QM_VECTOR_UINT16, u16.data(), u16.size(), 2, 1, leBytes(u16)},
      {"uint32", QM_VECTOR_UINT32, u32.data(), u32.size(), 4, 2, leBytes(u32)},
      {"uint64", QM_VECTOR_UINT64, u64.data(), u64.size(), 8, 3, leBytes(u64)},
      {"float", QM_VECTOR_FLOAT, f32.data(), f32.size(), 4, 4, leBytes(f32)},
      {"double", QM_VECTOR_DOUBLE, f64.data(), f64.size(), 8, 5, leBytes(f64)},
      {"text arrives as uint8", QM_VECTOR_ASCIIZ, text, 3, 1, 0, {'a', 'b', 'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QMVectorRef view(c.data, c.type, c.count);
    EXPECT_EQ(view.elementSize(), c.width);
    ASSERT_EQ(view.byteSize(), c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(view.bytes(), view.bytes() + view.byteSize()), c.expected);

    // Beyond copying the bytes, makeVectorData must leave timestamp and flags at zero.
    const CoreVectorData value = makeVectorData(view);
    EXPECT_EQ(value.elementType, c.storedType);
    EXPECT_EQ(value.timestamp, 0u);
    EXPECT_EQ(value.flags, 0u);
    ASSERT_NE(value.vector, nullptr);
    EXPECT_EQ(*value.vector, c.expected);
  }
}

TEST(QMVectorRef, ZeroCountGivesEmptyValueWithType) {
  for (const auto type : {QM_VECTOR_DOUBLE, QM_VECTOR_UINT16, QM_VECTOR_ASCIIZ}) {
    SCOPED_TRACE(type);
    // Null data is accepted here only because the count is 0.
    const CoreVectorData value = makeVectorData(nullptr, type, 0);
    // ASCIIZ is stored as code 0 (uint8); every other type keeps its enum value as the stored
    // code.
    EXPECT_EQ(value.elementType, type == QM_VECTOR_ASCIIZ ? 0u : static_cast<uint32_t>(type));
    ASSERT_NE(value.vector, nullptr);
    EXPECT_TRUE(value.vector->empty());
  }
}

TEST(QMVectorRef, RefusesUnknownTypesNullDataAndHugeCounts) {
  const double values[] = {1.0};
  // 7, 100 and -1 lie outside the element types used above.
  for (const int32_t code : {7, 100, -1}) {
    SCOPED_TRACE(code);
    const auto type = static_cast<QMVectorElementType_enum>(code);
    expectThrowWith<QMAPIException>([&] { makeVectorData(values, type, 1); },
                                    "Illegal data type during processsing of set command.");
    // Building a view with a bad type does not throw: elementSize() reports 0, and the refusal
    // comes only when byteSize() is asked for.
    const QMVectorRef view(values, type, 1);
    EXPECT_EQ(view.elementSize(), 0u);
    expectThrowWith<QMAPIException>([&] { view.byteSize(); }, "Illegal vector element type " + std::to_string(code));
  }
  // The type is refused before the data is looked at.
  expectThrowWith<QMAPIException>([] { makeVectorData(nullptr, static_cast<QMVectorElementType_enum>(7), 5); },
                                  "Illegal data type");
  // Null data with a nonzero count is refused, and the message names the count.
  expectThrowWith<QMAPIException>([] { makeVectorData(nullptr, QM_VECTOR_DOUBLE, 2); }, "null for a count of 2");
  expectThrowWith<QMAPIException>([] { QMVectorRef(nullptr, QM_VECTOR_UINT8, 1).bytes(); }, "null");
  // On a 64-bit size_t, (2^64-1)/4 elements of 8 bytes each need more than 2^64 bytes, so the size
  // must raise std::length_error instead of wrapping around.
  const auto huge = std::numeric_limits<std::size_t>::max() / 4;
  EXPECT_THROW(makeVectorData(values, QM_VECTOR_DOUBLE, huge), std::length_error);
  EXPECT_THROW(QMVectorRef(values, QM_VECTOR_UINT64, huge).byteSize(), std::length_error);
}

TEST(QMVectorRef, CopyOwnsItsBytesAndSharesThemWithCopies) {
  std::vector<uint16_t> source = {10, 20, 30};
  const QMVectorRef copy = QMVectorRef::copyOf(source.data(), QM_VECTOR_UINT16, source.size());
  // Overwriting the source after copyOf shows that the copy no longer depends on it.
  source.assign({0, 0, 0});
  ASSERT_NE(copy.keeper, nullptr);
  EXPECT_EQ(copy.data, copy.keeper->data());
  EXPECT_EQ(*copy.keeper, leBytes(std::vector<uint16_t>{10, 20, 30}));
  // Copying the view shares the same keeper pointer; the bytes are not duplicated.
  const QMVectorRef second = copy;
  EXPECT_EQ(second.keeper, copy.keeper);
  EXPECT_EQ(*makeVectorData(second).vector, *copy.keeper);

  // A view built directly has no keeper and points at the caller's memory.
  const QMVectorRef borrowed(source.data(), QM_VECTOR_UINT16, source.size());
  EXPECT_EQ(borrowed.keeper, nullptr);
  EXPECT_EQ(borrowed.data, source.data());
  // copyOf checks the type as well, before it copies anything.
  expectThrowWith<QMAPIException>(
      [] { QMVectorRef::copyOf(nullptr, static_cast<QMVectorElementType_enum>(9), 1); }, "Illegal vector element type 9");
}

}  // namespace
}  // namespace quelmar
