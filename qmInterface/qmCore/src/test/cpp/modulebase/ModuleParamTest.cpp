// Typed module parameters: clamping with its warning, the change rules of each kind,
// bindings, on-change actions, nodes and the read bookkeeping.
#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamVector.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelmar {
namespace {

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr double kMaxDouble = std::numeric_limits<double>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Counter {
  int calls = 0;
  ModuleParamBase::Callback callback() {
    return [this] { ++calls; };
  }
};

// With limits 0 to 10, a request outside the range stores the nearest limit and logs the standard
// line, which names the path as the name with a leading slash, then the requested value and then
// the stored value. For example, 20 becomes 10 and -3 becomes 0. Requests inside the range or
// equal to a limit log nothing.
TEST(ModuleParamInt, ClampsWithTheStandardWarning) {
  struct Case {
    const char* name;
    int64_t initial;
    int64_t requested;
    int64_t stored;
    const char* logLine;  // null: no warning
  };
  const Case cases[] = {
      {"above max", 10, 20, 10, "Module parameter /x clamped from 20 to 10"},
      {"below min", 5, -3, 0, "Module parameter /x clamped from -3 to 0"},
      {"inside", 5, 7, 7, nullptr},
      {"at max", 5, 10, 10, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own mutex, counter and parameter, so the callback count starts at zero
    // and the expected count of 1 is per case.
    std::recursive_mutex mutex;
    Counter counter;
    auto param = createModuleParamInt(mutex, "x", c.initial, std::make_unique<ModuleValueIntRefVoid>(),
                                      counter.callback(), ModuleParamLimits<int64_t>{0, 10}, 0);
    test::LogCapture log;
    param->set(c.requested);
    EXPECT_EQ(param->value, c.stored);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("clamped")) << log.text();
    }
    // A Void binding reports every effective set as a change, clamped or not.
    EXPECT_EQ(counter.calls, 1);
  }
}

// The fourth limits field replaces the warning text. Its plain %s directives take the path, the
// requested value and the limit in that order, and %n$s picks one of them by position. A fourth %s
// gets nothing and prints empty, which is why "%s %s %s %s!" yields "/x 50 10 !". Text without
// directives is logged unchanged.
TEST(ModuleParamInt, CustomClampMessagesPickArgumentsLeniently) {
  struct Case {
    const char* message;
    int64_t requested;
    const char* expected;
  };
  const Case cases[] = {
      {"Limit is %3$s for %1$s", 50, "Limit is 10 for /x"},
      {"no directive at all", 50, "no directive at all"},
      {"%s %s %s %s!", 50, "/x 50 10 !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::recursive_mutex mutex;
    auto param = createModuleParamInt(mutex, "x", 0, std::make_unique<ModuleValueIntRefVoid>(), {},
                                      ModuleParamLimits<int64_t>{0, 10, nullptr, c.message}, 0);
    test::LogCapture log;
    param->set(c.requested);
    EXPECT_TRUE(log.contains(c.expected)) << log.text();
  }
}

// A lone "%" makes the message unusable. Because formatting happens before the store, set throws
// while value still holds 3.
TEST(ModuleParamInt, MalformedClampMessageThrowsBeforeStoring) {
  std::recursive_mutex mutex;
  auto param = createModuleParamInt(mutex, "x", 3, std::make_unique<ModuleValueIntRefVoid>(), {},
                                    ModuleParamLimits<int64_t>{0, 10, nullptr, "%"}, 0);
  EXPECT_ANY_THROW(param->set(int64_t{50}));
  EXPECT_EQ(param->value, 3);
}

// Default-constructed limits span the whole int64_t range, so neither extreme is clamped. The two
// effective sets give two callbacks.
TEST(ModuleParamInt, FullRangeNeverClampsAndEqualValueStoresNothing) {
  std::recursive_mutex mutex;
  Counter counter;
  auto param = createModuleParamInt(mutex, "x", 4, std::make_unique<ModuleValueIntRefVoid>(), counter.callback(),
                                    ModuleParamLimits<int64_t>{}, 0);
  test::LogCapture log;
  param->set(kMin64);
  param->set(kMax64);
  EXPECT_EQ(param->value, kMax64);
  EXPECT_FALSE(log.contains("clamped"));
  // Moving readCount ahead means changedSinceRead can only turn true through the next set. Because
  // it stays false, an equal value marks nothing.
  param->readCount = 5;
  param->set(kMax64);  // equal: nothing stored, no callback, stamp unchanged
  EXPECT_EQ(counter.calls, 2);
  EXPECT_FALSE(param->changedSinceRead());
}

// truncateToInt64 truncates toward zero, so -2.9 becomes -2 and 2.9 becomes 2. NaN, +inf and 2^63,
// which is one past kMax64, all map to kMin64. -2^63 is exactly representable and also lands on
// kMin64. 4e18 is exact in a double and converts unchanged.
TEST(ModuleParamInt, DoubleConversionIsExplicitForNaNAndOutOfRange) {
  struct Case {
    const char* name;
    double input;
    int64_t converted;
  };
  const Case cases[] = {
      {"truncates up", -2.9, -2},
      {"truncates down", 2.9, 2},
      {"NaN", kNaN, kMin64},
      {"+inf", kInf, kMin64},
      {"2^63", 9223372036854775808.0, kMin64},
      {"-2^63 in range", -9223372036854775808.0, kMin64},
      {"large in range", 4.0e18, 4000000000000000000LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncateToInt64(c.input), c.converted);
  }
  // NaN on a limited parameter clamps to min and shows the converted value.
  std::recursive_mutex mutex;
  // With limits -5 to 10, NaN first converts to kMin64 and is then clamped up to -5. That is why
  // the warning shows the converted integer and not "nan".
  auto param = createModuleParamInt(mutex, "x", 3, std::make_unique<ModuleValueIntRefVoid>(), {},
                                    ModuleParamLimits<int64_t>{-5, 10}, 0);
  test::LogCapture log;
  param->set(kNaN);
  EXPECT_EQ(param->value, -5);
  EXPECT_TRUE(log.contains("Module parameter /x clamped from -9223372036854775808 to -5")) << log.text();
}

// These cases bind the parameter to members of several integer types through the registry. The
// callback then depends on whether the member actually changed, not just the parameter value.
TEST(ModuleParamInt, BindingsOfEveryMemberKind) {
  struct Case {
    const char* name;
    int64_t requested;
    int64_t paramAfter;
    int64_t memberAfter;
    bool callback;
  };
  // unsigned 64-bit member, starting at 3
  const Case unsignedCases[] = {
      {"negative limited to 0", -5, 0, 0, true},
      {"above 2^32-1 limited", 4294967296LL, 4294967295LL, 4294967295LL, true},
  };
  // For an unsigned long member, requests are limited to 0 through 2^32-1 without any clamp
  // warning. Both value and the member take the limited number, for example -5 becomes 0 and 2^32
  // becomes 4294967295. The member changes from 3, so each case gets one callback.
  for (const auto& c : unsignedCases) {
    SCOPED_TRACE(c.name);
    std::recursive_mutex mutex;
    unsigned long member = 3;
    Counter counter;
    ModuleParamRegistry registry("m");
    std::shared_ptr<ModuleParamInt> param;
    registry.makeParam(param, "u", member, ModuleParamLimits<int64_t>{}, 0, counter.callback());
    test::LogCapture log;
    param->set(c.requested);
    EXPECT_EQ(param->value, c.paramAfter);
    EXPECT_EQ(static_cast<int64_t>(member), c.memberAfter);
    EXPECT_EQ(counter.calls, c.callback ? 1 : 0);
    EXPECT_FALSE(log.contains("clamped"));
  }
  {
    // Overload resolution must pick the binding form for an int64_t lvalue. The initial value is
    // therefore read from the member (2), and sets write back to it.
    SCOPED_TRACE("an int64_t member is bound, not taken as a default value");
    int64_t member = 2;
    ModuleParamRegistry registry("m");
    std::shared_ptr<ModuleParamInt> param;
    registry.makeParam(param, "i64", member, ModuleParamLimits<int64_t>{}, 0);
    EXPECT_EQ(param->value, 2);
    param->set(int64_t{5});
    EXPECT_EQ(member, 5);
  }
  {
    // value keeps the full 64-bit number, but the int member receives only the low 32 bits. 2^32+1
    // leaves 1 in the member, and -1 round-trips.
    SCOPED_TRACE("int keeps the low 32 bits");
    int member = 0;
    ModuleParamRegistry registry("m");
    std::shared_ptr<ModuleParamInt> param;
    registry.makeParam(param, "i", member, ModuleParamLimits<int64_t>{}, 0);
    param->set(int64_t{4294967297LL});
    EXPECT_EQ(member, 1);
    EXPECT_EQ(param->value, 4294967297LL);
    param->set(int64_t{-1});
    EXPECT_EQ(member, -1);
  }
  {
    // The bool member is set true by any nonzero value, and the callback runs only when the member
    // flips. Setting 7 runs it once.
    SCOPED_TRACE("bool");
    bool member = false;
    Counter counter;
    ModuleParamRegistry registry("m");
    std::shared_ptr<ModuleParamInt> param;
    registry.makeParam(param, "b", member, ModuleParamLimits<int64_t>{}, 0, counter.callback());
    EXPECT_EQ(param->value, 0);
    param->set(int64_t{7});
    EXPECT_TRUE(member);
    EXPECT_EQ(param->value, 7);
    EXPECT_EQ(counter.calls, 1);
    // readCount is moved forward so the next assertion reflects only the set of 3. That set
    // changes value from 7 to 3 and so marks the change, even though the member and the callback
    // stay as they were.
    param->readCount = 9;
    param->set(int64_t{3});  // effective set, but the member stays true: no callback
    EXPECT_EQ(param->value, 3);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_TRUE(param->changedSinceRead());
  }
  {
    // Limits 0 to 10 clamp 20 to 10, which equals the bound member, so no callback runs. This
    // differs from the Void binding in the first test, which reported the clamped set. The
    // parameter is still marked changed after readCount 4.
    SCOPED_TRACE("clamped to the stored value with a member: no callback");
    long long member = 10;
    Counter counter;
    ModuleParamRegistry registry("m");
    std::shared_ptr<ModuleParamInt> param;
    registry.makeParam(param, "ll", member, ModuleParamLimits<int64_t>{0, 10}, 0, counter.callback());
    param->readCount = 4;
    param->set(int64_t{20});
    EXPECT_EQ(param->value, 10);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_TRUE(param->changedSinceRead());
  }
}

// Creation does not apply the limits, so the initial 50 is kept. Setting 50 logs the clamp
// warning, but the stored value and the callback count stay as they were.
TEST(ModuleParamInt, InitialValueOutsideLimitsIsKept) {
  std::recursive_mutex mutex;
  Counter counter;
  auto param = createModuleParamInt(mutex, "x", 50, std::make_unique<ModuleValueIntRefVoid>(), counter.callback(),
                                    ModuleParamLimits<int64_t>{0, 10}, 0);
  EXPECT_EQ(param->value, 50);
  test::LogCapture log;
  param->set(int64_t{50});  // warns, then equals the stored value: nothing changes
  EXPECT_TRUE(log.contains("clamped from 50 to 10"));
  EXPECT_EQ(param->value, 50);
  EXPECT_EQ(counter.calls, 0);
}

// A double counts as changed only above a relative difference of 1e-12: 1e-13 does not count and
// 1e-11 does. NaN to NaN is no change, while a change between a number and NaN counts in either
// direction. Per the table, +inf to -inf counts as unchanged.
TEST(ModuleParamDouble, ChangeTestAndClamping) {
  struct Case {
    const char* name;
    double initial;
    double requested;
    bool changed;
  };
  const Case cases[] = {
      {"tiny relative difference", 1.0, 1.0 + 1e-13, false},
      {"relative difference above 1e-12", 1.0, 1.0 + 1e-11, true},
      {"NaN to NaN", kNaN, kNaN, false},
      {"number to NaN", 1.0, kNaN, true},
      {"NaN to number", kNaN, 1.0, true},
      {"+inf to -inf", kInf, -kInf, false},
      {"number to inf", 1.0, kInf, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::recursive_mutex mutex;
    // The member starts equal to the parameter, so the bound comparison begins from the same
    // value. Because the member is written only on a change, the unchanged cases can check that it
    // kept the initial value.
    double member = c.initial;
    Counter counter;
    auto param = createModuleParamDouble(mutex, "d", c.initial, std::make_unique<ModuleValueDblRef<double>>(member),
                                         counter.callback(), ModuleParamLimits<double>{-kInf, kInf}, 0);
    // Moving readCount ahead means changedSinceRead reports only this one set.
    param->readCount = 3;
    param->set(c.requested);
    // The new value is stored in every case; the member only on a change.
    EXPECT_TRUE(std::isnan(c.requested) ? std::isnan(param->value) : param->value == c.requested);
    EXPECT_EQ(counter.calls, c.changed ? 1 : 0);
    EXPECT_EQ(param->changedSinceRead(), c.changed);
    if (!c.changed) {
      EXPECT_TRUE(std::isnan(c.initial) ? std::isnan(member) : member == c.initial);
    }
  }
}

// With limits of plus and minus the largest double, +inf is clamped to kMaxDouble. The warning
// prints "inf" and the limit in default stream format with six significant digits. An int64_t
// request is converted to double before it is stored.
TEST(ModuleParamDouble, InfinityClampsToTheLargestDoubleWithItsWarning) {
  std::recursive_mutex mutex;
  auto param = createModuleParamDouble(mutex, "d", 0.0, std::make_unique<ModuleValueDblRefVoid>(), {},
                                       ModuleParamLimits<double>{-kMaxDouble, kMaxDouble}, 0);
  test::LogCapture log;
  param->set(kInf);
  EXPECT_EQ(param->value, kMaxDouble);
  EXPECT_TRUE(log.contains("Module parameter /d clamped from inf to 1.79769e+308")) << log.text();
  param->set(kNaN);  // NaN is never clamped
  EXPECT_TRUE(std::isnan(param->value));
  param->set(int64_t{3});
  EXPECT_EQ(param->value, 3.0);
}

TEST(ModuleParamString, NumbersBecomeStreamTextAndEqualTextIsIgnored) {
  struct Case {
    double number;
    const char* text;
  };
  // Numbers become text in default stream notation with six significant digits. So 3.14159265
  // becomes "3.14159", 1e-7 becomes "1e-07" and 1e6 becomes "1e+06". The bound member receives the
  // same text each time.
  const Case cases[] = {{0.5, "0.5"}, {1e-7, "1e-07"}, {1000000.0, "1e+06"}, {3.14159265, "3.14159"}};
  std::recursive_mutex mutex;
  std::string member;
  Counter counter;
  auto param = createModuleParamString(mutex, "s", "", std::make_unique<ModuleValueStrRef<std::string>>(member),
                                       counter.callback(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    param->set(c.number);
    EXPECT_EQ(param->value, c.text);
    EXPECT_EQ(member, c.text);
  }
  param->set(int64_t{42});
  EXPECT_EQ(param->value, "42");
  // The count is saved after the integer set, so the comparison shows that an equal string runs no
  // callback.
  const int calls = counter.calls;
  param->set(std::string("42"));
  EXPECT_EQ(counter.calls, calls);
}

// PARAM_DEPRECATED logs its warning, with the path, on the set itself, before and regardless of
// the equality check that would otherwise skip an unchanged text.
TEST(ModuleParamString, DeprecatedWarnsEvenForAnEqualText) {
  std::recursive_mutex mutex;
  auto param = createModuleParamString(mutex, "old", "same", std::make_unique<ModuleValueStrRefVoid>(), {},
                                       PARAM_DEPRECATED);
  test::LogCapture log;
  param->set(std::string("same"));
  EXPECT_TRUE(log.contains("Module parameter /old is deprecated. See the Solvane Programming Manual for more "
                           "information."))
      << log.text();
}

// In the member form with an explicit default, the default becomes value and the member is not
// written at declaration. The member is written only by later sets.
TEST(ModuleParamString, MemberFormWithDefaultLeavesTheMemberAlone) {
  ModuleParamRegistry registry("m");
  std::string member = "untouched";
  std::shared_ptr<ModuleParamString> param;
  registry.makeParam(param, "s", member, "default", 0);
  EXPECT_EQ(param->value, "default");
  EXPECT_EQ(member, "untouched");
  param->set(std::string("new"));
  EXPECT_EQ(member, "new");
}

// makeNode gives each kind one chunk holding one sample at timestamp 0, with the sample type
// matching the kind, and the node is not timestamped. The double vector is packed as element type
// 5.
TEST(ModuleParamNodes, EachKindMakesOneSampleNode) {
  std::recursive_mutex mutex;
  auto integer = createModuleParamInt(mutex, "i", 5, std::make_unique<ModuleValueIntRefVoid>(), {}, {}, 0);
  auto number = createModuleParamDouble(mutex, "d", 2.5, std::make_unique<ModuleValueDblRefVoid>(), {}, {}, 0);
  auto text = createModuleParamString(mutex, "s", "abc", std::make_unique<ModuleValueStrRefVoid>(), {}, 0);
  ModuleParamVector<double> vector(mutex, "v", {1.0, 2.0}, std::make_unique<ModuleValueVectorRefVoid<double>>(), {},
                                   0);

  auto intNode = std::dynamic_pointer_cast<qmData<CoreInteger>>(integer->makeNode());
  ASSERT_TRUE(intNode);
  ASSERT_EQ(intNode->chunks().size(), 1u);
  ASSERT_EQ(intNode->chunks().front()->samples.size(), 1u);
  EXPECT_EQ(intNode->chunks().front()->samples[0].timestamp, 0u);
  EXPECT_EQ(intNode->chunks().front()->samples[0].value, 5);
  EXPECT_FALSE(intNode->timestamped());

  auto doubleNode = std::dynamic_pointer_cast<qmData<CoreDouble>>(number->makeNode());
  ASSERT_TRUE(doubleNode);
  EXPECT_EQ(doubleNode->chunks().front()->samples.at(0).value, 2.5);
  auto textNode = std::dynamic_pointer_cast<qmData<std::string>>(text->makeNode());
  ASSERT_TRUE(textNode);
  EXPECT_EQ(textNode->chunks().front()->samples.at(0), "abc");
  auto vectorNode = std::dynamic_pointer_cast<qmData<CoreVectorData>>(vector.makeNode());
  ASSERT_TRUE(vectorNode);
  const CoreVectorData& data = vectorNode->chunks().front()->samples.at(0);
  EXPECT_EQ(data.elementType, 5u);
  EXPECT_EQ(vectorDataToVector<double>(data), (std::vector<double>{1.0, 2.0}));

  EXPECT_EQ(integer->typeName(), "Integer (64 bit)");
  EXPECT_EQ(number->typeName(), "Double");
  EXPECT_EQ(text->typeName(), "String");
  EXPECT_EQ(vector.typeName(), "QMVectorData");
}

// An equal vector runs no callback and leaves the change mark alone, but the deprecation warning
// is still logged. NaN never compares equal, so two identical NaN sets give two callbacks.
TEST(ModuleParamVector, EqualVectorsChangeNothingButNaNAlwaysDoes) {
  std::recursive_mutex mutex;
  Counter counter;
  ModuleParamVector<double> param(mutex, "v", {1.0}, std::make_unique<ModuleValueVectorRefVoid<double>>(),
                                  counter.callback(), PARAM_DEPRECATED);
  param.readCount = 2;
  test::LogCapture log;
  param.set(std::vector<double>{1.0});
  EXPECT_EQ(counter.calls, 0);
  EXPECT_FALSE(param.changedSinceRead());
  EXPECT_TRUE(log.contains("is deprecated"));
  param.set(std::vector<double>{kNaN});
  param.set(std::vector<double>{kNaN});
  EXPECT_EQ(counter.calls, 2);
  EXPECT_TRUE(param.changedSinceRead());
  // A plain number keeps the length at 1 and overwrites the element.
  param.set(2.0);  // a number fills every element
  EXPECT_EQ(param.value, std::vector<double>{2.0});
}

// Trace: set(2) sees 2 differing from the accepted 0, so resets becomes 1. set(7) is out of range,
// and the nested set(2) runs the callback again. That run finds 2 already accepted and stops
// without counting. set(-1) behaves the same way, so resets stays 1.
TEST(ModuleParamInt, CallbackMayRevertTheValueThroughANestedSet) {
  // The pattern of module callbacks that refuse a value: remember the accepted one,
  // set the parameter back from inside its own on-change action.
  ModuleParamRegistry registry("m");
  std::shared_ptr<ModuleParamInt> mode;
  int64_t accepted = 0;
  int resets = 0;
  // The lambda reads mode by reference. It is valid because makeUnboundParam assigns mode before
  // any set runs the callback.
  registry.makeUnboundParam(mode, "mode", int64_t{0}, ModuleParamLimits<int64_t>{}, 0, [&] {
    const int64_t requested = mode->value;
    if (requested < 0 || requested > 3) {
      mode->set(accepted);
      return;
    }
    if (requested != accepted) ++resets;
    accepted = requested;
  });
  mode->set(int64_t{2});
  mode->set(int64_t{7});
  EXPECT_EQ(mode->value, 2);
  mode->set(int64_t{-1});
  EXPECT_EQ(mode->value, 2);
  EXPECT_EQ(resets, 1);
}

TEST(ModuleParamInt, ModuleMaySetParametersWhileHoldingTheParameterMutex) {
  ModuleParamRegistry registry("m");
  std::shared_ptr<ModuleParamInt> records;
  registry.makeUnboundParam(records, "records", int64_t{0}, ModuleParamLimits<int64_t>{}, PARAM_READONLY);
  // The registry's mutex is recursive, so set can lock it again on the same thread without
  // deadlock. PARAM_READONLY does not stop this set.
  std::lock_guard<std::recursive_mutex> lock(registry.mutex());
  records->set(int64_t{3});
  EXPECT_EQ(records->value, 3);
}

// A second declaration of the same name replaces the first, leaving one entry that find returns as
// the second handle. Declared parameters start subscribed. Lookups need the slash-prefixed path,
// so "dup" finds nothing.
TEST(ModuleParamRegistry, DeclarationsRegisterSubscribedParametersAndReplaceDuplicates) {
  ModuleParamRegistry registry("sweep");
  std::shared_ptr<ModuleParamInt> first;
  std::shared_ptr<ModuleParamInt> second;
  registry.makeUnboundParam(first, "dup", int64_t{1}, {}, 0);
  registry.makeUnboundParam(second, "dup", int64_t{2}, {}, 0);
  ASSERT_EQ(registry.params().size(), 1u);
  EXPECT_EQ(registry.find("/dup"), second);
  EXPECT_TRUE(second->subscribed);
  EXPECT_FALSE(registry.find("dup"));
}

TEST(ModuleParamRegistry, ReadReportsParametersOnceAfterEachChange) {
  ModuleParamRegistry registry("m");
  std::shared_ptr<ModuleParamInt> a;
  std::shared_ptr<ModuleParamInt> b;
  registry.makeUnboundParam(a, "a", int64_t{1}, {}, 0);
  registry.makeUnboundParam(b, "b", int64_t{2}, {}, 0);

  // The first append reports both parameters because neither has been read yet, and /a's node
  // carries timestamp 1. Afterwards no subscribed parameter counts as changed, so the second
  // append adds nothing.
  CoreNodeTree first;
  registry.appendSubscribedParams(first);
  EXPECT_EQ(first.size(), 2u);  // never read before
  EXPECT_EQ(first.at("/a")->getLastTimestamp(), 1u);
  EXPECT_FALSE(registry.anySubscribedParamChanged());

  CoreNodeTree second;
  registry.appendSubscribedParams(second);
  EXPECT_TRUE(second.empty());

  // Only /a's set is reported. /b is unsubscribed before its set, so it is left out. Subscribing
  // an unknown path returns false.
  a->set(int64_t{5});
  EXPECT_TRUE(registry.anySubscribedParamChanged());
  EXPECT_TRUE(registry.unsubscribeParam("/b"));
  b->set(int64_t{6});
  CoreNodeTree third;
  registry.appendSubscribedParams(third);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third.count("/a"), 1u);
  EXPECT_FALSE(registry.subscribeParam("/nothing"));
}

}  // namespace
}  // namespace quelmar
