// Unpacking of 12-, 16- and 24-bit scope samples, against numpy's reading of the same
// bytes (data/make_scope_sample_fixture.py) and the documented examples.
#include "ScopeSampleDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quelmar;

namespace {

#include "data/ScopeSampleFixture.inc"

// Decodes into an area holding capacity elements of T followed by 8 guard bytes, all set to 0xEE,
// then checks that every guard byte is unchanged and returns only the filled prefix; the area is
// marked wide exactly when T is 4 bytes.
template <class T>
std::vector<T> decode(const uint8_t* bytes, std::size_t size, uint32_t encoding, uint32_t capacity, uint32_t skip = 0,
                      uint32_t* filledOut = nullptr) {
  // The extra 8 bytes of 0xEE detect any write past capacity, since a decoder that overran would
  // change them.
  std::vector<uint8_t> area(std::size_t{capacity} * sizeof(T) + 8, 0xEE);
  ScopeSampleArea target;
  target.base = area.data();
  target.wide = sizeof(T) == 4;
  target.capacity = capacity;
  uint32_t filled = 0;
  decodeScopeSamples(bytes, size, encoding, target, filled, skip);
  if (filledOut != nullptr) *filledOut = filled;
  for (std::size_t i = capacity * sizeof(T); i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << "written past the area";
  std::vector<T> out(filled);
  // The copy is skipped for zero samples because data() of an empty vector may be null, and
  // passing null to memcpy is undefined even with size 0.
  if (filled > 0) std::memcpy(out.data(), area.data(), filled * sizeof(T));
  return out;
}

}  // namespace

// The test expects encodings 1 and 5 to unpack the same bytes identically as 12-bit samples, and
// encodings 3 and 7 identically as 24-bit samples.
TEST(ScopeSampleDecoder, AgreesWithNumpy) {
  for (uint32_t encoding : {1u, 5u}) {
    const auto got = decode<int16_t>(kPacked12, sizeof(kPacked12), encoding, 1000);
    EXPECT_EQ(got, std::vector<int16_t>(std::begin(kUnpacked12), std::end(kUnpacked12))) << encoding;
  }
  for (uint32_t encoding : {3u, 7u}) {
    const auto got = decode<int32_t>(kPacked24, sizeof(kPacked24), encoding, 1000);
    EXPECT_EQ(got, std::vector<int32_t>(std::begin(kUnpacked24), std::end(kUnpacked24))) << encoding;
  }
}

TEST(ScopeSampleDecoder, DocumentedGroups) {
  const uint8_t twelve[] = {0x21, 0x43, 0x65};
  // Trace: 0x21 with the low nibble of 0x43 gives 0x321, and the high nibble 4 with 0x65 gives
  // 0x654; each sample sits in the top 12 bits, so the results are 0x3210 and 0x6540.
  EXPECT_EQ(decode<int16_t>(twelve, 3, 1, 10), (std::vector<int16_t>{0x3210, 0x6540}));
  const uint8_t sixteen[] = {0x01, 0x80, 0xFF, 0x7F};
  // The bytes are little-endian: 0x8001 reads as -32767 and 0x7FFF as 32767.
  EXPECT_EQ(decode<int16_t>(sixteen, 4, 2, 10), (std::vector<int16_t>{-32767, 32767}));
  // Each 3-byte group fills the top three bytes of an int32 and leaves the low byte zero, so bytes
  // 1,2,3 become 0x03020100.
  const uint8_t twentyFour[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80};
  const auto wide = decode<int32_t>(twentyFour, 12, 3, 10);
  ASSERT_EQ(wide.size(), 4u);
  for (int32_t v : wide) EXPECT_EQ(v & 0xFF, 0);
  EXPECT_EQ(wide[0], 0x03020100);
  EXPECT_EQ(static_cast<uint32_t>(wide[3]), 0x800B0A00u);
  EXPECT_TRUE(decode<int16_t>(sixteen, 4, 4, 10).empty()) << "encoding 4 carries no samples";
}

TEST(ScopeSampleDecoder, NeverPastTheBytesOrTheArea) {
  struct Case {
    const char* name;
    uint32_t encoding;
    std::size_t size;
    uint32_t capacity;
    uint32_t skip;
    uint32_t filled;
    uint32_t skipLeft;
  };
  // Traces: 7 bytes of 12-bit data form two full groups, giving 4 samples; 40 bytes of 16-bit data
  // give 20 samples, which capacity 7 cuts to 7 or a skip of 5 cuts to 15; 8 bytes give 4 samples,
  // so a skip of 9 leaves 5 still to skip.
  const Case cases[] = {
      {"incomplete 12-bit group dropped", 1, 7, 100, 0, 4, 0},
      {"odd 16-bit byte dropped", 2, 5, 100, 0, 2, 0},
      {"incomplete 24-bit group dropped", 3, 8, 100, 0, 2, 0},
      {"area full", 2, 40, 7, 0, 7, 0},
      {"skipped samples take no room", 2, 40, 100, 5, 15, 0},
      {"skip beyond the data", 2, 8, 100, 9, 0, 5},
  };
  std::vector<uint8_t> bytes(64, 0x11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size));
    // The area is sized for 4-byte samples plus 4 guard bytes, so for 2-byte samples the guard
    // region starts at capacity * 2.
    std::vector<uint8_t> area(std::size_t{c.capacity} * 4 + 4, 0xEE);
    ScopeSampleArea target;
    target.base = area.data();
    target.wide = c.encoding == 3;
    target.capacity = c.capacity;
    uint32_t filled = 0;
    uint32_t skip = c.skip;
    decodeScopeSamples(exact.data(), exact.size(), c.encoding, target, filled, skip);
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(skip, c.skipLeft);
    const std::size_t width = target.wide ? 4 : 2;
    for (std::size_t i = std::size_t{c.capacity} * width; i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE);
  }
}

TEST(ScopeSampleDecoder, CountsWithoutStoring) {
  std::vector<uint8_t> area(16, 0xEE);
  ScopeSampleArea target;
  target.base = area.data();
  target.store = false;
  target.capacity = 100;
  // filled starts at 3 and is added to: 12 bytes of 24-bit data are 4 samples, giving 7, while
  // store = false leaves every byte of the area untouched.
  uint32_t filled = 3;
  uint32_t skip = 0;
  decodeScopeSamples(kPacked24, 12, 3, target, filled, skip);
  EXPECT_EQ(filled, 7u);
  EXPECT_EQ(area, std::vector<uint8_t>(16, 0xEE));
}
