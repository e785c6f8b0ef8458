/*
 * Checks the trigger built-ins on both device types. setTrigger stores its argument with st to 34.
 * getDigTrigger and getAnaTrigger load 34, mask it with a per-index bit and branch, leaving 0 or 1
 * in a fresh register. getTrigger keeps the masked bits and warns that it is deprecated. On TORVA
 * with more than one core, setTrigger synchronises first. Refusals cover counts, kinds and index
 * ranges per device type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"

namespace quelmar {
namespace custom_functions_trigger_test {

using namespace custom_functions_test_bench;

TEST(CustomFunctionsTrigger, RecordsPerDeviceType) {
  // An empty column makes runCases expect the not-supported refusal, as getAnaTrigger gets on
  // TORVA.
  const Texts none;
  // The label counter restarts with every root scope: the first label is number 0.
  const Texts digitalOne = {"addi R2, R0, 4",  "ld R1, 34",      "andr R1, R2",
                            "brz R1, dtzero0", "addi R1, R0, 1", "dtzero0:"};
  // Tracing getDigTrigger 1: mask 4 goes to R2, ld fills R1, and andr keeps only that bit. brz
  // jumps to dtzero0 if the bit is clear; otherwise R1 becomes 1. getAnaTrigger 2 does the same
  // with mask 2 and an "at" label. A const for setTrigger takes R1 first, while a var is stored
  // straight from its own register.
  runCases({
      {"setTrigger of a const",
       "setTrigger",
       {constArg(1)},
       {"addi R1, R0, 1", "st R1, 34"},
       {"addi R1, R0, 1", "st R1, 34"},
       "void"},
      {"setTrigger of a var", "setTrigger", {varArg(9)}, {"st R9, 34"}, {"st R9, 34"}, "void"},
      {"getDigTrigger 1", "getDigTrigger", {constArg(1)}, digitalOne, digitalOne, "var R1"},
      {"getAnaTrigger 2",
       "getAnaTrigger",
       {constArg(2)},
       {"addi R2, R0, 2", "ld R1, 34", "andr R1, R2", "brz R1, atzero0", "addi R1, R0, 1", "atzero0:"},
       none,
       "var R1"},
  });
}

TEST(CustomFunctionsTrigger, DigitalTriggersWithoutABitReadZero) {
  // A cvar index 5 is accepted on TORVA but gets mask 0. andr therefore always clears R1, and the
  // call reads 0.
  Bench bench(DeviceType::TORVA);
  EXPECT_EQ(texts(bench.call("getDigTrigger", {cvarArg(5)})->code),
            (Texts{"addi R2, R0, 0", "ld R1, 34", "andr R1, R2", "brz R1, dtzero0", "addi R1, R0, 1", "dtzero0:"}));
}

TEST(CustomFunctionsTrigger, GetTriggerKeepsTheMaskedBits) {
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    Bench bench(type);
    // Mask 12 is used as given and no branch follows, so R1 keeps both masked bits. Every call
    // adds the deprecation warning.
    const auto results = bench.call("getTrigger", {constArg(12)});
    EXPECT_EQ(texts(results->code), (Texts{"addi R2, R0, 12", "ld R1, 34", "andr R1, R2"}));
    EXPECT_EQ(shapeOf(*results), "var R1");
    EXPECT_EQ(bench.warnings,
              Texts{"function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"});
  }
}

TEST(CustomFunctionsTrigger, GroupedCoresSynchroniseBeforeSettingTriggers) {
  const struct {
    DeviceType type;
    uint64_t cores;
    bool sync;
  } cases[] = {
      {DeviceType::TORVA, 1, false},
      {DeviceType::TORVA, 2, true},
      {DeviceType::TORVA, 4, true},
      {DeviceType::VRZ, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(deviceName(c.type)) + " with " + std::to_string(c.cores) + " cores");
    Bench bench(c.type);
    // This is changed after the Bench is built. CustomFunctions was given a pointer to this
    // config, so the new core count applies to the call.
    bench.config.coreCount = c.cores;
    Texts expected = {"addi R1, R0, 1", "st R1, 34"};
    // Only TORVA with 2 or 4 cores puts sync first. One TORVA core, or VRZ with 2 cores, emits
    // none.
    if (c.sync) expected.insert(expected.begin(), "sync");
    EXPECT_EQ(texts(bench.call("setTrigger", {constArg(1)})->code), expected);
  }
}

TEST(CustomFunctionsTrigger, Refusals) {
  const std::string setRefusal = "setTrigger expects a single const or var argument";
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    // Index 9 is out of range on both types, each with its own range text: VRZ takes 1 or 2, TORVA
    // 1 to 8. All of these are function refusals, none a value refusal.
    runRefusals(type,
                {
                    {"setTrigger", {}, refused(setRefusal)},
                    {"setTrigger", {constArg(1), constArg(1)}, refused(setRefusal)},
                    {"setTrigger", {stringArg("x")}, refused(setRefusal)},
                    {"getTrigger", {}, refused("function 'getTrigger' expects (const) as argument")},
                    {"getTrigger", {varArg(1)}, refused("function 'getTrigger' expects (const) as argument")},
                    {"getDigTrigger", {varArg(1)}, refused("function 'getDigTrigger' expects (const) as argument")},
                    {"getDigTrigger",
                     {constArg(9)},
                     refused(type == DeviceType::VRZ ? "'getDigTrigger' index must be 1 or 2"
                                                     : "'getDigTrigger' index must be between 1 and 8")},
                });
  }
  runRefusals(DeviceType::VRZ,
              {
                  {"getDigTrigger", {constArg(3)}, refused("'getDigTrigger' index must be 1 or 2")},
                  {"getAnaTrigger", {constArg(3)}, refused("'getAnaTrigger' index must be 1 or 2")},
                  {"getAnaTrigger", {}, refused("function 'getAnaTrigger' expects (const) as argument")},
              });
  // 0 lies below TORVA's range of 1 to 8 for getDigTrigger.
  runRefusals(DeviceType::TORVA,
              {
                  {"getDigTrigger", {constArg(0)}, refused("'getDigTrigger' index must be between 1 and 8")},
              });
}

}  // namespace custom_functions_trigger_test
}  // namespace quelmar
