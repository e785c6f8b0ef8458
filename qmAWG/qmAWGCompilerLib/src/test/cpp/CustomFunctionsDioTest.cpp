/*
 * Checks the DIO and sequencer-index functions through runCases and runRefusals. Each case gives a
 * function, its arguments, the expected records for the two device types and a description of the
 * result. A const or cvar is loaded into R1 through an immediate and then stored; a var stores its
 * own register directly. Refusals are expected to match on every device type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"

namespace quelmar {
namespace custom_functions_dio_test {

using namespace custom_functions_test_bench;

TEST(CustomFunctionsDio, RecordsPerDeviceType) {
  // Shared expectations: const and cvar produce identical records, so both cases reuse them.
  const Texts setFive = {"addi R1, R0, 5", "st R1, 32"};
  const Texts setTwoId = {"addi R1, R0, 2", "st R1, 33"};
  runCases({
      {"setDIO of a const", "setDIO", {constArg(5)}, setFive, setFive, "void"},
      {"setDIO of a cvar", "setDIO", {cvarArg(5)}, setFive, setFive, "void"},
      {"setDIO of a var", "setDIO", {varArg(9)}, {"st R9, 32"}, {"st R9, 32"}, "void"},
      {"setID of a const", "setID", {constArg(2)}, setTwoId, setTwoId, "none"},
      {"setSeqIndex is setID", "setSeqIndex", {constArg(2)}, setTwoId, setTwoId, "none"},
      {"setID of a var", "setID", {varArg(4)}, {"st R4, 33"}, {"st R4, 33"}, "none"},
      {"getDIO", "getDIO", {}, {"ld R1, 32"}, {"ld R1, 32"}, "var R1"},
      {"getDIOTriggered by generation", "getDIOTriggered", {}, {"ld R1, 96"}, {"ld R1, 104"}, "var R1"},
  });
}

TEST(CustomFunctionsDio, Refusals) {
  // Argument checking does not depend on the device type, so every type gives the same refusals.
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    runRefusals(
        type,
        {
            {"getDIO", {constArg(1)}, refused("function 'getDIO' expects no arguments")},
            {"getDIOTriggered", {varArg(1)}, refused("function 'getDIOTriggered' expects no arguments")},
            {"setDIO", {}, refused("function 'setDIO' expects a single const, cvar or var argument")},
            {"setDIO",
             {constArg(1), constArg(2)},
             refused("function 'setDIO' expects a single const, cvar or var argument")},
            {"setDIO", {waveArg("w")}, refused("function 'setDIO' expects a single const, cvar or var argument")},
            {"setSeqIndex", {stringArg("x")}, refused("function 'setID' expects a single const, cvar or var argument")},
            {"setID", {}, refused("function 'setID' expects a single const, cvar or var argument")},
        });
  }
}

}  // namespace custom_functions_dio_test
}  // namespace quelmar
