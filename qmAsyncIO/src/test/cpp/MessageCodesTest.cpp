// The protocol's message code table, row by row, against values written out here by
// hand: a changed code, name or raw-block flag fails here before it reaches the wire.
#include "MessageCodes.h"

#include "SessionRawSeqRD.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>

namespace quelmar {
namespace {

// Short aliases that keep the expected rows on one line each.
constexpr MessageDirection kToServer = MessageDirection::ToServer;
constexpr MessageDirection kToClient = MessageDirection::ToClient;

// Mirrors a row of kMessageCodes, with the code as its plain wire number.
struct ExpectedRow {
  uint16_t code;
  const char* name;
  MessageDirection direction;
  bool rawBlock;
};

// clang-format off
const ExpectedRow kExpected[] = {
    {1, "Accepted", kToClient, true},
    {2, "ListNodes", kToServer, false},
    {3, "ListText", kToClient, true},
    {4, "GetValue", kToServer, false},
    {5, "GetAsPollData", kToServer, false},
    {6, "MatchCount", kToClient, true},
    {7, "SetInteger", kToServer, false},
    {8, "SetDouble", kToServer, false},
    {9, "SetBytes", kToServer, false},
    {10, "SetCount", kToClient, true},
    {11, "Subscribe", kToServer, false},
    {12, "Subscribed", kToClient, true},
    {13, "Unsubscribe", kToServer, false},
    {14, "Unsubscribed", kToClient, true},
    {15, "NodeValue", kToClient, true},
    {16, "Error", kToClient, true},
    {17, "Update", kToServer, false},
    {18, "Updated", kToClient, false},
    {19, "SetIntegerDevice", kToServer, false},
    {20, "SetDoubleDevice", kToServer, false},
    {21, "SetBytesDevice", kToServer, false},
    {22, "ConnectDevice", kToServer, true},
    {23, "DeviceConnected", kToClient, true},
    {24, "DisconnectDevice", kToServer, true},
    {25, "DeviceDisconnected", kToClient, true},
    {26, "Sync", kToServer, false},
    {27, "Synced", kToClient, false},
    {28, "SubscribeAsync", kToServer, false},
    {29, "UnsubscribeAsync", kToServer, false},
    {30, "GetAsPollDataAsync", kToServer, false},
    {31, "VectorChunk", kToServer, false},
    {32, "VectorAck", kToClient, true},
    {35, "ListNodesJson", kToServer, false},
    {36, "JsonText", kToClient, true},
    {37, "GetNodes", kToServer, false},
    {38, "GetNodesCount", kToClient, true},
    {39, "GetNodesEnd", kToClient, false},
    {40, "AbandonGet", kToServer, false},
    {48, "SetComplex", kToServer, false},
    {49, "SetComplexDevice", kToServer, false},
    {50, "Transaction", kToServer, true},
    {51, "TransactionClosed", kToClient, true},
};
// clang-format on

TEST(MessageCodesTest, EveryRowHasItsCodeNameDirectionAndRawBlockFlag) {
  // A row added or removed in either table fails here first, before the rows are compared by index
  // in table order.
  ASSERT_EQ(kMessageCodeCount, std::size(kExpected));
  std::set<uint16_t> codes;
  std::set<std::string> names;
  for (std::size_t i = 0; i < kMessageCodeCount; ++i) {
    const MessageCodeInfo& row = kMessageCodes[i];
    const ExpectedRow& expected = kExpected[i];
    SCOPED_TRACE(expected.name);
    // wireCode turns the enum value into the uint16_t number sent on the wire.
    EXPECT_EQ(wireCode(row.code), expected.code);
    EXPECT_STREQ(row.name, expected.name);
    EXPECT_EQ(row.direction, expected.direction);
    EXPECT_EQ(row.rawBlock, expected.rawBlock);
    // Lookup by number must return the address of this very row, not just an equal copy.
    EXPECT_EQ(findMessageCode(expected.code), &row);
    EXPECT_EQ(isRawBlockType(expected.code), expected.rawBlock);
    // The sets catch a code or a name given to two rows.
    EXPECT_TRUE(codes.insert(wireCode(row.code)).second) << "code used twice";
    EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
  }
}

// The frame reader's raw-block decision, taken from the table, is the one it had as a
// bit list before the table existed; codes outside the table carry a path.
TEST(MessageCodesTest, RawBlockDecisionOfEveryTypeIsTheFormerBitList) {
  // Bit n of this mask gives the former raw-block flag of type n.
  constexpr uint64_t kFormerRawBlockMask = 0xC005103C1D44Aull;
  // The counter is uint32_t so the loop can reach 0xFFFF and still end; a uint16_t counter would
  // wrap to 0.
  for (uint32_t type = 0; type <= 0xFFFF; ++type) {
    // Testing type <= 51 first keeps the shift below 64 bits, where shifting a uint64_t further
    // would be undefined.
    const bool former = type <= 51 && ((kFormerRawBlockMask >> type) & 1u) != 0;
    ASSERT_EQ(isRawBlockType(static_cast<uint16_t>(type)), former) << "type " << type;
    if (findMessageCode(static_cast<uint16_t>(type)) == nullptr) {
      ASSERT_FALSE(isRawBlockType(static_cast<uint16_t>(type))) << "type " << type;
    }
  }
  SessionRawSeqRD_t message;
  message.type = 15;
  // Type 15 is NodeValue in the table above, so is matches it and rejects Error.
  EXPECT_TRUE(message.is(MessageCode::NodeValue));
  EXPECT_FALSE(message.is(MessageCode::Error));
}

}  // namespace
}  // namespace quelmar
