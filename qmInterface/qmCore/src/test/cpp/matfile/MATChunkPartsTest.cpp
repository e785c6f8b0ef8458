// Per-field arrays of chunks: large ones are streamed from the chunk's samples and write
// the bytes of the held column, laid out column-major for grids; a chunk that dies with
// the conversion (the stand-in of a node's last value) leaves no reference behind.
#include "MATChunkParts.h"

#include "MATArray.h"
#include "MATFileTestSupport.h"
#include "MATStreamedArray.h"
#include "MATStruct.h"
#include "SampleNodes.h"
#include "SampleRecords.h"
#include "ValueNodes.h"
#include "ValueRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_chunk_parts_test {

// 600 x 500 samples: each field, 4-byte ones included, is past the streaming size.
constexpr uint32_t kGridRows = 600;
constexpr uint32_t kGridColumns = 500;
constexpr std::size_t kSamples = std::size_t{kGridRows} * kGridColumns;
static_assert(kSamples * 4 >= kMATStreamedFieldBytes, "every field of the large chunks is streamed");

using Lines = std::vector<std::string>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The bytes of an element as a parent writes it, its counts set first.
std::string bytesOf(MATBase& element) {
  updateTagSizes(element);
  std::ostringstream out;
  element.serialize(out);
  return out.str();
}

/// The held array of one field, column-major spelled out here rather than taken from
/// the code under test.
template <class V, class Sample, class Field>
MATBase::Ptr_t heldColumn(const std::vector<Sample>& samples, std::size_t rows, std::size_t columns, Field field) {
  std::vector<V> values;
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t r = 0; r < rows; ++r) values.push_back(static_cast<V>(field(samples[r * columns + c])));
  }
  return std::make_shared<MATArray<V>>("", rows, columns, MATValueTraits<V>::arrayClass, std::move(values));
}

template <class Sample, class Real, class Imag>
MATBase::Ptr_t heldComplex(const std::vector<Sample>& samples, std::size_t rows, std::size_t columns, Real real,
                           Imag imag) {
  const auto part = [&](auto field) {
    std::vector<double> values;
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t r = 0; r < rows; ++r) values.push_back(field(samples[r * columns + c]));
    }
    return values;
  };
  return std::make_shared<MATArray<double>>("", rows, columns, mxDOUBLE_CLASS, part(real), part(imag));
}

template <class T>
std::shared_ptr<qmDataChunk<T>> gridChunk(std::vector<T> samples) {
  auto chunk = makeDataChunk<T>();
  chunk->samples = std::move(samples);
  chunk->header->gridrows = kGridRows;
  chunk->header->gridcols = kGridColumns;
  return chunk;
}

/// Demodulator samples with the value kinds the compact form must tell apart: all zero
/// (frequency), negative zero (phase), a NaN among zeros (y), a last non-zero (auxin0).
const qmDataChunk<qmDemodSample>& demodChunk() {
  static const auto chunk = [] {
    std::vector<qmDemodSample> samples(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double d = static_cast<double>(i);
      samples[i] = qmDemodSample{1000 + 7 * i, d * 1e-3, 0.0, 0.0, -0.0, static_cast<uint32_t>(i * 3), 1, 0.0, 0.0};
    }
    samples[kSamples / 2].y = kNaN;
    samples.back().auxin0 = 0.5;
    return gridChunk(std::move(samples));
  }();
  return *chunk;
}

const qmDataChunk<CoreImpedanceSample>& impedanceChunk() {
  static const auto chunk = [] {
    std::vector<CoreImpedanceSample> samples(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double d = static_cast<double>(i);
      samples[i] = CoreImpedanceSample{i, d, 0.0, 1e3 + d, -d, static_cast<uint32_t>(i), 0, 0.0, 2.0, kNaN, -0.0};
    }
    return gridChunk(std::move(samples));
  }();
  return *chunk;
}

const qmDataChunk<CoreComplex>& complexChunk() {
  static const auto chunk = [] {
    std::vector<CoreComplex> samples(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) samples[i] = CoreComplex{i, static_cast<double>(i), 0.0};
    return gridChunk(std::move(samples));
  }();
  return *chunk;
}

const qmDataChunk<CoreCounterSample>& counterChunk() {
  // Counter fields are rows whatever the header's grid says.
  static const auto chunk = [] {
    std::vector<CoreCounterSample> samples(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
      samples[i] = CoreCounterSample{i, static_cast<int32_t>(i) - 5, static_cast<uint32_t>(i % 3)};
    }
    return gridChunk(std::move(samples));
  }();
  return *chunk;
}

template <class T>
MATBase::Ptr_t fieldOf(const qmDataChunk<T>& chunk, std::size_t field) {
  const MATBase::Ptr_t element = MATInterface(chunk, true).element();
  const auto& structure = static_cast<const MATStruct&>(*element);
  return structure.children.at(structure.firstField + field);
}

struct FieldCase {
  const char* name;
  std::function<MATBase::Ptr_t()> converted;
  std::function<MATBase::Ptr_t()> held;
};

using Demod = qmDemodSample;
using Impedance = CoreImpedanceSample;
using Counter = CoreCounterSample;

template <class V, class Field>
FieldCase demodCase(const char* name, std::size_t field, Field value) {
  return {name, [field] { return fieldOf(demodChunk(), field); },
          [value] { return heldColumn<V>(demodChunk().samples, kGridRows, kGridColumns, value); }};
}

template <class V, class Field>
FieldCase impedanceCase(const char* name, std::size_t field, Field value) {
  return {name, [field] { return fieldOf(impedanceChunk(), field); },
          [value] { return heldColumn<V>(impedanceChunk().samples, kGridRows, kGridColumns, value); }};
}

template <class V, class Field>
FieldCase counterCase(const char* name, std::size_t field, Field value) {
  return {name, [field] { return fieldOf(counterChunk(), field); },
          [value] { return heldColumn<V>(counterChunk().samples, 1, kSamples, value); }};
}

const FieldCase kFieldCases[] = {
    demodCase<unsigned long long>("demod timestamp", 1, [](const Demod& s) { return s.timestamp; }),
    demodCase<double>("demod x", 2, [](const Demod& s) { return s.x; }),
    demodCase<double>("demod y with one NaN among zeros", 3, [](const Demod& s) { return s.y; }),
    demodCase<double>("demod frequency all zero", 4, [](const Demod& s) { return s.frequency; }),
    demodCase<double>("demod phase all negative zero", 5, [](const Demod& s) { return s.phase; }),
    demodCase<unsigned int>("demod bits", 6, [](const Demod& s) { return s.dio; }),
    demodCase<double>("demod auxin0 non-zero in the last sample", 7, [](const Demod& s) { return s.auxin0; }),
    impedanceCase<unsigned long long>("impedance timestamp", 1, [](const Impedance& s) { return s.timestamp; }),
    {"impedance z, complex with a zero imaginary part", [] { return fieldOf(impedanceChunk(), 2); },
     [] {
       return heldComplex(
           impedanceChunk().samples, kGridRows, kGridColumns, [](const Impedance& s) { return s.realz; },
           [](const Impedance& s) { return s.imagz; });
     }},
    impedanceCase<unsigned int>("impedance flags", 5, [](const Impedance& s) { return s.flags; }),
    impedanceCase<double>("impedance param0 all zero", 6, [](const Impedance& s) { return s.param0; }),
    impedanceCase<double>("impedance drive all NaN", 8, [](const Impedance& s) { return s.drive; }),
    {"complex value", [] { return fieldOf(complexChunk(), 2); },
     [] {
       return heldComplex(
           complexChunk().samples, kGridRows, kGridColumns, [](const CoreComplex& s) { return s.real; },
           [](const CoreComplex& s) { return s.imag; });
     }},
    counterCase<unsigned long long>("counter timestamp row", 1, [](const Counter& s) { return s.timestamp; }),
    counterCase<int>("counter value row", 2, [](const Counter& s) { return s.counter; }),
};

TEST(MATChunkParts, LargeFieldsAreStreamedAsTheBytesOfTheHeldColumn) {
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    const MATBase::Ptr_t converted = c.converted();
    EXPECT_EQ(dynamic_cast<const MATArray<double>*>(converted.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const MATArray<unsigned long long>*>(converted.get()), nullptr);
    // The struct names its fields; in a file they are nested and lose the name.
    converted->updateName("");
    const std::string streamed = bytesOf(*converted);
    const std::string held = bytesOf(*c.held());
    ASSERT_EQ(streamed.size(), held.size());
    EXPECT_TRUE(streamed == held) << "first difference at byte "
                                  << std::mismatch(held.begin(), held.end(), streamed.begin()).first - held.begin();
  }
}

TEST(MATChunkParts, FieldsBelowTheStreamingSizeAreHeld) {
  // 131071 doubles are one value short of the streaming size, 131072 reach it.
  const std::size_t below = kMATStreamedFieldBytes / sizeof(double) - 1;
  for (const std::size_t samples : {std::size_t{1}, below, below + 1}) {
    SCOPED_TRACE(samples);
    qmDataChunk<CoreDouble> chunk;
    chunk.samples.assign(samples, CoreDouble{3, 1.5});
    const MATBase::Ptr_t value = fieldOf(chunk, 2);
    const bool held = dynamic_cast<const MATArray<double>*>(value.get()) != nullptr;
    const bool streamed = dynamic_cast<const MATStreamedArray<double>*>(value.get()) != nullptr;
    EXPECT_EQ(held, samples <= below);
    EXPECT_EQ(streamed, samples > below);
  }
}

/// A node whose newest chunk is empty behind a large one: the file takes the last value,
/// converted from a stand-in chunk that is gone before the element is written.
template <class T>
MATBase::Ptr_t lastValueBehindALargeChunk(const qmDataChunk<T>& large, const T& last) {
  auto node = std::make_shared<qmData<T>>(true);
  node->chunks().push_back(makeDataChunk<T>());
  node->chunks().back()->samples = large.samples;
  node->chunks().push_back(makeDataChunk<T>());
  node->lastSample() = last;
  return MATInterface(*node, true).element();
}

struct LastValueCase {
  const char* name;
  std::function<MATBase::Ptr_t()> element;
  Lines expected;
};

const LastValueCase kLastValueCases[] = {
    {"demodulator",
     [] {
       return lastValueBehindALargeChunk(demodChunk(), qmDemodSample{42, 1.5, -2.5, 0.0, 0.25, 9, 1, 0.5, kNaN});
     },
     {"v[0, 0].timestamp uint64 (1, 1) [[42]]", "v[0, 0].x float64 (1, 1) [[1.5]]",
      "v[0, 0].y float64 (1, 1) [[-2.5]]", "v[0, 0].frequency float64 (1, 1) [[0.0]]",
      "v[0, 0].phase float64 (1, 1) [[0.25]]", "v[0, 0].bits uint32 (1, 1) [[9]]",
      "v[0, 0].auxin0 float64 (1, 1) [[0.5]]", "v[0, 0].auxin1 float64 (1, 1) [[nan]]"}},
    {"complex",
     [] { return lastValueBehindALargeChunk(complexChunk(), CoreComplex{7, 2.0, -1.0}); },
     {"v[0, 0].timestamp uint64 (1, 1) [[7]]", "v[0, 0].value complex128 (1, 1) [[(2-1j)]]"}},
};

TEST(MATChunkParts, LastValueOfANodeOutlivesItsStandInChunk) {
  for (const auto& c : kLastValueCases) {
    SCOPED_TRACE(c.name);
    // Written after the conversion returned: a reference into the stand-in would be read
    // after it died (ASan reports it).
    const Lines lines = scipyLinesOf(c.element());
    for (const auto& expected : c.expected) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
  }
}

}  // namespace mat_chunk_parts_test
}  // namespace test
}  // namespace quelmar
