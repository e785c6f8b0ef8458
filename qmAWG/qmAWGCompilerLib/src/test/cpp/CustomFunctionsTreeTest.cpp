/*
 * Checks the built-ins whose single record carries a planner node rather than a plain instruction:
 * setRate, setPrecompClear, lock, unlock and sync. Each test calls through a fresh Bench, so
 * registers start over. onlyNode checks the one-record shape before a node's kind and fields are
 * read. sync shows the split by device type: TORVA gets a plain instruction, VRZ a node. Refusals
 * are checked per device type with their exact messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "Node.h"

namespace quelmar {
namespace custom_functions_tree_test {

using namespace custom_functions_test_bench;

namespace custom_functions_tree_test {

/// The single record of a node built-in carries the result's node.
const Node& onlyNode(const EvalResults& results) {
  // A node built-in yields exactly one record.
  EXPECT_EQ(results.code.size(), 1u);
  EXPECT_TRUE(results.node);
  // EXPECT_EQ compares the two pointers, so the record must carry the very node the result
  // returns, not an equal copy.
  EXPECT_EQ(results.node, results.code.at(0).node);
  return *results.node;
}

}  // namespace custom_functions_tree_test

using custom_functions_tree_test::onlyNode;

TEST(CustomFunctionsTree, RateAndPrecompensationNodes) {
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    Bench bench(type);
    // A cvar is accepted where setRate asks for a const. The rate 3 lands in defaultRate, and the
    // shape "none" shows the call yields no value entry at all.
    const auto rate = bench.call("setRate", {cvarArg(3)});
    EXPECT_EQ(onlyNode(*rate).kind, kNodeRate);
    EXPECT_EQ(rate->node->defaultRate, 3);
    EXPECT_EQ(shapeOf(*rate), "none");
  }
  Bench torva(DeviceType::TORVA);
  // Any nonzero flag, negative or above 1, is stored as 1: 5, 1 and -2 give 1, and only 0 gives 0.
  for (double flag : {5.0, 1.0, 0.0, -2.0}) {
    const auto precomp = torva.call("setPrecompClear", {constArg(flag)});
    EXPECT_EQ(onlyNode(*precomp).kind, kNodeSetPrecomp);
    EXPECT_EQ(precomp->node->precompValue, flag != 0 ? 1 : 0) << flag;
  }
}

TEST(CustomFunctionsTree, LockAndUnlockNameTheirWaveform) {
  Bench bench(DeviceType::VRZ);
  // The waveform is made first so that lock and unlock find it by its table name. The pointer
  // comparisons show the node holds that same waveform object.
  const auto waveform = bench.waveform(64, 1);
  const auto locked = bench.call("lock", {waveArg(waveform->name)});
  EXPECT_EQ(onlyNode(*locked).kind, kNodeLock);
  EXPECT_EQ(locked->node->waveform, waveform);
  const auto unlocked = bench.call("unlock", {waveArg(waveform->name)});
  EXPECT_EQ(onlyNode(*unlocked).kind, kNodeUnlock);
  EXPECT_EQ(unlocked->node->waveform, waveform);
  EXPECT_EQ(shapeOf(*unlocked), "none");
}

TEST(CustomFunctionsTree, SyncByGeneration) {
  Bench torva(DeviceType::TORVA);
  const auto instruction = torva.call("sync", {});
  EXPECT_EQ(texts(instruction->code), Texts{"sync"});
  EXPECT_FALSE(instruction->node);
  EXPECT_EQ(shapeOf(*instruction), "void");

  Bench vrz(DeviceType::VRZ);
  const auto node = vrz.call("sync", {});
  EXPECT_EQ(onlyNode(*node).kind, kNodeSync);
  EXPECT_EQ(shapeOf(*node), "void");
}

TEST(CustomFunctionsTree, Refusals) {
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    // setRate checks the count before the kind. An empty or two-argument call gets the count
    // message; only a single var gets the const message.
    runRefusals(type, {
                          {"setRate", {}, refused("setRate expects just one const argument")},
                          {"setRate", {constArg(1), constArg(2)}, refused("setRate expects just one const argument")},
                          {"setRate", {varArg(1)}, refused("setRate expects a const argument")},
                          {"sync", {constArg(1)}, refused("function 'sync' expects no arguments")},
                      });
  }
  // On VRZ, lock and unlock check the count, then that the argument is a wave, then that the
  // waveform exists. Only the last is a value refusal, pointing at argument 0.
  runRefusals(
      DeviceType::VRZ,
      {
          {"setPrecompClear", {constArg(1)}, refused("function 'setPrecompClear' not supported on VRZ devices")},
          {"lock", {}, refused("lock expects exactly one argument")},
          {"unlock", {waveArg("a"), waveArg("b")}, refused("unlock expects exactly one argument")},
          {"lock", {stringArg("w")}, refused("it's just possible to lock variables of type wave")},
          {"unlock", {constArg(1)}, refused("it's just possible to unlock variables of type wave")},
          {"lock", {waveArg("missing")}, refusedValue("waveform 'missing' does not exist", 0)},
          {"unlock", {waveArg("missing")}, refusedValue("waveform 'missing' does not exist", 0)},
      });
  // On TORVA, lock and unlock are refused for the device even though "w" names no waveform, so the
  // device check comes before the lookup.
  runRefusals(DeviceType::TORVA,
              {
                  {"setPrecompClear", {}, refused("setPrecompClear expects just one const argument")},
                  {"setPrecompClear", {varArg(1)}, refused("setPrecompClear expects a const argument")},
                  {"lock", {waveArg("w")}, refused("function 'lock' not supported on TORVA devices")},
                  {"unlock", {waveArg("w")}, refused("function 'unlock' not supported on TORVA devices")},
              });
}

}  // namespace custom_functions_tree_test
}  // namespace quelmar
