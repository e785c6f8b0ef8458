/*
 * Checks what setInt and setDouble emit when they write a device node, by comparing each result's
 * records with sequences rebuilt from the same AsmCommands calls the constant builder uses. A
 * direct node is written by storing the value to fixed addresses and then the node's direct
 * address. Any other node goes through a fixed series of stores (a code, the node address, the
 * value words, a parameter) that ends in a trap. After every call the tests also check the
 * lastNodeAddress and lastNodeWidth that CustomFunctions records, the warnings the bench
 * collected, and the refusals for malformed calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AsmCommands.h"
#include "CustomFunctions.h"
#include "CustomFunctionsTestBench.h"
#include "NodeAddressMap.h"

namespace quelmar {
namespace custom_functions_node_write_test {

using namespace custom_functions_test_bench;

namespace custom_functions_node_write_test {

/// The records that load number into reg and store it to address, as the constant
/// builder writes them.
Texts store(int32_t reg, double number, int32_t address) {
  // The message callback drops everything, and only the records addi produces are kept, so the
  // expected text follows however addi chooses to load the number, whether in one record or
  // several.
  AsmCommands commands(DeviceType::VRZ, [](const std::string&) {});
  // The constant goes through addi with base register 0, and the store below then writes that
  // register to the address.
  Texts result = texts(commands.addi(reg, 0, number));
  result.push_back("st R" + std::to_string(reg) + ", " + std::to_string(address));
  return result;
}

// Concatenates the parts in the order given; an empty list gives an empty sequence.
Texts join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The map is built on the first call and reused by every later call; the key must be present in
// it.
const NodeAddress& vrzNode(const std::string& key) {
  static const NodeAddressMap map = fillNodeAddressMapVantrel();
  return map.at(key);
}

// The same lookup for TORVA nodes, built once from fillNodeAddressMapDobrek.
const NodeAddress& torvaNode(const std::string& key) {
  static const NodeAddressMap map = fillNodeAddressMapDobrek();
  return map.at(key);
}

// Unlike the lookups above, this builds a fresh map on every call. It returns the first key in the
// map's iteration order whose entry has the type and is not direct, or an empty string when there
// is none; MailboxWrites asserts that it found one.
std::string firstVrzKeyOf(NodeValueType type) {
  for (const auto& entry : fillNodeAddressMapVantrel()) {
    if (entry.second.type == type && !entry.second.direct) return entry.first;
  }
  return "";
}

// 1.0f and 2.5f as single-precision bit patterns.
constexpr double kOneSingle = 0x3f800000;
// Both are doubles because store hands its number to addi as a double.
constexpr double kTwoAndAHalfSingle = 0x40200000;

}  // namespace custom_functions_node_write_test

namespace nw = custom_functions_node_write_test;

// A direct frequency node takes a const: 5 is stored as its fixed-point value to 23, a zero to 25,
// and the direct address to 24. The call yields no values, records the node's mailbox address (not
// its direct address), and sets the width to 2.
TEST(CustomFunctionsNodeWrite, DirectOscillatorFrequency) {
  Bench bench(DeviceType::VRZ);
  const NodeAddress& node = nw::vrzNode("oscs/0/freq");
  ASSERT_TRUE(node.direct);
  // 5 Hz as the fixed point 5 * 2^48 / 1.8e9, truncated.
  const auto results = bench.call("setInt", {stringArg("oscs/0/freq"), constArg(5)});
  EXPECT_EQ(texts(results->code),
            nw::join({nw::store(1, 781874, 23), nw::store(1, 0, 25), nw::store(1, node.directAddress, 24)}));
  EXPECT_TRUE(results->values.empty());
  EXPECT_EQ(bench.functions.lastNodeAddress, static_cast<int32_t>(node.address));
  EXPECT_EQ(bench.functions.lastNodeWidth, 2);
  EXPECT_TRUE(bench.warnings.empty());

  // A fresh bench, so the -1 checked below comes from this refused call alone.
  Bench byVar(DeviceType::VRZ);
  expectRefusal(
      [&] {
        byVar.call("setDouble", {stringArg("oscs/0/freq"), varArg(9)});
      },
      refused("frequency node 'oscs/0/freq' can only be set using a const or cvar"));
  // The refused write leaves no node address behind.
  EXPECT_EQ(byVar.functions.lastNodeAddress, -1);
}

// A direct integer node is one word wide, and its value goes to 23 with the direct address to 22.
TEST(CustomFunctionsNodeWrite, DirectIntegerNode) {
  const NodeAddress& node = nw::vrzNode("demods/1/oscselect");
  ASSERT_TRUE(node.direct);
  Bench bench(DeviceType::VRZ);
  // A cvar is loaded like a const, through addi into R1.
  EXPECT_EQ(texts(bench.call("setInt", {stringArg("demods/1/oscselect"), cvarArg(3)})->code),
            nw::join({nw::store(1, 3, 23), nw::store(1, node.directAddress, 22)}));
  EXPECT_EQ(bench.functions.lastNodeWidth, 1);
  Bench byVar(DeviceType::VRZ);
  // A var needs no addi: its own register, R9, is stored to 23, and only the address still goes
  // through R1.
  EXPECT_EQ(texts(byVar.call("setInt", {stringArg("demods/1/oscselect"), varArg(9)})->code),
            nw::join({{"st R9, 23"}, nw::store(1, node.directAddress, 22)}));
}

// Each mailbox write stores a code to 16, the node address to 17, the value to 18 (and its upper
// word to 19 for two-word nodes) and the parameter to 20, then traps. The code differs with the
// node's value type and, for float and double nodes, with whether the value is a const or a var.
TEST(CustomFunctionsNodeWrite, MailboxWrites) {
  const std::string integerKey = "demods/0/order";
  const std::string floatKey = "demods/0/rate";
  // No fixed long key is used, so the test takes whichever non-direct long node the VRZ map holds
  // first.
  const std::string longKey = nw::firstVrzKeyOf(NodeValueType::NODE_LONG);
  ASSERT_FALSE(longKey.empty());
  const double integerAddress = nw::vrzNode(integerKey).address;
  const double floatAddress = nw::vrzNode(floatKey).address;
  const double longAddress = nw::vrzNode(longKey).address;
  // The double cases run on TORVA, where the same frequency path is a mailbox node, not a direct
  // one.
  const double torvaAddress = nw::torvaNode("oscs/0/freq").address;
  // Without a third argument the parameter is 1.0 in single precision.
  const Texts param = nw::store(1, nw::kOneSingle, 20);
  // Expected whenever a non-integral const reaches the integer node; it names the node by its key.
  const std::string lostPrecision = "node '" + integerKey +
                                    "' requires an integer value, therefore the double "
                                    "precision is lost";
  // One row per write: the device, the arguments, the exact records, the warnings and the node
  // width expected afterwards.
  const struct {
    const char* name;
    DeviceType type;
    CustomFunctions::Arguments args;
    Texts records;
    Texts warnings;
    int32_t width;
  } cases[] = {
      {"integer of a fraction: floored, with a warning",
       DeviceType::VRZ,
       {stringArg(integerKey), constArg(2.5)},
       nw::join({nw::store(1, 1, 16), nw::store(1, integerAddress, 17), nw::store(1, 2, 18), param, {"trap"}}),
       {lostPrecision},
       1},
      {"integer of a var",
       DeviceType::VRZ,
       {stringArg(integerKey), varArg(9)},
       nw::join({nw::store(1, 1, 16), nw::store(1, integerAddress, 17), {"st R9, 18"}, param, {"trap"}}),
       {},
       1},
      {"a fractional parameter",
       DeviceType::VRZ,
       {stringArg(integerKey), constArg(4), constArg(2.5)},
       nw::join({nw::store(1, 1, 16),
                 nw::store(1, integerAddress, 17),
                 nw::store(1, 4, 18),
                 nw::store(1, nw::kTwoAndAHalfSingle, 20),
                 {"trap"}}),
       {lostPrecision},
       1},
      {"long of a negative number",
       DeviceType::VRZ,
       {stringArg(longKey), constArg(-5)},
       nw::join({nw::store(1, 2, 16),
                 nw::store(1, longAddress, 17),
                 nw::store(1, 0xfffffffb, 18),
                 nw::store(1, 0xffffffff, 19),
                 param,
                 {"trap"}}),
       {},
       2},
      {"long of a var",
       DeviceType::VRZ,
       {stringArg(longKey), varArg(9)},
       nw::join({nw::store(1, 2, 16), nw::store(1, longAddress, 17), {"st R9, 18", "st R0, 19"}, param, {"trap"}}),
       {},
       2},
      {"float of a const",
       DeviceType::VRZ,
       {stringArg(floatKey), constArg(2.5)},
       nw::join({nw::store(1, 3, 16),
                 nw::store(1, floatAddress, 17),
                 nw::store(1, nw::kTwoAndAHalfSingle, 18),
                 param,
                 {"trap"}}),
       {},
       1},
      {"float of a var",
       DeviceType::VRZ,
       {stringArg(floatKey), varArg(9)},
       nw::join({nw::store(1, 12, 16), nw::store(1, floatAddress, 17), {"st R9, 18"}, param, {"trap"}}),
       {},
       1},
      {"double of a const: 2.5 is 0x40040000 00000000",
       DeviceType::TORVA,
       {stringArg("oscs/0/freq"), constArg(2.5)},
       nw::join({nw::store(1, 4, 16),
                 nw::store(1, torvaAddress, 17),
                 nw::store(1, 0, 18),
                 nw::store(1, 0x40040000, 19),
                 param,
                 {"trap"}}),
       {},
       2},
      {"double of a var",
       DeviceType::TORVA,
       {stringArg("oscs/0/freq"), varArg(9)},
       nw::join({nw::store(1, 13, 16), nw::store(1, torvaAddress, 17), {"st R9, 18"}, param, {"trap"}}),
       {},
       2},
  };
  // Each case gets its own bench, so neither warnings nor the recorded node carry over from one
  // case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.type);
    // Only setDouble takes a third argument, so every two-argument case goes through setInt, the
    // float and double nodes included. Their encoding follows the node's type, not the function's
    // name.
    const auto results = bench.call(c.args.size() == 3 ? "setDouble" : "setInt", c.args);
    EXPECT_EQ(texts(results->code), c.records);
    EXPECT_EQ(bench.warnings, c.warnings);
    // Long and double nodes record width 2; integer and float nodes record width 1.
    EXPECT_EQ(bench.functions.lastNodeWidth, c.width);
    // Every case here reaches a real node, so an address is always recorded.
    EXPECT_GE(bench.functions.lastNodeAddress, 0);
  }
}

// Two cores share a group. A path with the prefix "/1/" is written only by core 1, while core 0
// emits only the handshake. A path without a prefix is written by whichever core runs it, and that
// core then emits the handshake with true as the last argument, as core 0 leads it.
TEST(CustomFunctionsNodeWrite, CoresOfAGroup) {
  const NodeAddress& node = nw::vrzNode("oscs/0/freq");
  // The same direct write as in DirectOscillatorFrequency, expected wherever a core writes itself.
  const Texts write = nw::join({nw::store(1, 781874, 23), nw::store(1, 0, 25), nw::store(1, node.directAddress, 24)});
  // Used only to build the expected handshake records, so its messages are dropped.
  AsmCommands commands(DeviceType::VRZ, [](const std::string&) {});
  const struct {
    const char* path;
    uint64_t core;
    Texts records;
  } cases[] = {
      // Another core's write: only the handshake, led by core 0.
      {"/1/oscs/0/freq", 0, texts(commands.nodeWrite(1, 2, true))},
      {"/1/oscs/0/freq", 1, nw::join({write, texts(commands.nodeWrite(2, 3, false))})},
      // Without a core prefix every core writes.
      {"oscs/0/freq", 0, nw::join({write, texts(commands.nodeWrite(2, 3, true))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " on core " + std::to_string(c.core));
    Bench bench(DeviceType::VRZ);
    bench.config.coreCount = 2;
    bench.config.coreIndex = c.core;
    // A width that no write produces, so a call that only sends the handshake can be told apart by
    // leaving it unchanged.
    bench.functions.lastNodeWidth = 7;
    EXPECT_EQ(texts(bench.call("setInt", {stringArg(c.path), constArg(5)})->code), c.records);
    // Any write adds records to the handshake, so a longer sequence means this core wrote the
    // node.
    const bool writes = c.records.size() > texts(commands.nodeWrite(1, 2, true)).size();
    EXPECT_EQ(bench.functions.lastNodeAddress, writes ? static_cast<int32_t>(node.address) : -1);
    EXPECT_EQ(bench.functions.lastNodeWidth, writes ? 2 : 7);
  }
}

// A string that is a run-time argument with register -1 is not looked up as a node key. The call
// emits nothing and is not refused, whereas the same path as a const string is refused in
// Refusals.
TEST(CustomFunctionsNodeWrite, UnboundPathWritesNothing) {
  Bench bench(DeviceType::TORVA);
  const auto results =
      bench.call("setInt", {EvalResultValue(VAR_TYPE_STRING, VALUE_TYPE_ARG, Value("no/such/node"), -1), constArg(1)});
  EXPECT_TRUE(results->code.empty());
  EXPECT_EQ(bench.functions.lastNodeAddress, -1);
}

TEST(CustomFunctionsNodeWrite, Refusals) {
  // Every refusal must come out the same on each device type.
  for (DeviceType type : kDeviceTypes) {
    SCOPED_TRACE(deviceName(type));
    runRefusals(
        type,
        {
            {"setInt", {stringArg("x")}, refused("setInt expects 2 arguments")},
            {"setInt", {constArg(1), constArg(1)}, refused("setInt expects a string as first argument, const given")},
            {"setInt",
             {stringArg("x"), waveArg("w")},
             refused("setInt expects a var or const as second argument, wave given")},
            {"setDouble", {stringArg("x")}, refused("setDouble expects 2 or 3 arguments")},
            {"setDouble",
             {stringArg("x"), constArg(1), constArg(1), constArg(1)},
             refused("setDouble expects 2 or 3 arguments")},
            {"setDouble", {varArg(1), constArg(1)}, refused("setDouble expects a string as first argument, var given")},
            {"setDouble",
             {stringArg("x"), stringArg("y")},
             refused("setDouble expects a var or const as second argument, string given")},
            {"setDouble",
             {stringArg("x"), constArg(1), varArg(2)},
             refused("setDouble expects a const as third argument, var given")},
            {"setInt", {stringArg("no/such/node"), constArg(1)}, refusedValue("node 'no/such/node' doesn't exist", 0)},
            // A trailing slash is no core prefix: the whole path is the key.
            {"setInt",
             {stringArg("/0/oscs/0/freq/"), constArg(1)},
             refusedValue("node '/0/oscs/0/freq/' doesn't exist", 0)},
        });
  }
}

}  // namespace custom_functions_node_write_test
}  // namespace quelmar
