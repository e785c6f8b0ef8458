// The shot assembly of one wave path: blocks checked against each other and their
// segment, de-interleaved, and handed to the processor; malformed records flagged, never
// read beyond what they hold.
#include "ScopeChannel.h"

#include "LogCapture.h"
#include "ScopeTestRig.h"
#include "ScopeWaveFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace scope_assembly_test {

using test::LogCapture;
using test::ScopeBlockSpec;
using test::ScopePathRig;

// Processing modes handed to ScopePathRig. With 0, each assembled segment lands as a history
// entry, even an invalid one. With 1, the malformed-record test expects an invalid segment to
// leave no entry.
constexpr uint32_t kPassThrough = 0;
constexpr uint32_t kMovingAverage = 1;

// The total defaults to 4, so the one-block case and the two-block case of four samples fill their
// segment exactly. Every other field keeps the ScopeBlockSpec default.
ScopeBlockSpec block(uint32_t number, std::vector<double> samples, bool marker, uint64_t total = 4) {
  ScopeBlockSpec spec;
  spec.block = number;
  spec.samples = std::move(samples);
  spec.marker = marker;
  spec.total = total;
  return spec;
}

// One row: its blocks go in order to a fresh pass-through path, then the path's history is
// checked. When entries is 0, only the count is checked and the rest of the row is ignored.
struct SequenceCase {
  const char* name;
  std::vector<ScopeBlockSpec> blocks;
  std::size_t entries;       // history entries of the path afterwards
  bool finished;             // the last entry is finished
  uint8_t flags;             // flags of the last entry's wave
  std::vector<int16_t> samples;  // the last entry's samples
  const char* log;           // a line the assembly writes, or ""
};

// Traced rows. With block 2 missing, only blocks 0 and 1 are placed, giving {1, 2, 0, 0}
// unfinished. With six samples against a total of 4, the second block is not written at all,
// giving {1, 2, 3, 0}. A segment whose first block is 1 is never recorded.
const SequenceCase kSequences[] = {
    {"a one-block segment", {block(0, {1, 2, 3, 4}, true)}, 1, true, 0, {1, 2, 3, 4}, ""},
    {"a segment in two blocks", {block(0, {1, 2}, false), block(1, {3, 4}, true)}, 1, true, 0, {1, 2, 3, 4}, ""},
    {"blocks 0, 1, 3",
     {block(0, {1}, false), block(1, {2}, false), block(3, {4}, true)},
     1,
     false,
     kScopeFlagInvalid,
     {1, 2, 0, 0},
     "Inconsistent segment assembly detected, ignoring segment."},
    {"samples beyond totalsamples",
     {block(0, {1, 2, 3}, false), block(1, {4, 5, 6}, true)},
     1,
     false,
     kScopeFlagInvalid,
     {1, 2, 3, 0},
     "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot."},
    {"blocks before block 0 are dropped", {block(1, {1, 2}, false), block(2, {3, 4}, true)}, 0, false, 0, {}, ""},
};

// Each row gets its own log capture and rig, so log counts and history never carry over from an
// earlier row.
TEST(ScopeAssembly, BlockSequences) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ScopePathRig rig(kPassThrough);
    bool ended = false;
    // Only the last take's result survives the loop.
    for (const auto& b : c.blocks) ended = rig.take(b);
    // Even a segment that ends invalid makes the marker block's take return true, as the gap and
    // overflow rows show.
    EXPECT_EQ(ended, c.entries != 0) << "the last block had its marker set while assembling";
    ASSERT_EQ(rig.node->chunkCount(), c.entries);
    if (c.entries == 0) continue;
    EXPECT_EQ(rig.lastFinished(), c.finished);
    EXPECT_EQ(rig.lastWave().flags, c.flags);
    EXPECT_EQ(std::vector<int16_t>(rig.lastWave().waveint16.begin(), rig.lastWave().waveint16.end()), c.samples);
    // With no expected line, no line containing "segment" may appear. The overflow message lacks
    // that word, so this check only guards against the inconsistency line.
    if (std::string(c.log).empty()) {
      EXPECT_EQ(log.count("segment"), 0u) << log.text();
    } else {
      EXPECT_EQ(log.count(c.log), 1u) << log.text();
    }
  }
}

TEST(ScopeAssembly, ContinuationOfAnotherSequenceEndsTheSegment) {
  LogCapture log;
  ScopePathRig rig(kPassThrough);
  EXPECT_FALSE(rig.take(block(0, {1, 2}, false)));
  ScopeBlockSpec foreign = block(1, {3, 4}, true);
  // Any sequence number other than the spec default makes this block a foreign continuation. It
  // ends the segment unfinished, and its take returns false despite its marker.
  foreign.sequence = 7;
  EXPECT_FALSE(rig.take(foreign));
  EXPECT_EQ(log.count("Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment."),
            1u);
  EXPECT_FALSE(rig.lastFinished());
  // The rest of the segment is dropped until a new one starts.
  EXPECT_FALSE(rig.take(block(2, {3, 4}, true)));
  // Only a new block 0 restarts assembly, and here it completes a four-sample segment in one
  // block.
  EXPECT_TRUE(rig.take(block(0, {5, 6, 7, 8}, true)));
  EXPECT_TRUE(rig.lastFinished());
}

struct InterleavedCase {
  const char* name;
  uint8_t format;
};

// The output is channel-major: each channel's four samples are contiguous, a = 10..13, b = 20..23,
// c = 30..33, although they arrive as steps a_j b_j c_j.
TEST(ScopeAssembly, InterleavedChannelsAreSeparated) {
  // Three enabled channels (1, 2, 3 of four), two blocks of two samples: a_j b_j c_j per step.
  const InterleavedCase cases[] = {{"int16", 4}, {"int32", 5}, {"float", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopePathRig rig(kPassThrough);
    ScopeBlockSpec first;
    first.format = c.format;
    // Channel 0 is disabled, so each step carries three values.
    first.enable = {0, 1, 1, 1};
    first.marker = false;
    first.samples = {10, 20, 30, 11, 21, 31};
    ScopeBlockSpec second = first;
    second.block = 1;
    second.marker = true;
    second.samples = {12, 22, 32, 13, 23, 33};
    rig.take(first);
    EXPECT_TRUE(rig.take(second));
    const qmScopeWave& w = rig.lastWave();
    // The stored sampleformat is the low two bits of the block format, so 4, 5 and 6 give 0, 1 and
    // 2. The loop reads waveint16, waveint32 or wavefloat to match.
    EXPECT_EQ(w.sampleformat, c.format & 3u);
    const std::vector<double> expected = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    std::vector<double> got;
    // That is 12 values: 3 channels of 4 samples each.
    for (std::size_t i = 0; i < 12; ++i) {
      got.push_back(c.format == 4 ? w.waveint16.at(i) : c.format == 5 ? w.waveint32.at(i) : w.wavefloat.at(i));
    }
    EXPECT_EQ(got, expected);
  }
}

// Each case feeds two one-block records and reads the four output floats.
TEST(ScopeAssembly, AChangeOfShotSettingsRestartsTheProcessor) {
  // Averaging weight 3: a second recording of 1.0 after one of 0.0 gives 0.5, unless a
  // shot setting changed in between, which restarts the average.
  const std::vector<std::pair<const char*, double>> cases = {{"same settings", 1e-6}, {"new dt", 2e-6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ScopePathRig rig(kMovingAverage);
    rig.settings.averagerWeight = 3;
    ScopeBlockSpec zeros;
    zeros.format = 2;
    zeros.samples = {0, 0, 0, 0};
    rig.take(zeros);
    ScopeBlockSpec ones = zeros;
    ones.samples = {1, 1, 1, 1};
    // Only dt differs between the cases. With 2e-6 the second shot no longer matches the first, so
    // the average restarts and yields the ones alone, 1.0.
    ones.dt = c.second;
    rig.take(ones);
    // The exact compare holds because c.second was built from the same literal 1e-6.
    const float expected = c.second == 1e-6 ? 0.5f : 1.0f;
    EXPECT_EQ(rig.floats(0, 4), std::vector<float>(4, expected));
  }
}

// One malformed segment of two blocks, run under both processing modes.
struct MalformedCase {
  const char* name;
  ScopeBlockSpec first;
  ScopeBlockSpec second;
  bool complete;  // every sample of the segment is counted, so it reaches the processor
};

// Channels 0 and 1 are enabled, with four samples per block, i.e. two per channel. A total of 2
// therefore makes one such block a whole segment, as the recovery step at the end of the malformed
// test relies on.
ScopeBlockSpec twoChannelBlock(uint32_t number, bool marker) {
  ScopeBlockSpec spec;
  spec.enable = {1, 1, 0, 0};
  spec.block = number;
  spec.marker = marker;
  spec.samples = {1, 2, 3, 4};
  return spec;
}

std::vector<MalformedCase> malformedCases() {
  std::vector<MalformedCase> cases;
  {
    // Both blocks announce 4 channels and 2 samples each, while only two enables are set.
    MalformedCase c{"channel count above the enables", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.first.channels = c.second.channels = 4;
    c.first.count = c.second.count = 2;
    cases.push_back(c);
  }
  {
    // Two channels of two samples each announce 4 samples, but one is carried.
    MalformedCase c{"payload shorter than announced", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.second.samples = {3};  // two channels of 2 samples announced, one sample carried
    c.second.count = 2;
    cases.push_back(c);
  }
  {
    // A total of 2^40 passes a size limit. The segment is never fully counted, so no error flag is
    // expected from the moving average.
    MalformedCase c{"segment beyond the size limit", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.first.total = c.second.total = uint64_t{1} << 40;
    c.complete = false;
    cases.push_back(c);
  }
  {
    // The sample type changes between the first and second block of one segment.
    MalformedCase c{"block of another sample type", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.second.format = 2;
    cases.push_back(c);
  }
  {
    // The continuation block drops to one enabled channel, carrying its two samples.
    MalformedCase c{"block with fewer channels", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.second.enable = {1, 0, 0, 0};
    c.second.samples = {3, 4};
    c.second.count = 2;
    cases.push_back(c);
  }
  {
    // Five channels exceed the four enable slots, so the segment is not counted as complete.
    MalformedCase c{"more than four channels", twoChannelBlock(0, false), twoChannelBlock(1, true), true};
    c.first.channels = c.second.channels = 5;
    c.first.enable = c.second.enable = {1, 1, 1, 1};
    c.complete = false;
    cases.push_back(c);
  }
  return cases;
}

// Every case must log exactly one "Malformed scope" line. In pass-through the flagged entry is
// kept. In moving average no entry appears, and a complete segment also sets kScopeFlagInvalid in
// the settings' error field.
TEST(ScopeAssembly, MalformedRecordsFlagTheSegmentInvalid) {
  for (uint32_t mode : {kPassThrough, kMovingAverage}) {
    for (const auto& c : malformedCases()) {
      SCOPED_TRACE(std::string(c.name) + (mode == kPassThrough ? ", pass-through" : ", moving average"));
      LogCapture log;
      ScopePathRig rig(mode);
      rig.take(c.first);
      rig.take(c.second);
      EXPECT_EQ(log.count("Malformed scope"), 1u) << log.text();
      if (mode == kPassThrough) {
        ASSERT_EQ(rig.node->chunkCount(), 1u);
        EXPECT_NE(rig.lastWave().flags & kScopeFlagInvalid, 0);
      } else {
        EXPECT_EQ(rig.node->chunkCount(), 0u) << "an in-place processor skips an invalid segment";
        if (c.complete) {
          EXPECT_NE(rig.settings.error & kScopeFlagInvalid, 0);
        }
      }
      // The path goes on with the next good segment.
      ScopeBlockSpec good = twoChannelBlock(0, true);
      // With two channels of two samples, a total of 2 makes this single marker block whole. The
      // check shows the path recovers right after the bad segment.
      good.total = 2;
      EXPECT_TRUE(rig.take(good));
      EXPECT_TRUE(rig.lastFinished());
    }
  }
}

// The wave references caller memory: refint16 points at the samples and refsamples says how far
// that view reaches. Assembly must stop at refsamples, not at samplecount.
TEST(ScopeAssembly, AViewOfAnEventIsReadNoFurtherThanItReaches) {
  LogCapture log;
  ScopePathRig rig(kPassThrough);
  // A block that announces 4 samples while its view of the event holds 3.
  const int16_t carried[3] = {7, 8, 9};
  // An empty spec supplies the header only; the samples come from the view set below.
  qmScopeWave view = test::scopeBlock(block(0, {}, true));
  view.samplecount = 4;
  view.refint16 = carried;
  view.refsamples = 3;
  rig.take(view);
  EXPECT_EQ(log.count("Malformed scope block"), 1u) << log.text();
  EXPECT_NE(rig.lastWave().flags & kScopeFlagInvalid, 0);

  // Both view fields change before the take, so their order here is free. Flags of 0 show that the
  // previous invalid segment does not leak into this one.
  view.refsamples = 4;
  const int16_t whole[4] = {1, 2, 3, 4};
  view.refint16 = whole;
  EXPECT_TRUE(rig.take(view));
  EXPECT_EQ(rig.lastWave().waveint16, (ScopeSampleBuffer<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(rig.lastWave().flags, 0);
}

// Format 3 on a starting block is refused outright: the take returns false with its own log line.
// Format 7 on a continuation drops that block and flags the segment already in progress.
TEST(ScopeAssembly, UnknownSampleFormatsAreRefused) {
  LogCapture log;
  ScopePathRig rig(kPassThrough);
  ScopeBlockSpec start = block(0, {1, 2, 3, 4}, true);
  start.format = 3;
  EXPECT_FALSE(rig.take(start));
  EXPECT_EQ(log.count("Unknown scope sample format 3"), 1u) << log.text();

  ScopeBlockSpec first = block(0, {1, 2}, false);
  ScopeBlockSpec odd = block(1, {3, 4}, true);
  odd.format = 7;
  rig.take(first);
  rig.take(odd);
  EXPECT_EQ(log.count("Not supported scope sample format, scope block ignored."), 1u) << log.text();
  EXPECT_NE(rig.lastWave().flags & kScopeFlagInvalid, 0);
}

}  // namespace scope_assembly_test
}  // namespace quelmar
