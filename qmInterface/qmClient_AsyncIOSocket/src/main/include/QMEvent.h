#pragma once
// The event record in which node data travels inside the client, the value-type
// codes of node data, the vector element types and the vector block record. Plain
// data only, so that nodes, the session and the tests can share it.
#include <cstddef>
#include <cstdint>

namespace quelmar {

/// Value-type codes of node data as the data server sends them (16 bits on the wire).
enum QMValueType_enum : uint32_t {
  QM_VALUE_NONE = 0,
  QM_VALUE_DOUBLE = 1,            // f64 records
  QM_VALUE_INTEGER = 2,           // i64 records
  QM_VALUE_DEMOD_SAMPLE = 3,      // demodulator samples
  QM_VALUE_SCOPE_WAVE_OLD = 4,    // scope shot block, oldest layout (API level 1)
  QM_VALUE_AUXIN_SAMPLE = 5,      // auxiliary-input samples
  QM_VALUE_DIO_SAMPLE = 6,        // digital I/O samples
  QM_VALUE_BYTE_ARRAY = 7,        // u32 n, n bytes
  QM_VALUE_PWA_WAVE = 8,          // one PWA wave
  QM_VALUE_TREE_CHANGE = 16,      // tree-change records
  QM_VALUE_DOUBLE_TS = 32,        // u64 timestamp, f64
  QM_VALUE_INTEGER_TS = 33,       // u64 timestamp, i64
  QM_VALUE_COMPLEX_TS = 34,       // u64 timestamp, f64 real, f64 imaginary
  QM_VALUE_SCOPE_WAVE = 35,       // poll path: streamed scope frames; event: level-4 scope block
  QM_VALUE_SCOPE_WAVE_EX = 36,    // scope shot block, extended layout
  QM_VALUE_BYTE_ARRAY_TS = 38,    // u64 timestamp, u32 n, n bytes
  QM_VALUE_COUNTER_SAMPLE = 46,   // counter samples
  QM_VALUE_TRIGGER_SAMPLE = 47,   // trigger samples
  QM_VALUE_TREE_CHANGE_TS = 48,   // time-stamped tree-change records
  QM_VALUE_ASYNC_REPLY = 50,      // asynchronous command replies
  QM_VALUE_VECTOR_DATA = 67,      // one vector-transfer frame, rewritten into an EventVectorBlock
  QM_VALUE_IMPEDANCE_SAMPLE = 68, // impedance samples
};

/// Element types of vector data. The fixed underlying type lets an unknown code from
/// the wire or a caller travel in it, so the code that meets it can refuse it.
enum QMVectorElementType_enum : int32_t {
  QM_VECTOR_UINT8 = 0,
  QM_VECTOR_UINT16 = 1,
  QM_VECTOR_UINT32 = 2,
  QM_VECTOR_UINT64 = 3,
  QM_VECTOR_FLOAT = 4,
  QM_VECTOR_DOUBLE = 5,
  QM_VECTOR_ASCIIZ = 6,
};

/// Bytes per element of a vector element type; 0 for a code outside 0..6.
constexpr uint32_t vectorElementSize(int32_t elementType) noexcept {
  switch (elementType) {
    case QM_VECTOR_UINT8: return 1;
    case QM_VECTOR_UINT16: return 2;
    case QM_VECTOR_UINT32: return 4;
    case QM_VECTOR_UINT64: return 8;
    case QM_VECTOR_FLOAT: return 4;
    case QM_VECTOR_DOUBLE: return 8;
    case QM_VECTOR_ASCIIZ: return 1;
    default: return 0;
  }
}

/// "uint8", "uint16", "uint32", "uint64", "float", "double", "asciiz"; "unknown" otherwise.
constexpr const char* vectorElementTypeName(int32_t elementType) noexcept {
  switch (elementType) {
    case QM_VECTOR_UINT8: return "uint8";
    case QM_VECTOR_UINT16: return "uint16";
    case QM_VECTOR_UINT32: return "uint32";
    case QM_VECTOR_UINT64: return "uint64";
    case QM_VECTOR_FLOAT: return "float";
    case QM_VECTOR_DOUBLE: return "double";
    case QM_VECTOR_ASCIIZ: return "asciiz";
    default: return "unknown";
  }
}

/// Bytes of the data area of one event (4 MiB).
constexpr std::size_t kQMEventDataSize = 0x400000;
/// Bytes of the path field, terminator included: paths hold at most 255 characters.
constexpr std::size_t kQMEventPathSize = 256;

/// One vector-transfer frame as it sits at the start of an event's data area. The
/// frame's element bytes follow kEventVectorPayloadOffset bytes after its start.
struct EventVectorBlock {
  uint64_t timestamp;      // offset 0
  uint32_t transferId;     // offset 8, always 0
  uint32_t frameIndex;     // offset 12, 0-based frame index within the transfer
  uint64_t totalElements;  // offset 16, elements of the whole vector
  uint64_t blockOffset;    // offset 24, index of this frame's first element
  uint32_t blockElements;  // offset 32, elements carried by this frame
  uint8_t flags;           // offset 36, kVectorFlagLastFrame | kVectorFlagError
  uint8_t elementType;     // offset 37, a QMVectorElementType_enum code
};

constexpr uint8_t kVectorFlagLastFrame = 0x01;
constexpr uint8_t kVectorFlagError = 0x02;
constexpr std::size_t kEventVectorPayloadOffset = 296;
/// Largest frame payload that fits behind the block record (4,194,008 bytes).
constexpr std::size_t kEventVectorMaxPayload = kQMEventDataSize - kEventVectorPayloadOffset;

static_assert(sizeof(EventVectorBlock) <= kEventVectorPayloadOffset, "vector block must fit before its payload");
static_assert(offsetof(EventVectorBlock, flags) == 36 && offsetof(EventVectorBlock, elementType) == 37,
              "vector block layout is shared with the vector node");

/// One node-value event: the value-type code, the record count, the node path and
/// the raw records (little-endian, as the server sent them; for value type 67 one
/// EventVectorBlock followed by its payload). The caller owns the record, allocates it
/// on the heap (it is over 4 MiB) and reuses it; the filling functions overwrite it.
/// `value` points at this record's own `data` once filled, so a copied event must
/// have `value` reset to its own `data` before use.
struct QMEvent {
  uint32_t valueType;  // a QMValueType_enum code, zero-extended from the wire's 16 bits; 0: no event
  uint32_t count;      // records of that value type held in data (as the server declared them)
  char path[kQMEventPathSize];  // node path, NUL-terminated
  uint8_t* value;      // after filling: data
  /// Valid bytes at the start of data. Consumers check count x record size (and any
  /// length inside a record) against it before reading; for value type 67 it is
  /// kEventVectorPayloadOffset plus the frame's payload bytes.
  uint32_t dataSize;
  uint8_t data[kQMEventDataSize];
};

/// Whether event holds records: a poll that found nothing in time leaves a value type or
/// a count of 0.
inline bool eventHoldsData(const QMEvent& event) { return event.valueType != 0 && event.count != 0; }

}  // namespace quelmar
