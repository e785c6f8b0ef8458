/*
 * Checks the waiting built-ins against the records each device type gets. On VRZ, a const wait of
 * up to 6 cycles becomes that many nops. A longer or var wait stores its count to 26 and then
 * waits on the wait trigger bit. TORVA stores any count to 105. The trigger waits load a mask and
 * a value for wtrig, and TORVA's own forms store R0 to a per-index location instead.
 * waitCntTrigger leaves a node for the planner. Unbound parameters emit nothing, and refusals are
 * checked per device type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "Node.h"

namespace quelmar {
namespace custom_functions_wait_test {

using namespace custom_functions_test_bench;

// Constants above 524,286 take two records: the low 12 bits, then the upper 20 added.
// 2^29 (the wait trigger bit) is 131072 << 12 and 2^28 (the DIO trigger bit) 65536 << 12.

TEST(CustomFunctionsWait, RecordsPerDeviceType) {
  // An empty column means the call must be refused on that device type.
  const Texts none;
  // Tracing wait 7 on VRZ: the wait trigger bit 2^29 takes two records, addi of its low 12 bits
  // (0) and then addiu of the upper 131072. The count 7 goes through R2 into 26, and wtrig R1, R1
  // waits with mask and value both equal to that bit.
  const Texts wait7Vrz = {"addi R1, R0, 0", "addiu R1, R1, 131072", "addi R2, R0, 1", "st R2, 26", "wtrig R1, R1"};
  // waitTrigger shares one register when mask and value are equal (3 and 3) and uses R2 when they
  // differ. waitAnaTrigger uses the index mask as the value when waiting high and 0 when waiting
  // low. Demodulator masks grow as 2^(index+3): 8 gives 2048, and 3 gives 64 below.
  // waitDemodSample 1 waits for 8192 set, then clear. waitSineOscPhase stores R0 to 67 plus the
  // index. A var wait on VRZ stores R9 itself, with no R2.
  runCases({
      {"wait below the overhead", "wait", {constArg(6)}, Texts(6, "nop"), {"addi R1, R0, 6", "st R1, 105"}, "void"},
      {"wait above the overhead", "wait", {constArg(7)}, wait7Vrz, {"addi R1, R0, 7", "st R1, 105"}, "void"},
      {"wait a var count, stored unchanged",
       "wait",
       {varArg(9)},
       {"addi R1, R0, 0", "addiu R1, R1, 131072", "st R9, 26", "wtrig R1, R1"},
       {"st R9, 105"},
       "void"},
      {"waitWave", "waitWave", {}, {"wwvf"}, {"wwvf"}, "void"},
      {"waitTrigger on equal mask and value",
       "waitTrigger",
       {constArg(3), cvarArg(3)},
       {"addi R1, R0, 3", "wtrig R1, R1"},
       {"addi R1, R0, 3", "wtrig R1, R1"},
       "void"},
      {"waitTrigger on a value",
       "waitTrigger",
       {constArg(3), constArg(1)},
       {"addi R1, R0, 3", "addi R2, R0, 1", "wtrig R1, R2"},
       {"addi R1, R0, 3", "addi R2, R0, 1", "wtrig R1, R2"},
       "void"},
      {"waitAnaTrigger high",
       "waitAnaTrigger",
       {constArg(2), constArg(1)},
       {"addi R1, R0, 2", "addi R2, R0, 2", "wtrig R1, R2"},
       none,
       "void"},
      {"waitAnaTrigger low",
       "waitAnaTrigger",
       {constArg(1), constArg(0)},
       {"addi R1, R0, 1", "addi R2, R0, 0", "wtrig R1, R2"},
       none,
       "void"},
      {"waitDIOTrigger",
       "waitDIOTrigger",
       {},
       {"addi R1, R0, 0", "addiu R1, R1, 65536", "wtrig R1, R1"},
       {"wtrigi 28"},
       "void"},
      {"waitDemodOscPhase", "waitDemodOscPhase", {constArg(8)}, {"addi R1, R0, 2048", "wtrig R1, R1"}, none, "void"},
      {"waitSineOscPhase 1", "waitSineOscPhase", {constArg(1)}, none, {"st R0, 68"}, "void"},
      {"waitSineOscPhase 2", "waitSineOscPhase", {cvarArg(2)}, none, {"st R0, 69"}, "void"},
      {"waitDemodSample: the bit set, then clear",
       "waitDemodSample",
       {constArg(1)},
       {"addi R1, R0, 8192", "addi R2, R0, 8192", "addi R3, R0, 0", "wtrig R1, R2", "wtrig R1, R3"},
       none,
       "void"},
      {"waitPlayQueueEmpty", "waitPlayQueueEmpty", {}, none, {"wprf"}, "void"},
  });
}

// VRZ takes an index and a level: index 1 gives mask 4, index 2 gives mask 8. Level 0 waits
// against R0, and level 1 reuses the mask register as the value. TORVA takes only the index and
// stores R0 to 65 plus the index. Neither form leaves a node.
TEST(CustomFunctionsWait, DigitalTriggerByGeneration) {
  const struct {
    DeviceType type;
    CustomFunctions::Arguments args;
    Texts records;
  } cases[] = {
      {DeviceType::VRZ, {constArg(2), constArg(0)}, {"addi R1, R0, 8", "wtrig R1, R0"}},
      {DeviceType::VRZ, {constArg(1), constArg(1)}, {"addi R1, R0, 4", "wtrig R1, R1"}},
      {DeviceType::TORVA, {constArg(1)}, {"st R0, 66"}},
      {DeviceType::TORVA, {cvarArg(2)}, {"st R0, 67"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(deviceName(c.type));
    Bench bench(c.type);
    const auto results = bench.call("waitDigTrigger", c.args);
    EXPECT_EQ(texts(results->code), c.records);
    EXPECT_EQ(shapeOf(*results), "void");
    EXPECT_FALSE(results->node);
  }
}

TEST(CustomFunctionsWait, ShortAndSkippedWaits) {
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    // The two wait calls share one bench, so afterwards the warning list holds only the
    // logical-value warning.
    Bench bench(type);
    // An unbound parameter emits nothing, and is not warned about as a logical value.
    EXPECT_TRUE(bench.call("wait", {constArg(-3, VALUE_TYPE_ARG)})->code.empty());
    EXPECT_TRUE(bench.warnings.empty());
    // A var marked as logical is warned about, but its records are still emitted.
    const auto logical = bench.call("wait", {varArg(9, VALUE_TYPE_BOOL)});
    EXPECT_EQ(bench.warnings, Texts{"function 'wait' called with logical value instead of cycle count"});
    EXPECT_FALSE(logical->code.empty());
  }
  Bench vrz(DeviceType::VRZ);
  // On VRZ, a wait of 0 emits no record yet still returns void.
  const auto nothing = vrz.call("wait", {constArg(0)});
  EXPECT_TRUE(nothing->code.empty());
  EXPECT_EQ(shapeOf(*nothing), "void");

  // Out-of-range indices of unbound parameters emit nothing instead of failing.
  Bench parameters(DeviceType::VRZ);
  // Index 9 lies outside 1 to 8 for the demodulator functions, and 3 outside 1 or 2 for the analog
  // and sine triggers. The same values as plain consts are refused in the refusal tests.
  for (const char* name : {"waitDemodOscPhase", "waitDemodSample"}) {
    EXPECT_TRUE(parameters.call(name, {constArg(9, VALUE_TYPE_ARG)})->code.empty()) << name;
  }
  EXPECT_TRUE(parameters.call("waitAnaTrigger", {constArg(3, VALUE_TYPE_ARG), constArg(1)})->code.empty());
  Bench torva(DeviceType::TORVA);
  EXPECT_TRUE(torva.call("waitSineOscPhase", {constArg(3, VALUE_TYPE_ARG)})->code.empty());
}

TEST(CustomFunctionsWait, CounterTriggerIsLeftToThePlanner) {
  Bench bench(DeviceType::TORVA);
  // waitCntTrigger on TORVA emits one record carrying a wtrig node whose value is 26 plus the
  // index: 1 gives 27, and a cvar 0 gives 26.
  const auto results = bench.call("waitCntTrigger", {constArg(1)});
  ASSERT_EQ(results->code.size(), 1u);
  ASSERT_TRUE(results->node);
  EXPECT_EQ(results->node, results->code[0].node);
  EXPECT_EQ(results->node->kind, kNodeWtrig);
  EXPECT_EQ(results->node->wtrigValue, 27);
  EXPECT_EQ(bench.call("waitCntTrigger", {cvarArg(0)})->node->wtrigValue, 26);
}

TEST(CustomFunctionsWait, DeprecatedDemodulatorPhase) {
  Bench vrz(DeviceType::VRZ);
  // On VRZ a second argument, even a var, is ignored with a warning, and index 3 gives mask 64.
  const auto results = vrz.call("waitDemodOscPhase", {constArg(3), varArg(4)});
  EXPECT_EQ(texts(results->code), (Texts{"addi R1, R0, 64", "wtrig R1, R1"}));
  EXPECT_EQ(vrz.warnings, Texts{"second argument to waitDemodOscPhase is deprecated and will be ignored"});

  Bench torva(DeviceType::TORVA);
  // The old name is warned about first and then refused under the new name, so the warning stays
  // recorded although the call fails.
  expectRefusal([&] { torva.call("waitOscPhaseOfDemod", {constArg(1)}); },
                refused("function 'waitDemodOscPhase' not supported on TORVA devices"));
  EXPECT_EQ(torva.warnings, Texts{"function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'"});
}

TEST(CustomFunctionsWait, RefusalsOnBothDeviceTypes) {
  const std::string single = "function 'wait' expects a single const, cvar or var argument";
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    // wait -1 is the only value refusal here, at argument 0. waitDigTrigger's message differs by
    // type because VRZ takes an index and a level while TORVA takes only the index.
    runRefusals(
        type, {
                  {"wait", {}, refused(single)},
                  {"wait", {constArg(1), constArg(2)}, refused(single)},
                  {"wait", {stringArg("x")}, refused(single)},
                  {"wait", {constArg(-1)}, refusedValue("wait expects a positive argument", 0)},
                  {"waitWave", {constArg(1)}, refused("function 'waitWave' expects no arguments")},
                  {"waitDIOTrigger", {constArg(1)}, refused("function 'waitDIOTrigger' expects no arguments")},
                  {"waitTrigger", {constArg(1)}, refused("function 'waitTrigger' expects (const, const) as arguments")},
                  {"waitTrigger",
                   {constArg(1), varArg(2)},
                   refused("function 'waitTrigger' expects (const, const) as arguments")},
                  {"waitDigTrigger",
                   {varArg(1), constArg(1)},
                   refused(type == DeviceType::VRZ ? "function 'waitDigTrigger' expects (const, const) as arguments"
                                                   : "function 'waitDigTrigger' expects (const) as argument")},
              });
  }
}

TEST(CustomFunctionsWait, RefusalsOfOneDeviceType) {
  const std::string demodRange = "'waitDemodOscPhase' index must be between 1 and 8";
  // Out-of-range indices differ in kind on VRZ. waitAnaTrigger 3 and waitDigTrigger 3 are function
  // refusals. waitDemodOscPhase 0 or 9 and waitDemodSample 9 are value refusals at argument 0.
  runRefusals(
      DeviceType::VRZ,
      {
          {"waitAnaTrigger", {constArg(1)}, refused("function 'waitAnaTrigger' expects (const, const) as arguments")},
          {"waitAnaTrigger",
           {constArg(1), varArg(1)},
           refused("function 'waitAnaTrigger' expects (const, const) as arguments")},
          {"waitAnaTrigger", {constArg(3), constArg(1)}, refused("'waitAnaTrigger' index must be 1 or 2")},
          {"waitDigTrigger", {constArg(1)}, refused("function 'waitDigTrigger' expects (const, const) as arguments")},
          {"waitDigTrigger",
           {constArg(1), varArg(1)},
           refused("function 'waitDigTrigger' expects (const, const) as arguments")},
          {"waitDigTrigger", {constArg(3), constArg(1)}, refused("'waitDigTrigger' index must be 1 or 2")},
          {"waitDemodOscPhase", {}, refused("function 'waitDemodOscPhase' expects (const) as argument")},
          {"waitDemodOscPhase",
           {constArg(1), constArg(1), constArg(1)},
           refused("function 'waitDemodOscPhase' expects (const) as argument")},
          {"waitDemodOscPhase", {varArg(1)}, refused("function 'waitDemodOscPhase' expects (const) as argument")},
          {"waitDemodOscPhase", {constArg(9)}, refusedValue(demodRange, 0)},
          {"waitDemodOscPhase", {constArg(0)}, refusedValue(demodRange, 0)},
          {"waitDemodSample", {varArg(1)}, refused("function 'waitDemodSample' expects (const) as argument")},
          {"waitDemodSample", {constArg(9)}, refusedValue("'waitDemodSample' index must be between 1 and 8", 0)},
          {"waitCntTrigger", {constArg(1)}, refused("function 'waitCntTrigger' not supported on VRZ devices")},
      });
  // On TORVA, waitCntTrigger accepts only index 0 or 1, so 2 and -1 are refused. An empty call
  // gets the count message and a var the kind message. waitSineOscPhase 3 is a value refusal at
  // argument 0.
  runRefusals(
      DeviceType::TORVA,
      {
          {"waitDigTrigger", {constArg(3)}, refused("'waitDigTrigger' index must be either 1 or 2")},
          {"waitDigTrigger",
           {constArg(1), constArg(1)},
           refused("function 'waitDigTrigger' expects (const) as argument")},
          {"waitCntTrigger", {}, refused("function 'waitCntTrigger' expects a single const, cvar or var argument")},
          {"waitCntTrigger", {varArg(1)}, refused("function 'waitCntTrigger' expects (const, const) as arguments")},
          {"waitCntTrigger", {constArg(2)}, refused("'waitCntTrigger' index must be either 0 or 1")},
          {"waitCntTrigger", {constArg(-1)}, refused("'waitCntTrigger' index must be either 0 or 1")},
          {"waitSineOscPhase", {varArg(1)}, refused("function 'waitSineOscPhase' expects (const) as argument")},
          {"waitSineOscPhase", {constArg(3)}, refusedValue("'waitSineOscPhase' index must be 1 or 2", 0)},
          {"waitPlayQueueEmpty", {constArg(1)}, refused("function 'waitPlayQueueEmpty' expects no arguments")},
      });
}

}  // namespace custom_functions_wait_test
}  // namespace quelmar
