/*
 * Checks the code and result kind that the custom functions for user registers, sweeper length,
 * counters, QA results and timing emit on each device type, and the texts with which they refuse
 * wrong arguments. Expected listings are built from shared fragments such as the mailbox tail and
 * the time-trigger wait. runCases compares each call against one listing per device type.
 * runRefusals checks each refusal text and, for value refusals, the index of the offending
 * argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"

namespace quelmar {
namespace custom_functions_registers_test {

using namespace custom_functions_test_bench;

TEST(CustomFunctionsRegisters, RecordsPerDeviceType) {
  // Tail of every setUserReg listing: it stores 11 at address 16 and the register index at 17 (3
  // here, 15 in the last-register case), then traps.
  const Texts mailboxOfThree = {"addi R1, R0, 11", "st R1, 16", "addi R1, R0, 3", "st R1, 17", "trap"};
  // A const value is first loaded into R1 with addi, then stored at the address equal to the
  // register index.
  Texts setConst = {"addi R1, R0, 7", "st R1, 3"};
  setConst.insert(setConst.end(), mailboxOfThree.begin(), mailboxOfThree.end());
  // A var value already sits in R9, so it is stored without a load.
  Texts setVar = {"st R9, 3"};
  setVar.insert(setVar.end(), mailboxOfThree.begin(), mailboxOfThree.end());
  // 2^31 as the time trigger's bit: the low 12 bits, then the upper 20 (0x80000).
  const Texts timeTriggerWait = {"addi R2, R0, 0", "addiu R2, R2, 524288", "wtrig R2, R2"};
  // at stores its cycle count at address 29 before waiting on the time trigger.
  Texts atConst = {"addi R1, R0, 1000", "st R1, 29"};
  atConst.insert(atConst.end(), timeTriggerWait.begin(), timeTriggerWait.end());
  // With the time already in R9, R1 is free and takes the trigger mask; the const form keeps R1
  // for the count and builds the mask in R2.
  const Texts atVar = {"st R9, 29", "addi R1, R0, 0", "addiu R1, R1, 524288", "wtrig R1, R1"};
  const Texts none;
  // Each case gives a label, the function, its arguments, one expected listing per device type
  // (none where it is empty) and the result kind. Worked numbers: getSweeperLength 1 reads address
  // 35 and 2 reads 36, getCnt 0 and 1 read 100 and 101, and an unbound parameter passes register
  // 20 straight into the store and the mailbox.
  runCases({
      {"setUserReg of a const", "setUserReg", {constArg(3), constArg(7)}, setConst, setConst, "void"},
      {"setUserReg of a var", "setUserReg", {cvarArg(3), varArg(9)}, setVar, setVar, "void"},
      {"setUserReg of the last register",
       "setUserReg",
       {constArg(15), constArg(0)},
       {"addi R1, R0, 0", "st R1, 15", "addi R1, R0, 11", "st R1, 16", "addi R1, R0, 15", "st R1, 17", "trap"},
       {"addi R1, R0, 0", "st R1, 15", "addi R1, R0, 11", "st R1, 16", "addi R1, R0, 15", "st R1, 17", "trap"},
       "void"},
      {"setUserReg of an unbound parameter skips the range check",
       "setUserReg",
       {constArg(20, VALUE_TYPE_ARG), varArg(9)},
       {"st R9, 20", "addi R1, R0, 11", "st R1, 16", "addi R1, R0, 20", "st R1, 17", "trap"},
       {"st R9, 20", "addi R1, R0, 11", "st R1, 16", "addi R1, R0, 20", "st R1, 17", "trap"},
       "void"},
      {"getUserReg waits on the second generation",
       "getUserReg",
       {constArg(2)},
       {"ld R1, 2"},
       {"ld R1, 2", "addi R2, R0, 1165", "st R2, 105"},
       "var R1"},
      {"getUserReg of the last register",
       "getUserReg",
       {cvarArg(15)},
       {"ld R1, 15"},
       {"ld R1, 15", "addi R2, R0, 1165", "st R2, 105"},
       "var R1"},
      {"getSweeperLength", "getSweeperLength", {constArg(1)}, {"ld R1, 35"}, none, "var R1"},
      {"getSweeperLength of an unbound parameter 2",
       "getSweeperLength",
       {constArg(2, VALUE_TYPE_ARG)},
       {"ld R1, 36"},
       none,
       "var R1"},
      {"getCnt 0", "getCnt", {constArg(0)}, none, {"ld R1, 100"}, "var R1"},
      {"getCnt 1", "getCnt", {cvarArg(1)}, none, {"ld R1, 101"}, "var R1"},
      {"getQAResult", "getQAResult", {}, {"ld R1, 97"}, none, "var R1"},
      {"waitQAResultTrigger", "waitQAResultTrigger", {}, {"addi R1, R0, 32", "wtrig R1, R1"}, none, "void"},
      {"now", "now", {}, {"st R0, 28"}, none, "none"},
      {"at a const time", "at", {constArg(1000)}, atConst, none, "none"},
      {"at a var time", "at", {varArg(9)}, atVar, none, "none"},
  });
}

// A logical var still compiles to the store at address 29; only a warning is added.
TEST(CustomFunctionsRegisters, AtWarnsAboutALogicalValueFirst) {
  Bench bench;
  const auto results = bench.call("at", {varArg(9, VALUE_TYPE_BOOL)});
  EXPECT_EQ(bench.warnings, Texts{"function 'at' called with logical value instead of cycle count"});
  EXPECT_EQ(texts(results->code).front(), "st R9, 29");

  // A fresh bench shows that the warning is recorded even when the same call is then refused for
  // its string var type.
  Bench refusing;
  expectRefusal([&] { refusing.call("at", {EvalResultValue(VAR_TYPE_STRING, VALUE_TYPE_BOOL, Value("x"), -1)}); },
                refused("function 'at' expects a single const, cvar or var argument"));
  EXPECT_EQ(refusing.warnings, Texts{"function 'at' called with logical value instead of cycle count"});
}

// setUserReg and getUserReg give the same refusal texts on both device types; value refusals point
// at argument 0, the register index.
TEST(CustomFunctionsRegisters, RefusalsOnBothDeviceTypes) {
  const std::string outOfRange = "setUserReg register must be in the range of 0 to 15";
  const std::string readOutOfRange = "getUserReg register arguments must be in the range of 0 to 15";
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    runRefusals(type,
                {
                    {"setUserReg", {constArg(3)}, refused("setUserReg expects exactly two arguments")},
                    {"setUserReg",
                     {constArg(3), constArg(1), constArg(1)},
                     refused("setUserReg expects exactly two arguments")},
                    {"setUserReg", {varArg(3), constArg(1)}, refused("setUserReg expects a const as first argument")},
                    {"setUserReg", {constArg(16), constArg(1)}, refusedValue(outOfRange, 0)},
                    {"setUserReg", {constArg(-1), constArg(1)}, refusedValue(outOfRange, 0)},
                    {"setUserReg",
                     {constArg(3), stringArg("x")},
                     refused("setUserReg expects a var or const as second argument")},
                    {"getUserReg", {}, refused("getUserReg expects exactly one const argument")},
                    {"getUserReg", {varArg(2)}, refused("function 'getUserReg' expects (const) as argument")},
                    {"getUserReg", {constArg(16)}, refusedValue(readOutOfRange, 0)},
                    {"getUserReg", {constArg(-1)}, refusedValue(readOutOfRange, 0)},
                });
  }
}

TEST(CustomFunctionsRegisters, RefusalsOfOneDeviceType) {
  // A const 0 or 2 is refused as a value at argument 0, although an unbound parameter 2 compiled
  // in the cases above.
  runRefusals(
      DeviceType::VRZ,
      {
          {"getSweeperLength", {}, refused("getSweeperLength expects zero arguments or a single const argument")},
          {"getSweeperLength", {varArg(1)}, refused("function 'getSweeperLength' expects (const) as argument")},
          {"getSweeperLength", {constArg(2)}, refusedValue("getSweeperLength argument must be 1", 0)},
          {"getSweeperLength", {constArg(0)}, refusedValue("getSweeperLength argument must be 1", 0)},
          {"getQAResult", {constArg(1)}, refused("function 'getQAResult' expects no arguments")},
          {"waitQAResultTrigger", {constArg(1)}, refused("function 'waitQAResultTrigger' expects no arguments")},
          {"now", {constArg(1)}, refused("function 'now' expects no arguments")},
          {"at", {}, refused("function 'at' expects a single const, cvar or var argument")},
          {"at", {constArg(1), constArg(2)}, refused("function 'at' expects a single const, cvar or var argument")},
          {"at", {waveArg("w")}, refused("function 'at' expects a single const, cvar or var argument")},
      });
  // getCnt accepts only the counter numbers 0 and 1; -1 and 2 are refused as values at argument 0.
  runRefusals(DeviceType::TORVA,
              {
                  {"getCnt", {}, refused("function 'getCnt' expects a single const, cvar or var argument")},
                  {"getCnt", {varArg(1)}, refused("function 'getCnt' expects (const) as argument")},
                  {"getCnt", {constArg(2)}, refusedValue("getCnt counter argument must be either 0 or 1", 0)},
                  {"getCnt", {constArg(-1)}, refusedValue("getCnt counter argument must be either 0 or 1", 0)},
              });
}

}  // namespace custom_functions_registers_test
}  // namespace quelmar
