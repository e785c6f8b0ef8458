/*
 * Drives StateEngineRD_SessionRaw, the decoder of incoming frames, directly with in-memory
 * DecodeBuffers and no socket. decodeCut splits a byte stream at chosen offsets, passes each piece
 * to process as its own numbered read buffer, and collects the queued messages; expectFrames then
 * compares them field by field. The case table covers header-only, raw-block and path frames, plus
 * malformed path frames that must be skipped while the decoder stays in step. Further tests split
 * streams at every offset, check temporary buffers for blocks that span reads, length limits and
 * logging, and feed random garbage.
 */
#include "StateEngineRD_SessionRaw.h"

#include "FrameBytes.h"
#include "LogCapture.h"
#include "QMIOExceptions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using test::Bytes;
using test::header;
using test::pathFrame;
using test::patterned;
using test::rawFrame;

// For a header-only frame the path and the block are both empty.
struct Expected {
  uint16_t type;
  uint16_t ref;
  std::string path;
  Bytes block;
};

/// Decodes bytes cut into pieces at the given offsets, one read buffer per piece, and
/// checks every message against the expected frames (payload read while valid).
struct Decoded {
  std::vector<Expected> frames;
  std::vector<uint64_t> sequences;
  std::vector<uint16_t> bufferIndexes;
  // The value process returned for each buffer; it is true when a decoded message still points
  // into that buffer.
  std::vector<bool> held;
};

Decoded decodeCut(StateEngineRD_SessionRaw& engine, const Bytes& bytes, const std::vector<std::size_t>& cuts) {
  // The pieces must outlive the loop below, because message payloads point into them. Cuts must be
  // ascending and no larger than the size, and an empty list gives a single piece.
  std::vector<Bytes> pieces;
  std::size_t begin = 0;
  for (std::size_t cut : cuts) {
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                        bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    begin = cut;
  }
  pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.end());
  SessionRawSeqRDQueue messages;
  Decoded out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    DecodeBuffer buffer{pieces[i].data(), pieces[i].size(), 0};
    // The piece index doubles as the buffer index, so messages report which piece they ended in.
    out.held.push_back(engine.process(buffer, messages, i));
    // process must consume every byte of every buffer, even one that holds only part of a frame.
    EXPECT_EQ(buffer.readPosition, buffer.size);
  }
  for (const SessionRawSeqRD_t& m : messages) {
    Bytes block;
    if (m.size > 0) {
      EXPECT_NE(m.payload, nullptr);
      block.assign(m.payload, m.payload + m.size);
    } else {
      // Messages with no block carry a null payload.
      EXPECT_EQ(m.payload, nullptr);
    }
    // Freshly decoded messages carry no consumer flags.
    EXPECT_EQ(m.flags, 0);
    out.frames.push_back({m.type, m.ref, m.path, block});
    out.sequences.push_back(m.sequence);
    out.bufferIndexes.push_back(m.bufferIndex);
  }
  return out;
}

void expectFrames(const std::vector<Expected>& actual, const std::vector<Expected>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(actual[i].type, expected[i].type);
    EXPECT_EQ(actual[i].ref, expected[i].ref);
    EXPECT_EQ(actual[i].path, expected[i].path);
    EXPECT_EQ(actual[i].block, expected[i].block);
  }
}

struct Case {
  const char* name;
  Bytes input;
  std::vector<Expected> expected;
};

std::vector<Case> cases() {
  const Bytes eight = patterned(8, 1);
  const Bytes three = patterned(3, 2);
  // header takes type, length and ref, so header(7, 12, 5) is a 12-byte frame with no body. In the
  // second skip case, the length of 20 leaves 8 body bytes, 2 for the path length and 6 more, and
  // a path of 10 does not fit, so all 8 bytes are skipped.
  return {
      {"header only, any type", header(7, 12, 5), {{7, 5, "", {}}}},
      {"raw block type 15", rawFrame(15, 9, eight), {{15, 9, "", eight}}},
      {"path frame with block", pathFrame(2, 3, "/dev1", three), {{2, 3, "/dev1", three}}},
      {"path frame, empty path, no block", pathFrame(18, 4, "", {}), {{18, 4, "", {}}}},
      {"path frame, path only", pathFrame(2, 6, "/abcd", {}), {{2, 6, "/abcd", {}}}},
      {"path frame, empty path with block", pathFrame(52, 1, "", three), {{52, 1, "", three}}},
      {"type above 51 has a path", pathFrame(300, 2, "/x", eight), {{300, 2, "/x", eight}}},
      {"path frame of length 13 skipped, next frame in step",
       test::concat({header(2, 13, 1), Bytes{0xEE}, rawFrame(1, 2, three)}),
       {{1, 2, "", three}}},
      {"path length beyond its frame skipped, next frame in step",
       test::concat({header(2, 20, 1), Bytes{10, 0}, patterned(6, 9), rawFrame(16, 3, eight)}),
       {{16, 3, "", eight}}},
      {"several frames in one read",
       test::concat({rawFrame(15, 1, eight), header(1, 12, 0), pathFrame(2, 2, "/p", three), rawFrame(16, 3, three)}),
       {{15, 1, "", eight}, {1, 0, "", {}}, {2, 2, "/p", three}, {16, 3, "", three}}},
  };
}

TEST(StateEngineRD_SessionRaw, FramesDecodeWhole) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    StateEngineRD_SessionRaw engine;
    const Decoded decoded = decodeCut(engine, c.input, {});
    expectFrames(decoded.frames, c.expected);
    // Ending in Header shows that no partial frame is left pending after whole input.
    EXPECT_EQ(engine.state(), StateEngineRD_SessionRaw::Header);
  }
}

TEST(StateEngineRD_SessionRaw, FramesDecodeSplitAtEveryOffset) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Cuts at 0 and at the full size give an empty first or last buffer, which must also decode.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE("cut " + std::to_string(cut));
      StateEngineRD_SessionRaw engine;
      expectFrames(decodeCut(engine, c.input, {cut}).frames, c.expected);
    }
  }
}

TEST(StateEngineRD_SessionRaw, WholeStreamSplitAtEveryPairOfOffsets) {
  Bytes all;
  std::vector<Expected> expected;
  for (const Case& c : cases()) {
    all.insert(all.end(), c.input.begin(), c.input.end());
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  }
  for (std::size_t first = 0; first <= all.size(); first += 1) {
    // The second cut moves in steps of 3 to keep the number of pairs down, while the first visits
    // every offset.
    for (std::size_t second = first; second <= all.size(); second += 3) {
      StateEngineRD_SessionRaw engine;
      const Decoded decoded = decodeCut(engine, all, {first, second});
      // Stops at the first failing pair and names it, rather than repeating the failure for
      // thousands of pairs.
      if (HasFailure()) FAIL() << "cuts " << first << ", " << second;
      expectFrames(decoded.frames, expected);
      // Skipped malformed frames take no sequence number, so the decoded messages count 0, 1, 2
      // and so on without gaps.
      for (std::size_t i = 0; i < decoded.sequences.size(); ++i) ASSERT_EQ(decoded.sequences[i], i);
    }
  }
}

TEST(StateEngineRD_SessionRaw, MessagesDependOnTheBufferTheyEndIn) {
  // Header cut 5/7: the header-only message ends in the second buffer.
  StateEngineRD_SessionRaw engine;
  const Bytes frame = header(27, 12, 8);
  const Decoded decoded = decodeCut(engine, frame, {5});
  ASSERT_EQ(decoded.frames.size(), 1u);
  EXPECT_EQ(decoded.bufferIndexes[0], 1);
  // Only the second buffer is held, because the message ends there and points into it.
  EXPECT_EQ(decoded.held, (std::vector<bool>{false, true}));
}

TEST(StateEngineRD_SessionRaw, BlockOverThreeReadsGoesToATemporaryBuffer) {
  const Bytes block = patterned(2500000, 5);
  const Bytes frame = rawFrame(15, 4, block);
  const Bytes stream = test::concat({frame, header(1, 12, 6)});
  StateEngineRD_SessionRaw engine;
  // Cuts at 1 MiB and 2 MiB put the block across three reads, and the last cut leaves the trailing
  // 12-byte header as a fourth piece.
  const Decoded decoded = decodeCut(engine, stream, {1 << 20, 2 << 20, frame.size()});
  ASSERT_EQ(decoded.frames.size(), 2u);
  EXPECT_EQ(decoded.frames[0].block, block);
  EXPECT_GE(decoded.bufferIndexes[0], 0x8000);
  // The block holds none of the read buffers it came through; only the trailing
  // header-only frame points into one.
  EXPECT_EQ(decoded.held, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(decoded.bufferIndexes[1], 3);
  // One temporary slot was enough for the whole block.
  EXPECT_EQ(engine.temporaryBuffers().slotCount(), 1u);
}

TEST(StateEngineRD_SessionRaw, TemporaryBufferIsReusedAfterRelease) {
  StateEngineRD_SessionRaw engine;
  SessionRawSeqRDQueue messages;
  const Bytes frame = rawFrame(15, 1, patterned(40, 3));
  for (int round = 0; round < 3; ++round) {
    // The 52-byte frame splits into the 12-byte header plus 8 block bytes, then the remaining 32
    // bytes, so the block spans two buffers and goes to a temporary buffer.
    Bytes first(frame.begin(), frame.begin() + 20), second(frame.begin() + 20, frame.end());
    DecodeBuffer a{first.data(), first.size(), 0};
    DecodeBuffer b{second.data(), second.size(), 0};
    engine.process(a, messages, 0);
    engine.process(b, messages, 1);
    ASSERT_EQ(messages.back().bufferIndex, 0x8000);
    // Releasing the slot each round lets all three rounds reuse index 0x8000, so the slot count
    // stays at 1.
    engine.releaseTemporary(messages.back().bufferIndex);
  }
  EXPECT_EQ(engine.temporaryBuffers().slotCount(), 1u);
}

TEST(StateEngineRD_SessionRaw, FrameLengthLimits) {
  struct LengthCase {
    uint32_t length;
    uint16_t type;
    const char* fragment;  // nullptr: accepted
  };
  const LengthCase lengthCases[] = {
      {1u << 30, 15, nullptr},
      {(1u << 30) + 1, 15, "Frame length 1073741825 of message type 15 exceeds the limit of 1073741824 bytes."},
      {0xFFFFFFFFu, 2, "exceeds the limit"},
      {11, 15, "Frame length 11 of message type 15 is below the header size of 12 bytes."},
      {0, 2, "below the header size"},
  };
  for (const LengthCase& c : lengthCases) {
    SCOPED_TRACE(c.length);
    StateEngineRD_SessionRaw engine;
    SessionRawSeqRDQueue messages;
    Bytes bytes = header(c.type, c.length, 1);
    DecodeBuffer buffer{bytes.data(), bytes.size(), 0};
    if (c.fragment == nullptr) {
      EXPECT_FALSE(engine.process(buffer, messages, 0));
      EXPECT_EQ(engine.state(), StateEngineRD_SessionRaw::Block);
    } else {
      test::expectThrowWith<QMIOInternalException>([&] { engine.process(buffer, messages, 0); }, c.fragment);
    }
    // Neither an accepted header without its body nor a refused length queues a message.
    EXPECT_TRUE(messages.empty());
  }
}

TEST(StateEngineRD_SessionRaw, LongMalformedFrameIsSkippedAcrossBuffers) {
  // A path length beyond its frame: the 300 declared bytes are skipped even though
  // they arrive in several reads, and the frame after them decodes.
  const Bytes stream = test::concat({header(2, 300, 1), Bytes{0xFF, 0x7F}, patterned(286, 4), rawFrame(1, 7, {})});
  // Cutting every 17 bytes puts the split inside the header, inside the skipped span and inside
  // the next frame.
  for (std::size_t cut = 0; cut <= stream.size(); cut += 17) {
    StateEngineRD_SessionRaw engine;
    const Decoded decoded = decodeCut(engine, stream, {cut});
    expectFrames(decoded.frames, {{1, 7, "", {}}});
  }
}

TEST(StateEngineRD_SessionRaw, MalformedFramesAreLogged) {
  struct LogCase {
    const char* name;
    Bytes input;
    const char* line;
  };
  const LogCase logCases[] = {
      {"path frame of length 13", test::concat({header(2, 13, 1), Bytes{0}}),
       "Illegal path length detected. Serious protocol error."},
      {"path length 10 in a frame of length 20", test::concat({header(2, 20, 1), Bytes{10, 0}, patterned(6, 1)}),
       "Block length too short. Serious protocol error."},
  };
  for (const LogCase& c : logCases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    StateEngineRD_SessionRaw engine;
    EXPECT_TRUE(decodeCut(engine, c.input, {}).frames.empty());
    // Each malformed frame logs exactly one line, and the engine returns to Header, ready for the
    // next frame.
    EXPECT_EQ(log.count(c.line), 1u) << log.text();
    EXPECT_EQ(engine.state(), StateEngineRD_SessionRaw::Header);
  }
}

TEST(StateEngineRD_SessionRaw, GarbageNeverReadsOutOfBounds) {
  // Valid frames mixed with random bytes, cut at random offsets: decoding may refuse
  // a length, but never reads past a buffer (checked under the address sanitizer),
  // and every message's payload lies within what was received.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    Bytes stream;
    while (stream.size() < 3000) {
      if (random() % 3 == 0) {
        const Bytes noise = patterned(random() % 40, static_cast<uint8_t>(random()));
        stream.insert(stream.end(), noise.begin(), noise.end());
      } else {
        const Bytes frame = random() % 2 ? rawFrame(15, 1, patterned(random() % 300, 1))
                                         : pathFrame(static_cast<uint16_t>(random() % 80), 2, "/a/b",
                                                     patterned(random() % 300, 2));
        stream.insert(stream.end(), frame.begin(), frame.end());
      }
    }
    std::vector<std::size_t> cuts;
    // The first cut falls within 500 bytes, and later cuts follow at steps of 1 to 700 bytes.
    for (std::size_t at = random() % 500; at < stream.size(); at += 1 + random() % 700) cuts.push_back(at);
    StateEngineRD_SessionRaw engine;
    try {
      const Decoded decoded = decodeCut(engine, stream, cuts);
      for (const Expected& frame : decoded.frames) EXPECT_LE(frame.block.size(), stream.size());
    } catch (const QMIOInternalException&) {
      // a refused length ends the stream: expected for some garbage
    }
  }
}

TEST(StateEngineRD_SessionRaw, FreeStorageDropsTemporaryBuffers) {
  StateEngineRD_SessionRaw engine;
  const Bytes frame = rawFrame(15, 1, patterned(30, 1));
  // Cutting the 42-byte frame at 15 leaves the header plus 3 block bytes in the first buffer, so
  // the block spans buffers and takes a temporary slot.
  decodeCut(engine, frame, {15});
  EXPECT_EQ(engine.temporaryBuffers().slotCount(), 1u);
  // freeStorage drops temporary slots even though the decoded message was never released.
  engine.freeStorage();
  EXPECT_EQ(engine.temporaryBuffers().slotCount(), 0u);
}

}  // namespace
}  // namespace quelmar
