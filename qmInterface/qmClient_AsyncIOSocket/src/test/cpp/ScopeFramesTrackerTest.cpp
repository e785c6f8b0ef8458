// Scope frame reassembly: frame set checks, shots, lost frames, padding, blocks and
// time-outs, driven message by message as poll drives it.
#include "ScopeFramesTracker.h"

#include "EventFields.h"
#include "LogCapture.h"
#include "ScopeDriver.h"
#include "ScopeShotBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>

using namespace quelmar;
using quelmar::test::field;
using quelmar::test::LogCapture;
using quelmar::test::ScopeDriver;
using quelmar::test::ScopeShotSpec;
using quelmar::test::scopeFrame;
using quelmar::test::scopeFrames;
using quelmar::test::scopeMessage;
using quelmar::test::scopeSampleValue;

namespace {

const std::string kPath = "/dev1000/scopes/0/wave";

struct Block {
  std::unique_ptr<QMEvent> event = std::make_unique<QMEvent>();
  uint32_t samplecount() const { return field<uint32_t>(*event, 84); }
  uint8_t flags() const { return event->data[82]; }
  int32_t sample(uint32_t i) const { return field<int16_t>(*event, 376 + 2 * i); }
};

/// Every block the driver gives in passes until one gives none.
std::vector<std::unique_ptr<Block>> drain(ScopeDriver& d) {
  std::vector<std::unique_ptr<Block>> out;
  for (int guard = 0; guard < 100; ++guard) {
    auto b = std::make_unique<Block>();
    if (!d.pass(*b->event)) break;
    out.push_back(std::move(b));
  }
  return out;
}

/// Blocks and samples each shot (by sequence number) was handed over in.
struct ShotTally {
  std::map<uint32_t, std::size_t> blocks;
  std::map<uint32_t, uint64_t> samples;
};

ShotTally tallyShots(const std::vector<std::unique_ptr<Block>>& blocks) {
  ShotTally tally;
  for (const auto& b : blocks) {
    const uint32_t sequence = field<uint32_t>(*b->event, 60);
    ++tally.blocks[sequence];
    tally.samples[sequence] += b->samplecount();
  }
  return tally;
}

}  // namespace

TEST(ScopeFramesTracker, FrameSetChecks) {
  ScopeShotSpec spec;
  spec.totalFrames = 1;
  spec.preTrigger = 8;
  const auto one = scopeFrames(spec, {0});
  ScopeShotSpec ext = spec;
  ext.encoding = 5;
  ScopeShotSpec rate = spec;
  rate.rate = 64;
  ScopeShotSpec noData = spec;
  noData.dwords = 0;
  ScopeShotSpec invalid = spec;
  invalid.encoding = 4;
  ScopeShotSpec late = spec;
  late.triggerBefore = 0;
  late.lastTS = 5;
  late.triggerBefore = static_cast<uint64_t>(-3);  // trigger 8 after the last sample
  ScopeShotSpec multi;
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    const char* warning;
  };
  const Case cases[] = {
      {"too short", scopeMessage(kPath, spec, one, 51), "Too short scope frame. 1 frames will be ignored."},
      {"empty", scopeMessage(kPath, spec, one, 52), "Detected empty scope frame. 1 frames will be ignored."},
      {"empty extended", scopeMessage(kPath, ext, scopeFrames(ext, {0}), 76),
       "Detected empty scope frame. 1 frames will be ignored."},
      {"illegal old-form size", scopeMessage(kPath, spec, one, 54, true),
       "Illegal length of scope frame. 1 frames will be ignored."},
      {"no frames", scopeMessage(kPath, spec, {}, 60, false), "Scope frame set does not fit its message. 0"},
      {"count beyond the bytes", scopeMessage(kPath, spec, one, 0, false, 3),
       "Scope frame set does not fit its message. 3 frames"},
      {"huge count", scopeMessage(kPath, spec, one, 0, false, 0xFFFFFFFF),
       "Scope frame set does not fit its message. 4294967295 frames"},
      {"no form head", {35, 0, 1, 0, 0, 0, 1, 0, '/'}, "Scope frame set does not fit its message. 1"},
      {"rate 64", scopeMessage(kPath, rate, scopeFrames(rate, {0})), "Scope frame header out of range (rate 64"},
      {"no sample data", scopeMessage(kPath, noData, scopeFrames(noData, {0}), 60),
       "Scope frame header out of range (rate 0, dataSizeInDWords 0, frame size 60)"},
      {"more sample data than the frame holds", scopeMessage(kPath, spec, one, 60),
       "Scope frame header out of range (rate 0, dataSizeInDWords 4, frame size 60)"},
      {"frame number at the total", scopeMessage(kPath, multi, scopeFrames(multi, {1, 3})),
       "Scope frame number 3 at or above the total of 3. 2 frames will be ignored."},
      {"invalid header", scopeMessage(kPath, invalid, scopeFrames(invalid, {0})),
       "Detected invalid scope frame. 1 frames will be ignored."},
      {"trigger after the last sample", scopeMessage(kPath, late, scopeFrames(late, {0})),
       "Trigger position is beyond the scope shot last sample! Considering frame as invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeDriver d;
    d.push(c.message);
    LogCapture log;
    Block b;
    EXPECT_FALSE(d.pass(*b.event));
    EXPECT_EQ(log.count(c.warning), 1u) << log.text();
    EXPECT_TRUE(d.queue.front().isConsumed()) << "dropped";
  }
}

TEST(ScopeFramesTracker, OldFormImpliesEncodingAndClock) {
  struct Case {
    uint16_t size;
    uint32_t encoding;
    double clock;
  };
  for (const Case& c : {Case{116, 1, 1.8e9}, Case{56, 2, 6e7}, Case{54, 0, 0.0}}) {
    ScopeShotSpec spec;
    spec.dwords = (c.size - 52u) / 4;  // the header agrees with the frame size
    SessionRawSeqRD_t m;
    const auto bytes = scopeMessage(kPath, spec, scopeFrames(spec, {0}), c.size, true);
    m.type = 15;
    m.payload = bytes.data();
    m.size = static_cast<uint32_t>(bytes.size());
    ScopeFrameSet set;
    LogCapture log;
    EXPECT_EQ(readScopeFrameSet(m, set), c.encoding != 0) << c.size;
    EXPECT_EQ(set.encoding, c.encoding);
    EXPECT_EQ(set.clock, c.clock);
  }
}

TEST(ScopeFramesTracker, ShotInPiecesBecomesOneBlock) {
  // The recipe: 3 frames of 8 samples, length 24, pre-trigger 4, 20 samples from the
  // trigger to the end: nothing to pad, nothing to skip.
  for (std::size_t perMessage : {1, 2, 3}) {
    SCOPED_TRACE(perMessage);
    ScopeShotSpec spec;
    ScopeDriver d;
    for (uint32_t n = 0; n < 3; n += static_cast<uint32_t>(perMessage)) {
      std::vector<uint32_t> numbers;
      for (uint32_t k = n; k < std::min<uint32_t>(3, n + static_cast<uint32_t>(perMessage)); ++k) numbers.push_back(k);
      d.push(scopeMessage(kPath, spec, scopeFrames(spec, numbers)));
    }
    LogCapture log;
    const auto blocks = drain(d);
    ASSERT_EQ(blocks.size(), 1u) << log.text();
    const Block& b = *blocks[0];
    EXPECT_EQ(std::string(b.event->path), kPath);
    EXPECT_EQ(b.samplecount(), 24u);
    EXPECT_EQ(b.flags(), 0);
    EXPECT_EQ(field<uint64_t>(*b.event, 0), spec.lastTS + 1);
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(b.sample(i), scopeSampleValue(spec, i)) << i;
    EXPECT_EQ(log.count("warning"), 0u) << log.text();
  }
}

TEST(ScopeFramesTracker, MissingFrameShortensTheBlock) {
  ScopeShotSpec spec;
  spec.totalFrames = 4;
  spec.length = 32;
  spec.triggerBefore = 27;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0, 2, 3})));
  LogCapture log;
  auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->samplecount(), 8u) << "frame 0 only";
  EXPECT_EQ(blocks[0]->event->data[81], 0) << "not the last block";
  EXPECT_EQ(log.count("Detected scope frame counter continuity violation. Frames will be ignored."), 1u) << log.text();
  // The next shot's first message first closes this one with zeros.
  ScopeShotSpec next = spec;
  next.sequence = 8;
  d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2, 3})));
  blocks = drain(d);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->samplecount(), 24u);
  EXPECT_EQ(blocks[0]->flags(), 1);
  EXPECT_EQ(blocks[0]->event->data[81], 1);
  for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(blocks[0]->sample(i), 0);
  EXPECT_EQ(blocks[1]->samplecount(), 32u);
  EXPECT_EQ(field<uint32_t>(*blocks[1]->event, 60), 8u);
}

TEST(ScopeFramesTracker, LostLeadingFramesBecomeZeros) {
  ScopeShotSpec spec;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {2})));
  const auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u);
  const Block& b = *blocks[0];
  EXPECT_EQ(b.samplecount(), 24u);
  EXPECT_EQ(b.flags(), 1) << "not complete";
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(b.sample(i), 0);
  for (uint32_t i = 16; i < 24; ++i) ASSERT_EQ(b.sample(i), scopeSampleValue(spec, i));
}

TEST(ScopeFramesTracker, PreTriggerBeforeTheFirstSampleIsPadded) {
  ScopeShotSpec spec;
  spec.control = 0x0003;
  spec.dwords = 100;  // 200 samples, 100 per channel
  spec.totalFrames = 10;
  spec.length = 1600;
  spec.preTrigger = 1000;
  spec.triggerBefore = 599;  // 600 samples from the trigger: 400 returned before it
  ScopeDriver d;
  std::vector<uint32_t> all;
  for (uint32_t n = 0; n < 10; ++n) all.push_back(n);
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, all)));
  LogCapture log;
  const auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(log.count("(pre-)trigger position precedes the first returned sample by 1200 samples! LastTS=1000000, "
                      "trigTS=999401. Scope shot will be padded with 0."),
            1u)
      << log.text();
  const Block& b = *blocks[0];
  EXPECT_EQ(b.samplecount(), 1600u);
  EXPECT_EQ(b.flags(), 1);
  for (uint32_t i = 0; i < 1200; ++i) ASSERT_EQ(b.sample(i), 0);
  for (uint32_t i = 1200; i < 3200; ++i) ASSERT_EQ(b.sample(i), scopeSampleValue(spec, i - 1200));
}

TEST(ScopeFramesTracker, ContinuousStreamAcrossTheCounterWrap) {
  ScopeShotSpec spec;
  spec.totalFrames = 1;
  spec.preTrigger = 8;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, {scopeFrame(spec, 0xFFFFFF), scopeFrame(spec, 0)}));
  LogCapture log;
  auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->samplecount(), 16u);
  EXPECT_EQ(blocks[0]->event->data[80], 3);
  EXPECT_EQ(blocks[0]->event->data[81], 1);
  EXPECT_EQ(field<uint64_t>(*blocks[0]->event, 0), spec.lastTS);
  d.push(scopeMessage(kPath, spec, {scopeFrame(spec, 1)}));
  blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u) << "each pass hands a continuous stream over";
  EXPECT_EQ(blocks[0]->samplecount(), 8u);
  EXPECT_EQ(log.count("continuity"), 0u) << log.text();
}

TEST(ScopeFramesTracker, UnfinishedShotIsHandedOverAfterTenSeconds) {
  ScopeShotSpec spec;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0, 1})));
  Block b;
  EXPECT_FALSE(d.pass(*b.event));
  d.timeTracker->setTimeForTest(d.timeTracker->time() + 9'000'000'000);
  EXPECT_FALSE(d.pass(*b.event));
  d.timeTracker->setTimeForTest(d.timeTracker->time() + 1'100'000'000);
  LogCapture log;
  ASSERT_TRUE(d.pass(*b.event));
  EXPECT_EQ(log.count("Scope continuation was not received within timeout (10s), returning pending samples."), 1u);
  EXPECT_EQ(b.samplecount(), 16u);
  EXPECT_EQ(b.event->data[81], 0);
}

TEST(ScopeFramesTracker, ForeignFramesAndOtherPaths) {
  ScopeShotSpec spec;
  ScopeDriver d;
  auto frames = scopeFrames(spec, {0, 1, 2});
  frames[1] = scopeFrame(spec, 1, 99);
  d.push(scopeMessage(kPath, spec, frames));
  ScopeShotSpec other = spec;
  other.seed = 5;
  d.push(scopeMessage("/dev1000/scopes/1/wave", other, scopeFrames(other, {0, 1, 2})));
  LogCapture log;
  const auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->samplecount(), 8u);
  EXPECT_EQ(log.count("Detected scope frame from another scope shot (current 7, got 99). Frame will be ignored."), 1u);
  EXPECT_EQ(std::string(blocks[1]->event->path), "/dev1000/scopes/1/wave");
  EXPECT_EQ(blocks[1]->samplecount(), 24u);
  EXPECT_EQ(blocks[1]->sample(3), scopeSampleValue(other, 3));
}

TEST(ScopeFramesTracker, EveryLevelGetsItsLayout) {
  struct Case {
    QMAPIVersion_enum level;
    uint32_t valueType;
    std::size_t samples;
  };
  for (const Case& c : {Case{QM_API_V1, 4, 24}, Case{QM_API_V4, 35, 88}, Case{QM_API_V5, 36, 376}}) {
    ScopeShotSpec spec;
    ScopeDriver d(c.level);
    d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0, 1, 2})));
    Block b;
    ASSERT_TRUE(d.pass(*b.event));
    EXPECT_EQ(b.event->valueType, c.valueType);
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(field<int16_t>(*b.event, c.samples + 2 * i), scopeSampleValue(spec, i));
  }
}

TEST(ScopeFramesTracker, FuzzedFrameSetsStayInBounds) {
  // Valid frame sets with random bytes changed: whatever the tracker makes of them,
  // it must neither read nor write out of bounds (checked under ASan) nor loop.
  std::mt19937 random(1234);
  LogCapture quiet;
  for (int round = 0; round < 1000; ++round) {
    ScopeShotSpec spec;
    spec.encoding = static_cast<uint16_t>(1 + random() % 7);
    spec.totalFrames = random() % 4;
    spec.dwords = 1 + random() % 9;
    spec.control = static_cast<uint16_t>(random());
    spec.rate = static_cast<uint8_t>(random() % 8);
    spec.preTrigger = static_cast<int32_t>(random() % 40) - 10;
    spec.length = random() % 60;
    ScopeDriver d(round % 3 == 0 ? QM_API_V1 : round % 3 == 1 ? QM_API_V4 : QM_API_V6);
    for (int m = 0; m < 4; ++m) {
      std::vector<uint32_t> numbers;
      for (uint32_t k = 0, n = 1 + random() % 3; k < n; ++k) numbers.push_back(random() % 5);
      auto bytes = scopeMessage(kPath, spec, scopeFrames(spec, numbers));
      for (int flips = random() % 6; flips > 0; --flips) {
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      }
      if (random() % 4 == 0) bytes.resize(random() % bytes.size());
      d.push(bytes);
    }
    auto event = std::make_unique<QMEvent>();
    for (int pass = 0; pass < 20; ++pass) {
      try {
        d.pass(*event);
      } catch (const std::exception&) {
        // a corrupt message head is thrown, as for every streamed value
      }
    }
  }
}

TEST(ScopeFramesTracker, Level1DropsLaterBlocksButKeepsTheNextShot) {
  ScopeShotSpec spec;
  spec.totalFrames = 4;
  spec.length = 32;
  spec.triggerBefore = 27;
  ScopeShotSpec next;
  next.sequence = 8;
  ScopeDriver d(QM_API_V1);
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0, 2})));
  d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2})));
  LogCapture log;
  const auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(field<uint32_t>(*blocks[0]->event, 20), 8u);
  EXPECT_EQ(field<uint32_t>(*blocks[0]->event, 16), 0xFFFFu) << "the shot is cut short";
  EXPECT_EQ(log.count("API v1 doesn't support block transfer, not fitting scope data discarded."), 1u) << log.text();
  EXPECT_EQ(field<uint32_t>(*blocks[1]->event, 20), 24u);
  EXPECT_EQ(field<int16_t>(*blocks[1]->event, 24 + 2 * 5), scopeSampleValue(next, 5));
}

TEST(ScopeFramesTracker, HeaderClaimingAHugeShotIsDroppedNotPaddedWithGigabytesOfZeros) {
  // One small message whose header asked for 2^31 samples per channel once made poll
  // hand over about 16 GiB of zero blocks, in front of the frame (pre-trigger) and behind
  // it once the next shot came: the padding up to the shot's length is meant for a
  // server that returned a little less than asked, not for any length at all. (2^26
  // samples per channel here: 2^31 is beyond the client's limit on any shot's length.)
  ScopeShotSpec spec;
  spec.control = 0x0003;
  spec.totalFrames = 2;
  spec.length = 0x4000000u;
  spec.preTrigger = 0x7FFFFFFF;
  ScopeShotSpec next;
  next.sequence = 8;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {1})));
  d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2})));
  LogCapture log;
  const auto blocks = drain(d);
  ASSERT_EQ(blocks.size(), 1u) << "the next shot only";
  EXPECT_EQ(field<uint32_t>(*blocks[0]->event, 60), next.sequence);
  EXPECT_EQ(blocks[0]->samplecount(), 24u);
  EXPECT_EQ(log.count("Scope shot length 67108864 on 2 channel(s) exceeds the 16 samples its frames carry by more "
                      "than 1048576 samples. Scope shot is dropped."),
            1u)
      << log.text();
  EXPECT_TRUE(d.queue.front().isConsumed());
}

TEST(ScopeFramesTracker, ShotPaddedUpToItsLengthWithinTheLimit) {
  // 3 frames of 8 samples carry 24; a length of 24 + the limit is still padded in full
  // with zeros behind the frames (in blocks, once the next shot comes), one sample more
  // drops the shot.
  struct Case {
    uint32_t beyond;
    uint64_t samples;
  };
  const uint32_t atLimit = static_cast<uint32_t>(24 + ScopeFramesTracker::kMaxShotPadding);
  for (const Case& c : {Case{0, atLimit}, Case{1, 0}}) {
    SCOPED_TRACE(c.beyond);
    ScopeShotSpec spec;
    spec.length = atLimit + c.beyond;
    ScopeShotSpec next;
    next.sequence = 8;
    ScopeDriver d;
    d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0, 1, 2})));
    d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2})));
    LogCapture log;
    ShotTally tally = tallyShots(drain(d));
    EXPECT_EQ(tally.samples[spec.sequence], c.samples);
    EXPECT_EQ(tally.blocks[next.sequence], 1u);
    EXPECT_EQ(log.count("Scope shot is dropped."), c.samples == 0 ? 1u : 0u) << log.text();
  }
}

TEST(ScopeFramesTracker, ZerosForMissingSamplesAreBoundedPerShot) {
  // The header claims 2^24 - 1 frames (the counter's most) of 8 samples and a length of
  // all of them, so the length passes; only frame 0 comes before the next shot. The rest
  // of the shot was handed over as 2^27 zeros, a gigabyte-sized poll from one message
  // (more with wider frames); now the zeros stop at the shot's allowance.
  ScopeShotSpec spec;
  spec.totalFrames = 0xFFFFFF;
  spec.length = 8 * spec.totalFrames;
  spec.lastTS = uint64_t{1} << 40;
  // The trigger sits where the first sample is the shot's first: nothing skipped or padded in front.
  spec.triggerBefore = uint64_t{spec.length} - spec.preTrigger - 1;
  ScopeShotSpec next;
  next.sequence = 8;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {0})));
  d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2})));
  LogCapture log;
  ShotTally tally = tallyShots(drain(d));
  EXPECT_EQ(tally.samples[spec.sequence], 8 + ScopeFramesTracker::kMaxShotZeros);
  EXPECT_EQ(tally.blocks[next.sequence], 1u);
  EXPECT_EQ(log.count("Scope shot 7 would need more than 1048576 samples of zeros in place of missing ones. The rest "
                      "of its gaps is not padded."),
            1u)
      << log.text();
}

TEST(ScopeFramesTracker, FramesThatNeverFitTheirShotAreDroppedNotRepeated) {
  // A continuous (single-frame) shot padded in front, whose one message holds frame 5
  // and then frame 3: counted across the counter's wrap, the frames seemed to need 2^24
  // frames of room, more than any block. The shot was ended, restarted on the same
  // message, padded again and so on: poll handed over zero blocks without end and the
  // stream never moved on.
  ScopeShotSpec spec;
  spec.totalFrames = 1;
  spec.preTrigger = 20;  // 12 samples before the first returned one
  ScopeShotSpec next;
  next.sequence = 8;
  ScopeDriver d;
  d.push(scopeMessage(kPath, spec, scopeFrames(spec, {5, 3})));
  d.push(scopeMessage(kPath, next, scopeFrames(next, {0, 1, 2})));
  LogCapture log;
  ShotTally tally = tallyShots(drain(d));
  EXPECT_LE(tally.blocks[spec.sequence], 2u) << "the padding, once";
  EXPECT_EQ(tally.blocks[next.sequence], 1u);
  EXPECT_EQ(log.count("Scope frames do not fit the shot they start. 2 frames will be ignored."), 1u) << log.text();
}
