/*
 * Tests for turning node-value messages into events, converting vector-transfer frames into block
 * records, mapping vector status codes, the reply-field readers and the little-endian encoding
 * helpers. Each test builds its payload by hand with B and wraps it with message(). The
 * deserializing tests fill an event kept on the heap and check its fields, the exception text that
 * is thrown and any captured log lines. B writes values in host order, so HostIsLittleEndian
 * guards the byte layout that every other test relies on.
 */
#include "APIDeserialization.h"

#include "PayloadEncoding.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace quelmar;
using quelmar::test::expectThrowWith;

namespace {

using Bytes = std::vector<uint8_t>;
// The exact text of the corrupted data error that every reader throws when too few bytes remain;
// expectThrowWith matches it as a fragment.
const char* const kCorrupted = "Corrupted data detected in the communication between an API session and the data server.";

/// Little-endian byte builder for hand-made payloads.
struct B {
  Bytes b;
  B& u8(uint8_t v) { b.push_back(v); return *this; }
  B& u16(uint16_t v) { return raw(&v, 2); }
  B& u32(uint32_t v) { return raw(&v, 4); }
  B& u64(uint64_t v) { return raw(&v, 8); }
  B& f64(double v) { return raw(&v, 8); }
  B& str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  B& fill(std::size_t n, uint8_t v) { b.insert(b.end(), n, v); return *this; }
  B& raw(const void* p, std::size_t n) {  // the host is little-endian (checked below)
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
};

// Copies the first byte of a uint16 holding 1; that byte is 1 only on a little-endian host. An
// immediately invoked lambda computes it once at static initialisation.
const bool kLittleEndian = [] { uint16_t one = 1; uint8_t first; std::memcpy(&first, &one, 1); return first == 1; }();

// The message only borrows payload's bytes, so payload must outlive it; a temporary payload lives
// to the end of the full expression that uses it. An empty payload gives a null pointer with size
// 0. The default type is the one fillEvent accepts as a node value, and RefusesBadMessages passes
// 16 to get the refusal.
SessionRawSeqRD_t message(const Bytes& payload, uint16_t type = 15) {
  SessionRawSeqRD_t m;
  m.type = type;
  m.size = static_cast<uint32_t>(payload.size());
  m.payload = payload.empty() ? nullptr : payload.data();
  return m;
}

// Layout: u16 value type, u32 count, u16 path length, then the path bytes and the value bytes,
// giving an 8-byte head before the path.
Bytes valueMessage(uint16_t valueType, uint32_t count, const std::string& path, const Bytes& value) {
  B b;
  b.u16(valueType).u32(count).u16(static_cast<uint16_t>(path.size())).str(path);
  b.b.insert(b.b.end(), value.begin(), value.end());
  return b.b;
}

/// A vector-transfer frame: timestamp, length, 32-byte header, extra words, payload.
Bytes vectorFrame(uint32_t frameCount, uint32_t frameIndex, int32_t elementType, uint32_t overall, uint32_t error,
                  uint32_t offsetWords, const Bytes& payload, uint16_t extraWords = 0) {
  // Byte layout: u64 timestamp at offset 0 and u16 frame length at 8, then a 32-byte header from
  // 10 to 42 (six u32 fields, a zero u32, the u16 extra-word count at 38 and a zero u16), then the
  // extra words and the payload. The frame length counts the header, the extra words and the
  // payload, but not the 10 leading bytes.
  B b;
  b.u64(123456789).u16(static_cast<uint16_t>(32 + 4 * extraWords + payload.size()));
  b.u32(frameCount).u32(frameIndex).u32(static_cast<uint32_t>(elementType)).u32(overall).u32(error).u32(offsetWords);
  b.u32(0).u16(extraWords).u16(0).fill(4u * extraWords, 0xEE);
  b.b.insert(b.b.end(), payload.begin(), payload.end());
  return b.b;
}

struct EventHolder {
  // QMEvent is over 4 MiB, so it is kept on the heap; the operators let tests use the holder like
  // a pointer.
  std::unique_ptr<QMEvent> event = std::make_unique<QMEvent>();
  QMEvent& operator*() { return *event; }
  QMEvent* operator->() { return event.get(); }
};

// Copies the record out byte by byte so the test reads its fields without relying on how data is
// aligned.
EventVectorBlock blockOf(const QMEvent& e) {
  EventVectorBlock block;
  std::memcpy(&block, e.data, sizeof(block));
  return block;
}

}  // namespace

// Without this, B's host-order writes would not match the wire layout, and failures elsewhere
// would mean nothing.
TEST(APIDeserialization, HostIsLittleEndian) { ASSERT_TRUE(kLittleEndian); }

// Value bytes are copied verbatim whatever the value type, and count is kept as declared; the
// unknown type 999 shows that neither is checked against the bytes.
TEST(APIDeserialization, FillsScalarEvents) {
  struct Case {
    const char* name;
    uint16_t valueType;
    uint32_t count;
    std::string path;
    Bytes value;
  };
  const Case cases[] = {
      {"double", 1, 1, "/dev1/demods/0/rate", B().f64(1674.5).b},
      {"two time-stamped integers", 33, 2, "/qm/x", B().u64(10).u64(5).u64(11).u64(6).b},
      {"no value bytes", 2, 0, "/qm/y", {}},
      {"255-character path", 1, 1, "/" + std::string(254, 'p'), B().f64(-1).b},
      {"empty path", 7, 1, "", B().u32(3).str("abc").b},
      {"unknown value type passes through", 999, 4, "/qm/z", B().u32(0xDEADBEEF).b},
  };
  EventHolder event;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Poisoning the whole record shows that every checked field is written, and that the path's
    // terminator comes from fillEvent rather than from leftover zeros.
    std::memset(event.event.get(), 0x77, sizeof(QMEvent));
    const Bytes payload = valueMessage(c.valueType, c.count, c.path, c.value);
    APIDeserializer::fillEvent(message(payload), *event);
    EXPECT_EQ(event->valueType, c.valueType);
    EXPECT_EQ(event->count, c.count);
    EXPECT_EQ(std::string(event->path), c.path);
    EXPECT_EQ(event->value, event->data);
    // ASSERT stops this case before memcmp when the sizes differ.
    ASSERT_EQ(event->dataSize, c.value.size());
    if (!c.value.empty()) {
      EXPECT_EQ(0, std::memcmp(event->data, c.value.data(), c.value.size()));
    }
  }
}

TEST(APIDeserialization, RefusesBadMessages) {
  const Bytes good = valueMessage(1, 1, "/qm/abc", B().f64(2.5).b);
  EventHolder event;
  expectThrowWith<QMException>([&] { APIDeserializer::fillEvent(message(good, 16), *event); },
                               "The message sequence contents do not represent a node value.");
  // Every cut inside the head or the path is too short; a cut in the value is not.
  for (std::size_t cut = 0; cut < 8 + 7; ++cut) {
    SCOPED_TRACE(cut);
    const Bytes shortPayload(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    expectThrowWith<QMException>([&] { APIDeserializer::fillEvent(message(shortPayload), *event); }, kCorrupted);
  }
  // Dropping 3 of the 8 value bytes still succeeds: the value takes whatever bytes remain, here 5.
  APIDeserializer::fillEvent(message(Bytes(good.begin(), good.end() - 3)), *event);
  EXPECT_EQ(event->dataSize, 5u);

  // The path limit is checked before looking for the path bytes.
  const Bytes longPath = B().u16(1).u32(1).u16(256).b;
  expectThrowWith<QMException>([&] { APIDeserializer::fillEvent(message(longPath), *event); },
                               "The node path contained in the message sequence is too large.");
}

TEST(APIDeserialization, ValueBytesUpToTheEventSize) {
  EventHolder event;
  // Exactly kQMEventDataSize value bytes fit; one more byte throws and logs a single line.
  Bytes payload = valueMessage(7, 1, "/qm/big", Bytes(kQMEventDataSize, 0xA5));
  APIDeserializer::fillEvent(message(payload), *event);
  EXPECT_EQ(event->dataSize, kQMEventDataSize);
  EXPECT_EQ(event->data[kQMEventDataSize - 1], 0xA5);
  payload.push_back(0);
  quelmar::test::LogCapture log;
  expectThrowWith<QMAPILengthException>([&] { APIDeserializer::fillEvent(message(payload), *event); },
                                        "QMAPILengthException with status code: 32784. Provided Buffer is too small.");
  EXPECT_EQ(log.count("Node data larger than max event size"), 1u);
}

TEST(APIDeserialization, SetEventDataRefusesReversedRange) {
  EventHolder event;
  event->valueType = 1;
  const uint8_t bytes[4] = {};
  const uint8_t* cursor = bytes + 3;
  // A cursor already past end counts as corrupted data rather than as a huge remaining size.
  expectThrowWith<QMException>([&] { setEventData(cursor, bytes + 1, *event); }, kCorrupted);
}

// The overall field counts bytes: 10 bytes of uint16 make 5 elements. Frame 1 starts at word
// offset 2, which is 8 bytes and so element 4. Its 4 payload bytes could hold two elements, but
// only 1 remains, so blockElements is 1 while all 4 bytes are still copied.
TEST(APIDeserialization, VectorFramesOfTheWorkedExample) {
  // uint16 [1, 2, 3, 4, 5] in two frames; the last one padded to 4 bytes.
  const Bytes frame0 = vectorFrame(2, 0, 1, 10, 0, 0, B().u16(1).u16(2).u16(3).u16(4).b);
  const Bytes frame1 = vectorFrame(2, 1, 1, 10, 0, 2, B().u16(5).u16(0).b);
  struct Case {
    const Bytes* frame;
    uint64_t blockOffset;
    uint32_t blockElements;
    uint8_t flags;
    std::size_t payloadBytes;
  };
  const Case cases[] = {{&frame0, 0, 4, 0, 8}, {&frame1, 4, 1, kVectorFlagLastFrame, 4}};
  EventHolder event;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blockOffset);
    APIDeserializer::fillEvent(message(valueMessage(67, 7, "/dev1/awgs/0/waveform", *c.frame)), *event);
    EXPECT_EQ(event->count, 1u) << "a vector frame is one block whatever the wire count";
    const EventVectorBlock block = blockOf(*event);
    EXPECT_EQ(block.timestamp, 123456789u);
    EXPECT_EQ(block.transferId, 0u);
    EXPECT_EQ(block.totalElements, 5u);
    EXPECT_EQ(block.blockOffset, c.blockOffset);
    EXPECT_EQ(block.blockElements, c.blockElements);
    EXPECT_EQ(block.flags, c.flags);
    EXPECT_EQ(block.elementType, 1);
    EXPECT_EQ(event->dataSize, kEventVectorPayloadOffset + c.payloadBytes);
    // The payload starts 42 bytes into the frame: 8 bytes of timestamp, 2 of length and 32 of
    // header.
    EXPECT_EQ(0, std::memcmp(event->data + kEventVectorPayloadOffset, c.frame->data() + 42, c.payloadBytes));
  }
}

TEST(APIDeserialization, VectorFrameFields) {
  struct Case {
    const char* name;
    Bytes frame;
    uint32_t frameIndex;
    uint64_t totalElements, blockOffset;
    uint32_t blockElements;
    uint8_t flags;
  };
  // The offset is in 4-byte words and is divided by the element size. For example, 1024 words of
  // doubles is 4096 bytes, which is element 512, and 80000 bytes is 10000 doubles. A frame is the
  // last one when its index is one below the frame count. A nonzero error word adds
  // kVectorFlagError. An offset of 20 bytes in a 4-byte vector leaves 0 elements.
  const Case cases[] = {
      {"frame 2 of 3 is the last", vectorFrame(3, 2, 0, 100, 0, 20, Bytes(8, 1)), 2, 100, 80, 8, kVectorFlagLastFrame},
      {"frame 1 of 3 is not", vectorFrame(3, 1, 0, 100, 0, 2, Bytes(8, 1)), 1, 100, 8, 8, 0},
      {"doubles at word offset 1024", vectorFrame(9, 0, 5, 80000, 0, 1024, Bytes(16, 0)), 0, 10000, 512, 2, 0},
      {"error word", vectorFrame(1, 0, 2, 8, 7, 0, Bytes(8, 0)), 0, 2, 0, 2, kVectorFlagLastFrame | kVectorFlagError},
      {"extra words skipped", vectorFrame(1, 0, 0, 3, 0, 0, B().str("xyz").u8(0).b, 3), 0, 3, 0, 3,
       kVectorFlagLastFrame},
      {"offset beyond the vector carries nothing", vectorFrame(2, 1, 0, 4, 0, 5, Bytes(4, 0)), 1, 4, 20, 0,
       kVectorFlagLastFrame},
  };
  EventHolder event;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly, fillEventVectorData needs value to point at data already, and it leaves
    // count as set here.
    event->valueType = 67;
    event->count = 1;
    const uint8_t* cursor = c.frame.data();
    event->value = event->data;
    fillEventVectorData(cursor, c.frame.data() + c.frame.size(), *event);
    // The cursor must pass the extra words and the payload too, ending exactly at the frame's end.
    EXPECT_EQ(cursor, c.frame.data() + c.frame.size());
    const EventVectorBlock block = blockOf(*event);
    EXPECT_EQ(block.frameIndex, c.frameIndex);
    EXPECT_EQ(block.totalElements, c.totalElements);
    EXPECT_EQ(block.blockOffset, c.blockOffset);
    EXPECT_EQ(block.blockElements, c.blockElements);
    EXPECT_EQ(block.flags, c.flags);
  }
}

TEST(APIDeserialization, VectorTransferErrorsAreDelivered) {
  struct Case {
    Bytes frame;
    const char* logLine;
  };
  // Frame length 0 is a failed transfer; frame length 4 carries a uint16 status, and 0xFFFF and 5
  // each get their own log text.
  const Case cases[] = {
      {B().u64(77).u16(0).b, "Found a vector transfer error by payload length 0, which will trigger a flag 0x02."},
      {B().u64(78).u16(4).u16(0xFFFF).u16(0).b, "Error on vector read: NACK without payload"},
      {B().u64(79).u16(4).u16(5).u16(0).b,
       "Error on vector read: Access to the requested register can not be handled by the FW"},
  };
  EventHolder event;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    const Bytes* frame = &c.frame;
    quelmar::test::LogCapture log;
    // The poisoned bytes show that every field of the error block is written as zero, not left
    // over.
    std::memset(event->data, 0x55, 64);
    APIDeserializer::fillEvent(message(valueMessage(67, 1, "/dev1/vec", *frame)), *event);
    const EventVectorBlock block = blockOf(*event);
    EXPECT_EQ(block.flags, kVectorFlagError);
    EXPECT_EQ(block.totalElements, 0u);
    EXPECT_EQ(block.blockOffset, 0u);
    EXPECT_EQ(block.blockElements, 0u);
    EXPECT_EQ(block.frameIndex, 0u);
    EXPECT_EQ(block.elementType, 0);
    EXPECT_EQ(event->dataSize, kEventVectorPayloadOffset);
    EXPECT_EQ(log.count(c.logLine), 1u) << log.text();
  }
}

TEST(APIDeserialization, VectorStatusCodes) {
  const std::pair<uint16_t, int32_t> cases[] = {
      {0, 0x9000}, {5, 0x9005}, {32, 0x9020}, {33, 0x800F}, {0xFFFD, 0x800F}, {0xFFFE, 0x9102}, {0xFFFF, 0x9101}};
  for (const auto& c : cases) EXPECT_EQ(vectorStatusToErrorCode(c.first), c.second) << c.first;
}

TEST(APIDeserialization, RefusesBadVectorFrames) {
  Bytes lengthBelowHeader = vectorFrame(1, 0, 0, 4, 0, 0, Bytes(4, 0));
  // Byte 8 is the low byte of the frame length.
  lengthBelowHeader[8] = 20;  // frame length 20 < 32-byte header
  Bytes payloadBeyondMessage = vectorFrame(1, 0, 0, 4, 0, 0, Bytes(4, 0));
  payloadBeyondMessage.pop_back();
  Bytes extraWordsBeyondLength = vectorFrame(1, 0, 0, 4, 0, 0, Bytes(4, 0));
  // Byte 38 is the extra-word count in the header.
  extraWordsBeyondLength[38] = 2;  // two extra words claimed, frame length unchanged
  // Frame length 4 promises a status and a second u16, but only the status follows.
  const Bytes errorReplyCut = B().u64(1).u16(4).u16(5).b;
  // No payload, then one header byte removed, so the 32-byte header is incomplete.
  Bytes headerCut = vectorFrame(1, 0, 0, 4, 0, 0, {});
  headerCut.pop_back();
  struct Case {
    const char* name;
    Bytes frame;
    const char* fragment;
  };
  const Case cases[] = {
      {"shorter than timestamp and length", B().u64(1).u8(0).b, kCorrupted},
      {"header cut", headerCut, kCorrupted},
      {"frame length below the header", lengthBelowHeader, kCorrupted},
      {"payload beyond the message", payloadBeyondMessage, kCorrupted},
      {"extra words beyond the frame length", extraWordsBeyondLength, kCorrupted},
      {"error reply without its status", errorReplyCut, kCorrupted},
      {"element type 7", vectorFrame(1, 0, 7, 4, 0, 0, Bytes(4, 0)), "QMAPILengthException"},
      {"element type -1", vectorFrame(1, 0, -1, 4, 0, 0, Bytes(4, 0)), "QMAPILengthException"},
  };
  EventHolder event;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectThrowWith<QMException>(
        [&] { APIDeserializer::fillEvent(message(valueMessage(67, 1, "/dev1/vec", c.frame)), *event); },
        c.fragment);
  }
}

TEST(APIDeserialization, PayloadReaders) {
  const Bytes payload = B().u16(0x8013).u32(0x01020304).u16(3).str("abc").b;
  // readStatusCode reads only the leading u16, so the cursor below starts at offset 2 to skip it.
  EXPECT_EQ(readStatusCode(message(payload, 16)), 0x8013);
  const uint8_t* cursor = payload.data() + 2;
  const uint8_t* end = payload.data() + payload.size();
  EXPECT_EQ(readUInt32(cursor, end), 0x01020304u);
  EXPECT_EQ(readLengthPrefixedString(cursor, end), "abc");
  EXPECT_EQ(cursor, end);
  expectThrowWith<QMException>([&] { readUInt16(cursor, end); }, kCorrupted);
  const Bytes one = B().u8(1).b;
  expectThrowWith<QMException>([&] { readStatusCode(message(one, 16)); }, kCorrupted);
  // The length says 5 but only 4 bytes follow.
  const Bytes cutText = B().u16(5).str("abcd").b;
  const uint8_t* c2 = cutText.data();
  expectThrowWith<QMException>([&] { readLengthPrefixedString(c2, cutText.data() + cutText.size()); }, kCorrupted);
}

TEST(PayloadEncoding, TextFields) {
  std::vector<uint8_t> out;
  // 65535 bytes is the longest field; its length is written as FF FF.
  appendText(out, std::string(kMaxTextFieldLength, 'a'));
  EXPECT_EQ(out.size(), 2 + kMaxTextFieldLength);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  out.clear();
  expectThrowWith<QMAPILengthException>([&] { appendText(out, std::string(kMaxTextFieldLength + 1, 'a')); },
                                        "QMAPILengthException");
  expectThrowWith<QMAPILengthException>([&] { appendText(out, static_cast<const char*>(nullptr)); },
                                        "QMAPILengthException");
  EXPECT_TRUE(out.empty()) << "nothing is appended on failure";
}

TEST(PayloadEncoding, NumbersLeastSignificantFirst) {
  std::vector<uint8_t> out;
  appendLE<uint16_t>(out, 0x0102);
  // -2 as int64 is FE followed by seven FF bytes, and the double 1.5 ends in F8 3F, least
  // significant byte first.
  appendLE<int64_t>(out, -2);
  appendLE<double>(out, 1.5);
  const std::vector<uint8_t> expected = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(readLE<int64_t>(out.data() + 2), -2);
  EXPECT_EQ(readLE<double>(out.data() + 10), 1.5);
}

TEST(PayloadEncoding, DoubleToInt64) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 9.3e18 is above INT64_MAX and saturates. 9223372036854775807.0 rounds to 2^63, which is also
  // out of range and saturates. -2^63 is exactly INT64_MIN. 2^52+1 is exactly representable, so it
  // converts unchanged.
  const std::pair<double, int64_t> cases[] = {
      {2.7, 2}, {-2.7, -2}, {0.0, 0}, {nan, 0}, {inf, INT64_MAX}, {-inf, INT64_MIN}, {9.3e18, INT64_MAX},
      {-9.3e18, INT64_MIN}, {9223372036854775807.0, INT64_MAX}, {-9223372036854775808.0, INT64_MIN},
      {4503599627370497.0, 4503599627370497}};
  for (const auto& c : cases) EXPECT_EQ(doubleToInt64(c.first), c.second) << c.first;
}
