// A streamed array writes exactly the bytes of the held array of the same values, for
// every layout the held array can take.
#include "MATStreamedArray.h"

#include "MATArray.h"
#include "MATFileStream.h"
#include "MATStruct.h"
#include "MATTestSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_streamed_array_test {

constexpr std::size_t kBlock = MATStreamedArray<double>::kBlockValues;

/// The fill of column-major values held by the caller; a request beyond them fails.
template <class T>
typename MATStreamedArray<T>::Fill fillFrom(const std::vector<T>& real, const std::vector<T>& imag) {
  return [&real, &imag](bool imaginary, uint64_t first, std::size_t count, T* out) {
    const std::vector<T>& part = imaginary ? imag : real;
    ASSERT_LE(count, kBlock);
    ASSERT_LE(first + count, part.size());
    std::copy_n(part.begin() + static_cast<std::ptrdiff_t>(first), count, out);
  };
}

/// Both forms of one array, renamed as a nested field would be, written once their
/// counts are set: {held, streamed}.
template <class T>
std::pair<std::string, std::string> bothForms(std::size_t rows, std::size_t columns, const std::vector<T>& real,
                                              const std::vector<T>& imag, bool complex) {
  const MATArrayType_enum cls = MATValueTraits<T>::arrayClass;
  MATArray<T> held = complex ? MATArray<T>("", rows, columns, cls, std::vector<T>(real), std::vector<T>(imag))
                             : MATArray<T>("", rows, columns, cls, std::vector<T>(real));
  MATStreamedArray<T> streamed("", rows, columns, complex, fillFrom(real, imag));
  held.updateName("field");
  streamed.updateName("field");
  return {serialized(held), serialized(streamed)};
}

std::vector<double> ramp(std::size_t n, double start = 1) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = start + static_cast<double>(i) * 0.5;
  return values;
}

std::vector<double> zerosWith(std::size_t n, std::size_t at, double value) {
  std::vector<double> values(n, 0.0);
  values.at(at) = value;
  return values;
}

struct DoubleCase {
  const char* name;
  std::size_t rows;
  std::size_t columns;
  std::vector<double> real;
  std::vector<double> imag;
  bool complex;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const DoubleCase kDoubleCases[] = {
    {"empty", 0, 0, {}, {}, false},
    {"empty complex stays real", 0, 0, {}, {}, true},
    {"row without columns", 1, 0, {}, {}, false},
    {"one value", 1, 1, {2.5}, {}, false},
    {"grid 3 x 4", 3, 4, ramp(12), {}, false},
    {"block multiple", 1, 2 * kBlock, ramp(2 * kBlock), {}, false},
    {"block multiple plus a remainder", 1, 2 * kBlock + 5, ramp(2 * kBlock + 5), {}, false},
    {"grid across blocks", 7, 2 * kBlock + 1, ramp(7 * (2 * kBlock + 1)), {}, false},
    {"all zeros across blocks", 1, 3 * kBlock + 3, std::vector<double>(3 * kBlock + 3, 0.0), {}, false},
    {"negative zeros are zeros", 2, 5, std::vector<double>(10, -0.0), {}, false},
    {"a non-zero value in the last block", 1, 3 * kBlock + 3, zerosWith(3 * kBlock + 3, 3 * kBlock + 2, 1e-300),
     {}, false},
    {"a NaN is not zero", 1, kBlock + 1, zerosWith(kBlock + 1, kBlock, kNaN), {}, false},
    {"infinities and NaN held bit for bit", 1, 4, {kInf, -kInf, kNaN, -0.0}, {}, false},
    {"complex", 2, 3, ramp(6), ramp(6, -3), true},
    {"complex with zero imaginary part", 1, kBlock + 9, ramp(kBlock + 9), std::vector<double>(kBlock + 9, 0.0), true},
    {"complex with zero real part", 1, kBlock + 9, std::vector<double>(kBlock + 9, -0.0), ramp(kBlock + 9), true},
    {"complex all zero", 4, 4, std::vector<double>(16, 0.0), std::vector<double>(16, 0.0), true},
};

TEST(MATStreamedArray, DoublesMatchTheHeldArrayByteForByte) {
  for (const auto& c : kDoubleCases) {
    SCOPED_TRACE(c.name);
    const auto [held, streamed] = bothForms<double>(c.rows, c.columns, c.real, c.imag, c.complex);
    ASSERT_EQ(held.size(), streamed.size());
    EXPECT_TRUE(held == streamed) << "first difference at byte "
                                  << std::mismatch(held.begin(), held.end(), streamed.begin()).first - held.begin();
  }
}

/// Counts around the block size and the 8-byte padding of narrow types.
const std::size_t kCounts[] = {0, 1, 3, 7, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 7};

template <class T>
void expectIntegersMatch() {
  for (const std::size_t count : kCounts) {
    SCOPED_TRACE(count);
    std::vector<T> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<T>(i * 37 + 1);
    // Zeros of an integer class are never compacted.
    for (const auto& real : {values, std::vector<T>(count, T(0))}) {
      const auto [held, streamed] = bothForms<T>(count > 0 ? 1 : 0, count, real, {}, false);
      EXPECT_EQ(toHex(held), toHex(streamed));
    }
  }
}

TEST(MATStreamedArray, OtherTypesMatchTheHeldArrayWithTheirPadding) {
  {
    SCOPED_TRACE("uint8");
    expectIntegersMatch<unsigned char>();
  }
  {
    SCOPED_TRACE("int16");
    expectIntegersMatch<short>();
  }
  {
    SCOPED_TRACE("uint32");
    expectIntegersMatch<unsigned int>();
  }
  {
    SCOPED_TRACE("int32");
    expectIntegersMatch<int>();
  }
  {
    SCOPED_TRACE("single");
    expectIntegersMatch<float>();
  }
  {
    SCOPED_TRACE("int64");
    expectIntegersMatch<long long>();
  }
  {
    SCOPED_TRACE("uint64");
    expectIntegersMatch<unsigned long long>();
  }
}

/// The root struct of the fields f0, f1, ..., named and sized for writing.
MATBase::Ptr_t rootOf(const std::vector<MATBase::Ptr_t>& fields) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) names.push_back("f" + std::to_string(i));
  auto root = std::make_shared<MATStruct>("root", 1, 1, names);
  for (std::size_t i = 0; i < fields.size(); ++i) root->setField(0, 0, i, fields[i]);
  clearNestedNames(*root, 0);
  updateTagSizes(*root);
  return root;
}

/// The values repeated `times` times.
std::vector<double> tiled(const std::vector<double>& values, std::size_t times) {
  std::vector<double> result;
  result.reserve(values.size() * times);
  for (std::size_t i = 0; i < times; ++i) result.insert(result.end(), values.begin(), values.end());
  return result;
}

/// The streamed arrays of the double cases, each followed by a held array that keeps its
/// place between them, and one of 4-byte values; the one-row cases `scale` times as long,
/// their values repeated.
struct StreamedFields {
  explicit StreamedFields(std::size_t scale) : integers(scale * (2 * kBlock + 7), 7u) {
    for (const auto& c : kDoubleCases) {
      const std::size_t times = c.rows == 1 ? scale : 1;
      real.push_back(tiled(c.real, times));
      imag.push_back(tiled(c.imag, times));
      fields.push_back(std::make_shared<MATStreamedArray<double>>("", c.rows, c.columns * times, c.complex,
                                                                  fillFrom(real.back(), imag.back())));
      fields.push_back(std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{1, 2}));
    }
    fields.push_back(std::make_shared<MATStreamedArray<unsigned int>>("", 1, integers.size(), false,
                                                                      fillFrom(integers, integers)));
  }
  StreamedFields(const StreamedFields&) = delete;
  StreamedFields& operator=(const StreamedFields&) = delete;

  // The fills refer to these: reserved up front, so that no push moves them.
  std::vector<std::vector<double>> real = reserved();
  std::vector<std::vector<double>> imag = reserved();
  std::vector<unsigned int> integers;
  std::vector<MATBase::Ptr_t> fields;

 private:
  static std::vector<std::vector<double>> reserved() {
    std::vector<std::vector<double>> parts;
    parts.reserve(std::size(kDoubleCases));
    return parts;
  }
};

/// The two ways of a file stream: the blocks filled on the writing thread, or on a thread
/// of their own beside the write (in groups of blocks).
struct OverlapCase {
  const char* name;
  uint64_t overlapMinBytes;
};
const OverlapCase kOverlaps[] = {{"filled on the writing thread", MATFileStream::kOverlapMinBytes},
                                 {"filled beside the write", 1}};

/// One-row cases this many times as long: several groups of blocks, and a group cut short.
constexpr std::size_t kScale = 5;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// On a file stream the values of the streamed parts are written after the tree, block
/// by block across the parts: the file holds the bytes the tree writes in one pass.
TEST(MATStreamedArray, AFileStreamWritesTheValuesLaterIntoTheSameBytes) {
  const StreamedFields streamed(kScale);
  const MATBase::Ptr_t root = rootOf(streamed.fields);
  std::ostringstream inOnePass;
  root->write(inOnePass);
  const std::string expected = inOnePass.str();
  for (const auto& overlap : kOverlaps) {
    SCOPED_TRACE(overlap.name);
    const std::string path = tempHome() + "/deferred.mat";
    {
      MATFileStream file(path, overlap.overlapMinBytes);
      root->write(file);
      file.writeDeferred();
      ASSERT_TRUE(file.good());
      file.commit();
    }
    const std::string onFile = fileBytes(path);
    ASSERT_EQ(onFile.size(), expected.size());
    EXPECT_TRUE(onFile == expected) << "first difference at byte "
                                    << std::mismatch(onFile.begin(), onFile.end(), expected.begin()).first -
                                           onFile.begin();
  }
}

/// A fill that fails, on whichever thread it runs, fails the deferred write with its own
/// error, and the file is not put in place.
TEST(MATStreamedArray, AFailingFillFailsTheDeferredWrite) {
  const uint64_t failAt = 5 * kBlock;
  const MATBase::Ptr_t root = rootOf({std::make_shared<MATStreamedArray<double>>(
      "", 1, 9 * kBlock + 3, false, [failAt](bool, uint64_t first, std::size_t n, double* out) {
        if (first >= failAt) throw std::runtime_error("fill failed at value " + std::to_string(first));
        std::fill_n(out, n, 1.0);
      })});
  for (const auto& overlap : kOverlaps) {
    SCOPED_TRACE(overlap.name);
    const std::string path = tempHome() + "/failed.mat";
    expectThrowWith<std::runtime_error>(
        [&] {
          MATFileStream file(path, overlap.overlapMinBytes);
          root->write(file);
          file.writeDeferred();
          file.commit();
        },
        "fill failed at value " + std::to_string(failAt));
    EXPECT_FALSE(std::ifstream(path).is_open());
  }
}

TEST(MATStreamedArray, WritesTheSameBytesEveryTime) {
  const std::vector<double> values = ramp(kBlock + 3);
  const std::vector<double> none;
  MATStreamedArray<double> streamed("x", 1, values.size(), false, fillFrom(values, none));
  const std::string first = serialized(streamed);
  EXPECT_EQ(serialized(streamed), first);
}

TEST(MATStreamedArray, CannotBeReadInto) {
  const std::vector<double> values = {1, 2};
  const std::vector<double> none;
  MATStreamedArray<double> streamed("x", 1, 2, false, fillFrom(values, none));
  std::istringstream in(fromHex("00000000"));
  expectThrowWith<QMException>([&] { streamed.deserialize(in); }, "written only");
}

}  // namespace mat_streamed_array_test
}  // namespace test
}  // namespace quelmar
