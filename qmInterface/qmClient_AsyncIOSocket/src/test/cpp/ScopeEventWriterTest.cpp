// The three scope record layouts, byte by byte, from hand-made shot states.
#include "ScopeEventWriter.h"

#include "EventFields.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace quelmar;
using quelmar::test::field;

namespace {

/// A block of a three-frame 16-bit shot on channel 1, all frames decoded.
ScopeShotState wholeShot() {
  // 3 frames of 8 samples give a length of 24 on one channel. With clock 6e7 and rate 2, a sample
  // lasts 2^2 = 4 ticks, so the sample period is 4/6e7.
  ScopeShotState s;
  ScopeFrameHeader& h = s.shotHeader;
  h.valid = true;
  h.sequence = 7;
  h.rate = 2;
  h.totalFrames = 3;
  h.control = 0x0001;
  h.channelCount = 1;
  h.segment = 5;
  h.length = 24;
  h.triggerTS = 999981;
  h.lastTS = 1000000;
  h.gain0 = 1.0f;
  h.gain1 = 0.5f;
  h.dataSizeInSamples = 8;
  s.encoding = 2;
  s.clock = 6e7;
  s.lastDecodedFrame = 2;
  s.delivered = 24;
  s.filled = 24;
  return s;
}

// Holds the event on the heap; the tests write up to several thousand bytes into its data.
struct Recorded {
  std::unique_ptr<QMEvent> event = std::make_unique<QMEvent>();
};

}  // namespace

TEST(ScopeEventWriter, HeadOfTheLevel4And6Layouts) {
  for (bool ex : {false, true}) {
    SCOPED_TRACE(ex ? "extended" : "plain");
    Recorded r;
    // Filling with 0xAA first makes any byte the writer leaves alone visible as 0xAA.
    std::memset(r.event->data, 0xAA, 400);
    const ScopeShotState s = wholeShot();
    ASSERT_TRUE(ex ? fillScopeEventEx(s, *r.event) : fillScopeEvent(s, *r.event));
    const QMEvent& e = *r.event;
    EXPECT_EQ(e.valueType, ex ? 36u : 35u);
    EXPECT_EQ(e.count, 1u);
    // Header size (88 plain, 376 extended) plus 24 samples of 2 bytes each, 48 in all.
    EXPECT_EQ(e.dataSize, (ex ? 376u : 88u) + 48u);
    // lastTS 1000000 plus one period of 4 ticks gives 1000004.
    EXPECT_EQ(field<uint64_t>(e, 0), 1000004u) << "one sample period after the last sample";
    EXPECT_EQ(field<uint64_t>(e, 8), 999981u);
    EXPECT_DOUBLE_EQ(field<double>(e, 16), 4 / 6e7);
    EXPECT_EQ(field<uint32_t>(e, 24), 0x00000001u) << "channelenable";
    EXPECT_EQ(field<uint32_t>(e, 28), 0u) << "channelinput";
    EXPECT_EQ(e.data[32], 0);
    EXPECT_EQ(e.data[33], 0);
    EXPECT_EQ(e.data[34], 0xAA) << "reserved bytes are not written";
    EXPECT_EQ(field<uint32_t>(e, 36), 0u);
    EXPECT_EQ(field<uint32_t>(e, 40), 0u);
    // For 16-bit data the scale is gain0/32768. Channel 2 is not enabled, so its scale stays 0
    // even though gain1 is 0.5.
    EXPECT_FLOAT_EQ(field<float>(e, 44), 1.0f / 32768);
    EXPECT_EQ(field<float>(e, 48), 0.0f);
    EXPECT_EQ(field<uint32_t>(e, 60), 7u);
    EXPECT_EQ(field<uint32_t>(e, 64), 5u);
    EXPECT_EQ(field<uint32_t>(e, 68), 0u);
    EXPECT_EQ(field<uint64_t>(e, 72), 24u);
    EXPECT_EQ(e.data[80], 0) << "the whole shot in one block";
    EXPECT_EQ(e.data[81], 1);
    EXPECT_EQ(e.data[82], 0);
    EXPECT_EQ(e.data[83], 4);
    EXPECT_EQ(field<uint32_t>(e, 84), 24u);
    if (ex) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(field<double>(e, 88 + 8 * i), 0.0);
      EXPECT_EQ(field<uint32_t>(e, 120), 0u);
      EXPECT_EQ(e.data[124], 0xAA);
    }
  }
}

TEST(ScopeEventWriter, ChannelsInputsAndExtendedFields) {
  ScopeShotState s = wholeShot();
  s.encoding = 7;  // 24-bit, extended header
  s.shotHeader.control = 0x3A9F;  // both channels, trigger enable 3, inputs 9, 10, 3
  s.shotHeader.channelCount = 2;
  s.shotHeader.extendedControl = 0x1203;  // ch1 ext 3, ch2 ext 0, trigger ext 2, ch1 bw limit
  s.shotHeader.channelOffset0 = 0.25;
  s.shotHeader.channelOffset1 = -0.5;
  s.shotHeader.totalSegments = 9;
  s.shotHeader.gain1 = 2.0f;
  s.filled = 1000;
  Recorded r;
  ASSERT_TRUE(fillScopeEventEx(s, *r.event));
  const QMEvent& e = *r.event;
  EXPECT_EQ(e.data[24], 1);
  EXPECT_EQ(e.data[25], 1);
  EXPECT_EQ(e.data[28], 0x71) << "9 widened by 3: 1 | 0x10 | 0x60";
  EXPECT_EQ(e.data[29], 10) << "no extension bits: the plain code";
  EXPECT_EQ(e.data[32], 3);
  EXPECT_EQ(e.data[33], 0x43) << "3 widened by 2";
  EXPECT_EQ(e.data[36], 1);
  EXPECT_EQ(e.data[37], 0);
  // For 24-bit data the scale is the gain divided by 2^31.
  EXPECT_FLOAT_EQ(field<float>(e, 44), 1.0f / 2147483648.0f);
  EXPECT_FLOAT_EQ(field<float>(e, 48), 2.0f / 2147483648.0f);
  EXPECT_EQ(e.data[83], 5);
  // filled counts samples across both channels. 1000 / 2 = 500 per channel, and the samples take 4
  // bytes each, giving the 4000 data bytes checked below.
  EXPECT_EQ(field<uint32_t>(e, 84), 500u) << "samples per channel";
  EXPECT_EQ(field<double>(e, 88), 0.25);
  EXPECT_EQ(field<double>(e, 96), -0.5);
  EXPECT_EQ(field<uint32_t>(e, 120), 9u);
  EXPECT_EQ(e.dataSize, 376u + 4000u);
  // Encoding 3 drops the extension bits, so the plain input code 9 is written and the offsets and
  // segment count stay 0.
  s.encoding = 3;  // the same header fields without the extended header
  ASSERT_TRUE(fillScopeEventEx(s, *r.event));
  EXPECT_EQ(e.data[28], 9);
  EXPECT_EQ(field<double>(e, 88), 0.0);
  EXPECT_EQ(field<uint32_t>(e, 120), 0u);
}

// The mode is 3 when a shot has a single frame. It is 1 when the shot spans several blocks, and 0
// when block 0 holds the whole shot or delivered reaches the length early. The marker is 1 at the
// end of the shot. A single-frame shot also takes its timestamp from lastFrameTimestamp.
TEST(ScopeEventWriter, TransferModesAndMarkers) {
  struct Case {
    const char* name;
    uint32_t totalFrames, lastDecoded, blockNumber;
    uint64_t delivered;
    uint8_t mode, marker;
  };
  const Case cases[] = {
      {"continuous", 1, 4, 3, 8, 3, 1},
      {"first of several blocks", 3, 0, 0, 8, 1, 0},
      {"later block", 3, 1, 1, 16, 1, 0},
      {"last block", 3, 2, 2, 24, 1, 1},
      {"whole shot", 3, 2, 0, 24, 0, 1},
      {"length reached early", 3, 1, 0, 24, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeShotState s = wholeShot();
    s.shotHeader.totalFrames = c.totalFrames;
    s.lastDecodedFrame = c.lastDecoded;
    s.blockNumber = c.blockNumber;
    s.delivered = c.delivered;
    s.lastFrameTimestamp = 4242;
    Recorded r;
    ASSERT_TRUE(fillScopeEvent(s, *r.event));
    EXPECT_EQ(r.event->data[80], c.mode);
    EXPECT_EQ(r.event->data[81], c.marker);
    EXPECT_EQ(field<uint32_t>(*r.event, 68), c.blockNumber);
    if (c.totalFrames == 1) {
      EXPECT_EQ(field<uint64_t>(*r.event, 0), 4242u);
    }
  }
}

// The writer reads the interleaved samples from the event's own data after the 24-byte header. It
// keeps every second one, so 0, 1, …, 999 becomes 0, 2, 4, …: 500 samples of 2 bytes each.
TEST(ScopeEventWriter, Level1Layout) {
  ScopeShotState s = wholeShot();
  s.shotHeader.control = 0x0003 | 0x5000;  // both channels, trigger input 5
  s.shotHeader.channelCount = 2;
  s.filled = 1000;
  Recorded r;
  for (uint16_t i = 0; i < 1000; ++i) std::memcpy(r.event->data + 24 + 2 * i, &i, 2);
  ASSERT_TRUE(fillScopeEventV1(s, *r.event));
  const QMEvent& e = *r.event;
  EXPECT_EQ(e.valueType, 4u);
  EXPECT_DOUBLE_EQ(field<double>(e, 0), 4 / 6e7);
  EXPECT_EQ(field<uint32_t>(e, 8), 0u) << "both channels";
  EXPECT_EQ(field<uint32_t>(e, 12), 5u);
  EXPECT_EQ(field<uint32_t>(e, 16), 0u);
  EXPECT_EQ(field<uint32_t>(e, 20), 500u);
  EXPECT_EQ(e.dataSize, 24u + 1000u);
  for (uint16_t i = 0; i < 500; ++i) ASSERT_EQ(field<uint16_t>(e, 24 + 2 * i), 2 * i);
  // Neither channel bit: reported as channel 1.
  s = wholeShot();
  s.shotHeader.control = 0;
  ASSERT_TRUE(fillScopeEventV1(s, *r.event));
  EXPECT_EQ(field<uint32_t>(e, 8), 0u);
  ASSERT_TRUE(fillScopeEvent(s, *r.event));
  EXPECT_EQ(e.data[24], 1);
  // A block that ends before the shot is incomplete: bwlimit 0xFFFF.
  s = wholeShot();
  // Only 8 of the 24 samples delivered and frame 0 last decoded: the block ends before the shot
  // does.
  s.lastDecodedFrame = 0;
  s.delivered = 8;
  ASSERT_TRUE(fillScopeEventV1(s, *r.event));
  EXPECT_FALSE(s.complete);
  EXPECT_EQ(field<uint32_t>(e, 16), 0xFFFFu);
  // Later blocks have no place in this layout.
  s.blockNumber = 1;
  quelmar::test::LogCapture log;
  EXPECT_FALSE(fillScopeEventV1(s, *r.event));
  EXPECT_EQ(log.count("API v1 doesn't support block transfer, not fitting scope data discarded."), 1u);
}
