/*
 * Checks how CustomFunctions finds and dispatches a called name. It covers the table of built-in
 * entries, deprecated aliases that warn and then run a current entry, math functions folded on
 * constants, and the fallback to the waveform generator for any other name. A Bench supplies the
 * config, constants, wavetable, generator, command sink and warning list. Expected refusal texts
 * are often taken straight from MathCompiler or the waveform generator, so the tests show that
 * those texts pass through unchanged, with the argument index shifted where needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "MathCompiler.h"
#include "CompileContext.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_test {

using namespace custom_functions_test_bench;

TEST(CustomFunctionsTable, EveryNameReachesItsOwnEntry) {
  // Each entry pairs a name with a member to run; collecting the names in a set makes a duplicate
  // show up as a smaller size.
  const auto& table = CustomFunctions::functionTable();
  std::set<std::string> names;
  for (const auto& entry : table) {
    // An entry left out of the initialiser would be a null name and member.
    ASSERT_NE(entry.name, nullptr);
    EXPECT_NE(entry.member, nullptr) << entry.name;
    names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), table.size()) << "a name is listed twice";
  // The first and last entries pin the table's order at both ends.
  EXPECT_STREQ(table.front().name, "setDIO");
  EXPECT_STREQ(table.back().name, "getQAResult");

  // Called without arguments, each name must be answered by the table, never by the
  // fallback to the waveform functions (whose refusals name the unknown function).
  for (DeviceType type : kDeviceTypes) {
    // Each entry is tried on each device type with a fresh bench, so no state carries over between
    // calls.
    for (const auto& entry : table) {
      SCOPED_TRACE(std::string(entry.name) + " on " + deviceName(type));
      Bench bench(type);
      EXPECT_TRUE(bench.functions.isFunction(entry.name));
      try {
        // A call that compiles passes, and so does a refusal, as long as its text is not one of
        // the fallback's.
        bench.call(entry.name, {});
      } catch (const CustomFunctionsValueException& e) {
        // No arguments were given, so a refusal that points at an argument value fails the test.
        ADD_FAILURE() << e.what();
      } catch (const CustomFunctionsException& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.find("without arguments; string or const"), std::string::npos) << text;
        EXPECT_EQ(text.find("calling unknown function"), std::string::npos) << text;
      }
    }
  }
}

TEST(CustomFunctionsTable, IsFunctionCoversEveryKindOfPredefinedName) {
  Bench bench;
  // The known names span deprecated aliases, table entries, math and waveform functions. The
  // rejected ones show that matching is exact and case-sensitive, with no prefix match: setUser is
  // known, setUserRegister is not.
  for (const char* name : {"setUser", "getUser", "getTrigger", "waitOscPhaseOfDemod", "setDIO", "wait", "playWave",
                           "sin", "pow", "max", "avg", "zeros", "sine", "mask", "rand", "interleave"}) {
    EXPECT_TRUE(bench.functions.isFunction(name)) << name;
  }
  for (const char* name : {"", "foo", "Sin", "playwave", "setUserRegister", "main"}) {
    EXPECT_FALSE(bench.functions.isFunction(name)) << name;
  }
}

TEST(CustomFunctionsTable, ConstructionNeedsEveryService) {
  Bench bench;
  const auto make = [&](const AWGCompilerConfig* config, const DeviceConstants* constants,
                        std::shared_ptr<Wavetable> table) {
    // Each use builds and discards an instance with exactly one of config, constants or wavetable
    // null, and each must be rejected with std::invalid_argument.
    CustomFunctions functions(config, constants, table, bench.generator, bench.commands, bench.warn);
  };
  EXPECT_THROW(make(nullptr, &bench.constants, bench.wavetable), std::invalid_argument);
  EXPECT_THROW(make(&bench.config, nullptr, bench.wavetable), std::invalid_argument);
  EXPECT_THROW(make(&bench.config, &bench.constants, nullptr), std::invalid_argument);
}

TEST(CustomFunctionsDispatch, DeprecatedNamesWarnThenRunTheirEntry) {
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    // One bench after the other: each root scope restarts the process-wide register numbers.
    const CustomFunctions::Arguments args = {constArg(3), constArg(7)};
    Bench deprecated(type);
    // The alias must give the same listing and a single void value as the current name, plus one
    // warning.
    const auto viaOldName = deprecated.call("setUser", args);
    Bench current(type);
    const auto viaNewName = current.call("setUserReg", args);
    EXPECT_EQ(deprecated.warnings, Texts{"function 'setUser' is deprecated, please use 'setUserReg'"});
    EXPECT_TRUE(current.warnings.empty());
    EXPECT_EQ(texts(viaOldName->code), texts(viaNewName->code));
    ASSERT_EQ(viaOldName->values.size(), 1u);
    EXPECT_EQ(viaOldName->values[0].varType, VAR_TYPE_VOID);

    Bench reader(type);
    const auto read = reader.call("getUser", {constArg(2)});
    EXPECT_EQ(reader.warnings, Texts{"function 'getUser' is deprecated, please use 'getUserReg'"});
    // getUser reads register 2 through the same load as getUserReg.
    EXPECT_EQ(texts(read->code).front(), "ld R1, 2");
  }

  // waitOscPhaseOfDemod runs the member of waitDemodOscPhase; getTrigger its own.
  Bench oldPhase;
  const auto viaOldPhase = oldPhase.call("waitOscPhaseOfDemod", {constArg(1)});
  EXPECT_EQ(oldPhase.warnings, Texts{"function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'"});
  Bench newPhase;
  EXPECT_EQ(texts(viaOldPhase->code), texts(newPhase.call("waitDemodOscPhase", {constArg(1)})->code));
  Bench trigger;
  // Only the warning is checked here; it names two replacements.
  trigger.call("getTrigger", {constArg(1)});
  EXPECT_EQ(trigger.warnings,
            Texts{"function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"});
}

TEST(CustomFunctionsDispatch, AWarningWithoutReceiverIsNotSwallowed) {
  Bench bench;
  // nullptr leaves the warning receiver empty, and the deprecated name's warning invokes it, so
  // std::bad_function_call reaches the caller.
  CustomFunctions silent(&bench.config, &bench.constants, bench.wavetable, bench.generator, bench.commands, nullptr);
  EXPECT_THROW(silent.call("setUser", {constArg(3), constArg(7)}, bench.scope), std::bad_function_call);
}

TEST(CustomFunctionsDispatch, MathFunctionsOfConstants) {
  Bench bench;
  // A math call on constants is folded at compile time into one const double with no register (-1)
  // and no code.
  const auto sine = bench.call("sin", {constArg(0.5)});
  ASSERT_EQ(sine->values.size(), 1u);
  EXPECT_EQ(sine->values[0].varType, VAR_TYPE_CONST);
  EXPECT_EQ(sine->values[0].valueType, VALUE_TYPE_NONE);
  EXPECT_EQ(sine->values[0].reg, -1);
  EXPECT_EQ(sine->values[0].value.tag(), Value::DOUBLE);
  EXPECT_DOUBLE_EQ(sine->values[0].value.toDouble(), std::sin(0.5));
  EXPECT_TRUE(sine->code.empty());

  // A cvar counts as a constant here, so max of 2, 9 and -4 yields 9.
  const auto largest = bench.call("max", {constArg(2), cvarArg(9), constArg(-4)});
  EXPECT_EQ(largest->values[0].value.toDouble(), 9.0);

  expectRefusal([&] { bench.call("sin", {varArg(4)}); }, refused("function 'sin' expects only const arguments"));
  expectRefusal(
      [&] {
        bench.call("max", {constArg(1), stringArg("x")});
      },
      refused("function 'max' expects only const arguments"));

  // A math refusal keeps the math library's own text.
  const struct {
    const char* name;
    std::vector<double> values;
  } mathErrors[] = {{"acos", {2.0}}, {"pow", {1.0, 2.0, 3.0}}};
  for (const auto& c : mathErrors) {
    SCOPED_TRACE(c.name);
    std::string text;
    try {
      // The expected text comes from running MathCompiler directly on the same values, acos of 2
      // and pow with three.
      MathCompiler().evaluate(c.name, c.values);
    } catch (const MathCompilerException& e) {
      text = e.what();
    }
    ASSERT_FALSE(text.empty());
    CustomFunctions::Arguments args;
    for (double value : c.values) args.push_back(constArg(value));
    expectRefusal([&] { bench.call(c.name, args); }, refused(text));
  }
  // Neither the folded calls nor the refusals add warnings.
  EXPECT_TRUE(bench.warnings.empty());
}

TEST(CustomFunctionsDispatch, NamesThatAreNoBuiltinEndInTheWaveformFunctions) {
  Bench bench;
  // A unary math name with two arguments is no math call.
  expectRefusal(
      [&] {
        bench.call("sin", {constArg(1), constArg(2)});
      },
      refusedValue("calling unknown function 'sin'", 0));
  // Any other name ends in the fallback. There, no arguments and var arguments are refused first.
  // A cvar passes that check, so only the unknown name fails, as a value refusal at index 0.
  expectRefusal([&] { bench.call("foo", {}); },
                refused("called function 'foo' without arguments; string or const arguments expected"));
  expectRefusal(
      [&] {
        bench.call("foo", {constArg(1), varArg(3)});
      },
      refused("foo can't be called with var arguments"));
  expectRefusal(
      [&] {
        bench.call("foo", {constArg(1), cvarArg(2)});
      },
      refusedValue("calling unknown function 'foo'", 0));
}

TEST(CustomFunctionsDispatch, WaveformFunctionByNameEqualsGenerate) {
  Bench bench;
  // Calling the function by name and calling generate with the name first must give equal
  // waveforms; the result is a wave value whose string is the waveform's name.
  const auto byName = bench.call("zeros", {constArg(32)});
  const auto viaGenerate = bench.call("generate", {stringArg("zeros"), constArg(32)});
  ASSERT_TRUE(byName->waveform);
  EXPECT_EQ(byName->waveform, viaGenerate->waveform);
  EXPECT_EQ(byName->waveform->signal.values(), std::vector<double>(32, 0.0));
  ASSERT_EQ(byName->values.size(), 1u);
  EXPECT_EQ(byName->values[0].varType, VAR_TYPE_WAVE);
  EXPECT_EQ(byName->values[0].value.toString(), byName->waveform->name);

  // A value error keeps the generator's text. Its index counts the function name that
  // generate takes in front: called by name, it becomes the argument's position in the
  // call itself; through generate it is the position in generate's own list.
  struct Case {
    const char* function;
    std::vector<double> values;
    uint64_t position;
  };
  const std::vector<Case> cases = {
      {"zeros", {-5}, 0},
      {"ramp", {32, 2, 0}, 1},
      {"ramp", {32, 0, -2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + std::to_string(c.position));
    std::vector<Value> values;
    CustomFunctions::Arguments args;
    for (double value : c.values) {
      values.emplace_back(value);
      args.push_back(constArg(value));
    }
    std::string text;
    int64_t index = -1;
    try {
      bench.generator->call(c.function, values);
    } catch (const WaveformGeneratorValueException& e) {
      text = e.what();
      index = e.argumentIndex();
    }
    // For example, ramp with 32, 0, -2 makes the generator report index 3, so the call by name is
    // refused at 2 and the call through generate at 3.
    ASSERT_EQ(index, static_cast<int64_t>(c.position) + 1);
    expectRefusal([&] { bench.call(c.function, args); }, refusedValue(text, c.position));
    CustomFunctions::Arguments withName = args;
    withName.insert(withName.begin(), stringArg(c.function));
    expectRefusal([&] { bench.call("generate", withName); }, refusedValue(text, c.position + 1));
  }
}

TEST(CustomFunctionsDispatch, OnlyTableBuiltinsResetTheWrittenNode) {
  Bench bench;
  // The fields are preset so that a reset shows. Math and waveform calls leave the address at 7,
  // while the table entry getDIO sets it to -1 and keeps the width at 2.
  bench.functions.lastNodeAddress = 7;
  bench.functions.lastNodeWidth = 2;
  bench.call("sin", {constArg(1)});
  bench.call("zeros", {constArg(32)});
  EXPECT_EQ(bench.functions.lastNodeAddress, 7);
  bench.call("getDIO", {});
  EXPECT_EQ(bench.functions.lastNodeAddress, -1);
  EXPECT_EQ(bench.functions.lastNodeWidth, 2);
  // The reset happens even when getDIO refuses its argument, so it does not depend on the call
  // succeeding.
  bench.functions.lastNodeAddress = 7;
  EXPECT_THROW(bench.call("getDIO", {constArg(1)}), CustomFunctionsException);
  EXPECT_EQ(bench.functions.lastNodeAddress, -1);
}

}  // namespace custom_functions_test
}  // namespace quelmar
