#pragma once
// The message codes of the data-server protocol (the type field of the frame header):
// one row per code, the one place of truth. The enum, the table and the frame reader's
// raw-block decision are all generated from the rows below.
#include <cstddef>
#include <cstdint>

namespace quelmar {

/// Who sends a message of the code.
enum class MessageDirection : uint8_t {
  ToServer,  ///< a request of the client
  ToClient,  ///< a reply or streamed data of the server
};

// X(name, code, direction, rawBlock), in code order.
// rawBlock: the frame body is a bare block; otherwise it starts with a path (u16
// length and bytes). The frame reader only ever sees ToClient codes; the flag of the
// ToServer codes 22, 24 and 50 is kept as the reader has always had it.
// Codes not listed (0, 33, 34, 41 to 47, above 51) are path frames.
#define QM_PROTOCOL_MESSAGES(X)                        \
  X(Accepted, 1, ToClient, true)                       \
  X(ListNodes, 2, ToServer, false)                     \
  X(ListText, 3, ToClient, true)                       \
  X(GetValue, 4, ToServer, false)                      \
  X(GetAsPollData, 5, ToServer, false)                 \
  X(MatchCount, 6, ToClient, true)                     \
  X(SetInteger, 7, ToServer, false)                    \
  X(SetDouble, 8, ToServer, false)                     \
  X(SetBytes, 9, ToServer, false)                      \
  X(SetCount, 10, ToClient, true)                      \
  X(Subscribe, 11, ToServer, false)                    \
  X(Subscribed, 12, ToClient, true)                    \
  X(Unsubscribe, 13, ToServer, false)                  \
  X(Unsubscribed, 14, ToClient, true)                  \
  X(NodeValue, 15, ToClient, true)                     \
  X(Error, 16, ToClient, true)                         \
  X(Update, 17, ToServer, false)                       \
  X(Updated, 18, ToClient, false)                      \
  X(SetIntegerDevice, 19, ToServer, false)             \
  X(SetDoubleDevice, 20, ToServer, false)              \
  X(SetBytesDevice, 21, ToServer, false)               \
  X(ConnectDevice, 22, ToServer, true)                 \
  X(DeviceConnected, 23, ToClient, true)               \
  X(DisconnectDevice, 24, ToServer, true)              \
  X(DeviceDisconnected, 25, ToClient, true)            \
  X(Sync, 26, ToServer, false)                         \
  X(Synced, 27, ToClient, false)                       \
  X(SubscribeAsync, 28, ToServer, false)               \
  X(UnsubscribeAsync, 29, ToServer, false)             \
  X(GetAsPollDataAsync, 30, ToServer, false)           \
  X(VectorChunk, 31, ToServer, false)                  \
  X(VectorAck, 32, ToClient, true)                     \
  X(ListNodesJson, 35, ToServer, false)                \
  X(JsonText, 36, ToClient, true)                      \
  X(GetNodes, 37, ToServer, false)                     \
  X(GetNodesCount, 38, ToClient, true)                 \
  X(GetNodesEnd, 39, ToClient, false)                  \
  X(AbandonGet, 40, ToServer, false)                   \
  X(SetComplex, 48, ToServer, false)                   \
  X(SetComplexDevice, 49, ToServer, false)             \
  X(Transaction, 50, ToServer, true)                   \
  X(TransactionClosed, 51, ToClient, true)

/// The protocol's message codes; the value is the code on the wire.
enum class MessageCode : uint16_t {
#define QM_MESSAGE_CODE_ENUMERATOR(name, code, direction, rawBlock) name = code,
  QM_PROTOCOL_MESSAGES(QM_MESSAGE_CODE_ENUMERATOR)
#undef QM_MESSAGE_CODE_ENUMERATOR
};

/// The code as it travels in the frame header.
constexpr uint16_t wireCode(MessageCode code) noexcept { return static_cast<uint16_t>(code); }

/// One row of the table.
struct MessageCodeInfo {
  MessageCode code;
  const char* name;
  MessageDirection direction;
  bool rawBlock;
};

inline constexpr MessageCodeInfo kMessageCodes[] = {
#define QM_MESSAGE_CODE_ROW(name, code, direction, rawBlock) \
  {MessageCode::name, #name, MessageDirection::direction, rawBlock},
    QM_PROTOCOL_MESSAGES(QM_MESSAGE_CODE_ROW)
#undef QM_MESSAGE_CODE_ROW
};

inline constexpr std::size_t kMessageCodeCount = sizeof(kMessageCodes) / sizeof(kMessageCodes[0]);

namespace detail {

constexpr bool messageCodesAreUnique() noexcept {
  for (std::size_t i = 0; i < kMessageCodeCount; ++i) {
    for (std::size_t j = i + 1; j < kMessageCodeCount; ++j) {
      if (kMessageCodes[i].code == kMessageCodes[j].code) return false;
    }
  }
  return true;
}

/// Bit n set: code n carries a raw block. Every raw-block code must be below 64.
constexpr uint64_t rawBlockMask() noexcept {
  uint64_t mask = 0;
  for (const MessageCodeInfo& row : kMessageCodes) {
    if (row.rawBlock) mask |= uint64_t{1} << wireCode(row.code);
  }
  return mask;
}

constexpr bool rawBlockCodesFitMask() noexcept {
  for (const MessageCodeInfo& row : kMessageCodes) {
    if (row.rawBlock && wireCode(row.code) >= 64) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::messageCodesAreUnique(), "two rows of QM_PROTOCOL_MESSAGES share a code");
static_assert(detail::rawBlockCodesFitMask(), "raw-block codes must stay below 64");

/// The row of a code, or null for a code the table does not know.
constexpr const MessageCodeInfo* findMessageCode(uint16_t code) noexcept {
  for (const MessageCodeInfo& row : kMessageCodes) {
    if (wireCode(row.code) == code) return &row;
  }
  return nullptr;
}

/// Whether a frame of this type has a bare block as body (the table's rawBlock);
/// every other type, known or not, carries a path first.
constexpr bool isRawBlockType(uint16_t type) noexcept {
  constexpr uint64_t kRawBlockMask = detail::rawBlockMask();
  return type < 64 && ((kRawBlockMask >> type) & 1u) != 0;
}

}  // namespace quelmar
