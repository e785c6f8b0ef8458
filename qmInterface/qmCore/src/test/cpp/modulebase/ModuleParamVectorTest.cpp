// The vector parameter of its own value: its declaration, which sets run the
// callback, number sets, the conversion of every numeric element type to doubles
// and its node.
#include "CoreBaseImpl.h"
#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamVector.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {
namespace test {
namespace module_param_vector_test {

// Used to check that NaN elements never compare equal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using VectorHandle = std::shared_ptr<ModuleParamVector<double>>;

// Module kinds declare through CoreBaseImpl::makeParam, which forwards to the registry.
struct DeclarationProbe : impl::CoreBaseImpl {
  // A compile-time check that CoreBaseImpl::makeParam accepts a handle, a name, a vector default,
  // a callback and flags, and returns the handle by reference. The static_assert below stops the
  // build if that overload is missing.
  static constexpr bool kDeclaresVectors =
      std::is_same<decltype(std::declval<DeclarationProbe&>().makeParam(
                       std::declval<VectorHandle&>(), std::declval<const std::string&>(),
                       std::declval<const std::vector<double>&>(), std::declval<ModuleParamBase::Callback>(), 0)),
                   VectorHandle&>::value;
};
static_assert(DeclarationProbe::kDeclaresVectors, "CoreBaseImpl::makeParam declares vector parameters");

// Fixture that declares one vector parameter. Its callback counts calls and copies the value it
// finds at the moment of each call.
struct Declared {
  ModuleParamRegistry registry{"precompensationAdvisor"};
  VectorHandle handle;
  int calls = 0;
  std::vector<double> seen;  // the value each callback found

  explicit Declared(const std::vector<double>& initial, int32_t flags = 0) {
    // The name is declared without a slash, and the registry stores it under "/fir/coefficients".
    registry.makeParam(handle, "fir/coefficients", initial,
                       [this] {
                         ++calls;
                         seen = handle->value;
                       },
                       flags);
  }
};

TEST(ModuleParamVectorDeclaration, RegistersACopyOfTheDefault) {
  std::vector<double> initial = {1.0, 0.0, 0.0};
  Declared declared(initial, PARAM_READONLY);
  // Changing the caller's vector after declaration does not reach value, so the default was
  // copied. Declaring does not run the callback.
  initial[0] = 5.0;
  ASSERT_TRUE(declared.handle);
  EXPECT_EQ(declared.handle->path, "/fir/coefficients");
  EXPECT_EQ(declared.registry.find("/fir/coefficients"), declared.handle);
  EXPECT_EQ(declared.handle->value, (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_TRUE(declared.handle->isReadOnly());
  EXPECT_EQ(declared.handle->typeName(), "QMVectorData");
  EXPECT_EQ(declared.calls, 0);
  // Without callback the declaration works the same; sets just store.
  ModuleParamRegistry registry("m");
  VectorHandle plain;
  // Empty braces pass an empty default and no callback.
  registry.makeParam(plain, "v", {}, {}, 0);
  plain->set(std::vector<double>{2.0});
  EXPECT_EQ(plain->value, std::vector<double>{2.0});
}

TEST(ModuleParamVectorSet, CallbackRunsOnlyForADifferentVector) {
  struct Step {
    std::vector<double> next;
    int callsAfter;
  };
  struct Case {
    const char* name;
    std::vector<double> initial;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"equal vector", {1.0, 2.0}, {{{1.0, 2.0}, 0}}},
      {"one element changed", {1.0, 2.0}, {{{1.0, 2.5}, 1}, {{1.0, 2.5}, 1}}},
      {"NaN is never equal, not even to itself", {1.0}, {{{kNaN}, 1}, {{kNaN}, 2}, {{kNaN}, 3}}},
      {"NaN already stored", {kNaN, 1.0}, {{{kNaN, 1.0}, 1}}},
      {"longer with equal common elements", {1.0}, {{{1.0, 0.0}, 1}}},
      {"shorter", {1.0, 2.0}, {{{1.0}, 1}}},
      {"to empty and back", {1.0}, {{{}, 1}, {{}, 1}, {{1.0}, 2}}},
      {"signed zeros are equal", {0.0}, {{{-0.0}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Declared declared(c.initial);
    for (const Step& step : c.steps) {
      declared.handle->set(step.next);
      EXPECT_EQ(declared.calls, step.callsAfter);
    }
    // Only when a callback ran does seen hold a copy. In every such case here, its length matches
    // the last requested vector.
    if (declared.calls > 0) {
      EXPECT_EQ(declared.seen.size(), c.steps.back().next.size());
    }
  }
}

TEST(ModuleParamVectorSet, ChangeIsMarkedForReaders) {
  Declared declared({1.0});
  declared.handle->readCount = 3;
  // readCount is then moved past the manual mark, so only a later effective set can make
  // changedSinceRead true. The equal set does not, and the differing set does.
  declared.handle->markChanged();
  declared.handle->readCount = 4;
  declared.handle->set(std::vector<double>{1.0});
  EXPECT_FALSE(declared.handle->changedSinceRead());
  declared.handle->set(std::vector<double>{2.0});
  EXPECT_TRUE(declared.handle->changedSinceRead());
}

// Trace: {0.4, 1.6, 2.5, 9.0} rounds to {0, 2, 3, 9}, since std::round sends 2.5 away from zero,
// and is cut to {0, 2, 3}. Because that differs, the nested set runs the callback a second time.
// That run rounds to the same vector, whose set is equal, so no third call follows.
TEST(ModuleParamVectorSet, CallbackMaySetTheParameterAgain) {
  // As a module moves a vector onto its grid: the nested set runs the callback once
  // more, which finds the value on the grid and stops.
  ModuleParamRegistry registry("m");
  VectorHandle handle;
  int calls = 0;
  registry.makeParam(handle, "v", {1.0},
                     [&] {
                       ++calls;
                       std::vector<double> rounded = handle->value;
                       for (double& v : rounded) v = std::round(v);
                       rounded.resize(3, 0.0);
                       handle->set(rounded);
                     },
                     0);
  handle->set(std::vector<double>{0.4, 1.6, 2.5, 9.0});
  EXPECT_EQ(handle->value, (std::vector<double>{0.0, 2.0, 3.0}));
  EXPECT_EQ(calls, 2);
}

// A number overwrites every element and keeps the length. It marks the change, but it runs no
// callback and logs no deprecation warning. An empty vector stays empty.
TEST(ModuleParamVectorSet, NumberFillsEveryElementWithoutCallback) {
  Declared declared({1.0, 2.0, 3.0}, PARAM_DEPRECATED);
  declared.handle->readCount = 1;
  LogCapture log;
  declared.handle->set(2.5);
  EXPECT_EQ(declared.handle->value, (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_TRUE(declared.handle->changedSinceRead());
  declared.handle->set(int64_t{-7});
  EXPECT_EQ(declared.handle->value, (std::vector<double>{-7.0, -7.0, -7.0}));
  declared.handle->set(kNaN);
  ASSERT_EQ(declared.handle->value.size(), 3u);
  EXPECT_TRUE(std::isnan(declared.handle->value[2]));
  EXPECT_EQ(declared.calls, 0);
  EXPECT_FALSE(log.contains("deprecated"));

  Declared empty({});
  empty.handle->set(4.0);
  EXPECT_TRUE(empty.handle->value.empty());
  EXPECT_EQ(empty.calls, 0);

  // Integer element types convert the number as vector data converts it.
  std::recursive_mutex mutex;
  // With uint8_t elements, 1e9 saturates to 255 and NaN becomes 0.
  ModuleParamVector<uint8_t> bytes(mutex, "b", {1, 2}, std::make_unique<ModuleValueVectorRefVoid<uint8_t>>(), {}, 0);
  bytes.set(1e9);
  EXPECT_EQ(bytes.value, (std::vector<uint8_t>{255, 255}));
  bytes.set(kNaN);
  EXPECT_EQ(bytes.value, (std::vector<uint8_t>{0, 0}));
}

// Wraps size raw bytes with an element type. The copy is skipped when size is 0.
CoreVectorData vectorData(uint32_t elementType, const void* bytes, std::size_t size) {
  CoreVectorData data;
  data.elementType = elementType;
  data.vector = std::make_shared<std::vector<uint8_t>>(size);
  if (size != 0) std::memcpy(data.vector->data(), bytes, size);
  return data;
}

// Element types 0 to 5 are read here as u8, u16, u32, u64, float and double. 2^53 is still exact
// as a double, and 1e30f converts to its float value, not to 1e30. Each case starts from an empty
// vector, so every conversion is a change and runs one callback.
TEST(ModuleParamVectorSet, EveryNumericElementTypeBecomesDoubles) {
  const uint8_t u8[] = {0, 200, 255};
  const uint16_t u16[] = {0, 40000, 65535};
  const uint32_t u32[] = {0, 3000000000u, 1};
  const uint64_t u64[] = {0, uint64_t{1} << 53, 1};
  const float f32[] = {0.0f, -1.5f, 1e30f};
  const double f64[] = {0.0, -2.25, 1e300};
  struct Case {
    uint32_t elementType;
    CoreVectorData data;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {0, vectorData(0, u8, sizeof u8), {0.0, 200.0, 255.0}},
      {1, vectorData(1, u16, sizeof u16), {0.0, 40000.0, 65535.0}},
      {2, vectorData(2, u32, sizeof u32), {0.0, 3e9, 1.0}},
      {3, vectorData(3, u64, sizeof u64), {0.0, 9007199254740992.0, 1.0}},
      {4, vectorData(4, f32, sizeof f32), {0.0, -1.5, static_cast<double>(1e30f)}},
      {5, vectorData(5, f64, sizeof f64), {0.0, -2.25, 1e300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elementType);
    Declared declared({});
    declared.handle->setVectorData(c.data);
    EXPECT_EQ(declared.handle->value, c.expected);
    EXPECT_EQ(declared.calls, 1);
  }
}

// Element type 6 is refused with a QMAPIException before anything is stored, so value and the
// callback count stay as they were.
TEST(ModuleParamVectorSet, TextVectorIsRefused) {
  Declared declared({1.0});
  const char text[] = "1.5";
  expectThrowWith<QMAPIException>([&] { declared.handle->setVectorData(vectorData(6, text, 3)); },
                                  "A text vector (element type 6) cannot be set on a vector parameter");
  EXPECT_EQ(declared.handle->value, std::vector<double>{1.0});
  EXPECT_EQ(declared.calls, 0);
}

// Both an empty and a filled vector produce one chunk with one sample of element type 5, and
// converting it back gives the value.
TEST(ModuleParamVectorNode, OneSampleOfDoubles) {
  struct Case {
    const char* name;
    std::vector<double> value;
  };
  const Case cases[] = {{"empty", {}}, {"three", {1.0, -2.0, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Declared declared(c.value);
    auto node = std::dynamic_pointer_cast<qmData<CoreVectorData>>(declared.handle->makeNode());
    ASSERT_TRUE(node);
    ASSERT_EQ(node->chunks().size(), 1u);
    ASSERT_EQ(node->chunks().front()->samples.size(), 1u);
    const CoreVectorData& sample = node->chunks().front()->samples.front();
    EXPECT_EQ(sample.elementType, 5u);
    EXPECT_EQ(vectorDataToVector<double>(sample), c.value);
  }
}

}  // namespace module_param_vector_test
}  // namespace test
}  // namespace quelmar
