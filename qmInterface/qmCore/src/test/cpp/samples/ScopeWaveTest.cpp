// Scope waves from the three event layouts, and the scope node.
#include "WaveNodes.h"
#include "CreateEmptyNode.h"
#include "EventBuilder.h"
#include "LittleEndianWriter.h"
#include "LogCapture.h"
#include "QMException.h"
#include "RecordingVisitor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using test::LittleEndianWriter;
using test::LogCapture;

/// The fields of a four-channel record that the tests vary.
struct FourChannel {
  // The defaults give a type-35 record stamped 1000 ticks after its trigger with only channel 0
  // enabled; tests change just the fields they vary.
  uint64_t timestamp = 1000000;
  uint64_t trigger = 999000;
  double dt = 1e-6;
  // The number of nonzero entries is what the conversion reports as enabledchannels.
  uint8_t enable[4] = {1, 0, 0, 0};
  uint8_t sampleformat = 0;
  uint32_t samplecount = 0;
  uint8_t flags = 0;
};

/// Header of value type 35 (88 bytes); with ex, the 288 further bytes of type 36.
LittleEndianWriter fourChannelHeader(const FourChannel& f, bool ex) {
  // Field order and widths: 24 bytes of times, four 4-byte channel groups, 16 bytes of scaling, 20
  // of counters and 8 of trailer, 88 in all.
  LittleEndianWriter w;
  w.u64(f.timestamp).u64(f.trigger).f64(f.dt);
  for (uint8_t e : f.enable) w.u8(e);
  w.u8(3).u8(2).u8(1).u8(0);   // channelinput
  // The two 0xEE bytes sit in the header but are skipped by the conversion.
  w.u8(1).u8(6).fill(2, 0xEE);  // triggerenable, triggerinput, not read
  w.u8(10).u8(11).u8(12).u8(13);  // channelbwlimit
  w.u8(20).u8(21).u8(22).u8(23);  // channelmath
  w.f32(0.5f).f32(1.5f).f32(2.5f).f32(3.5f);
  w.u32(41).u32(42).u32(43).u64(44);  // sequence, segment, block, totalsamples
  // Read back as datatransfermode 5 and blockmarker 6, then flags, sampleformat and the
  // per-channel samplecount.
  w.u8(5).u8(6).u8(f.flags).u8(f.sampleformat).u32(f.samplecount);
  if (ex) {
    // Four channel offsets, totalsegments 7 and 252 filler bytes: 32 + 4 + 252 = 288, so the
    // extended header ends at byte 376.
    w.f64(-1.0).f64(-2.0).f64(-3.0).f64(-4.0).u32(7).fill(252, 0xCC);
  }
  return w;
}

// The path is upper case because the node is expected to store it lower-cased.
std::unique_ptr<test::EventBuilder> eventOf(uint32_t type, const std::vector<uint8_t>& bytes, uint32_t count = 1) {
  auto e = std::make_unique<test::EventBuilder>(type, "/DEV3/Scopes/0/Wave", count);
  e->bytes(std::string(bytes.begin(), bytes.end()));
  return e;
}

// Takes the writer by value so one header can be reused; sample i is 7i - 300, so 0 gives -300 and
// 199 gives 1093.
std::vector<uint8_t> int16Samples(LittleEndianWriter w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) w.i16(static_cast<int16_t>(i * 7 - 300));
  return w.bytes();
}

// With this tick length a dt of 1e-6 s spans 210 ticks.
constexpr double kTimeBase = 1.0 / 210e6;

TEST(ScopeConversion, FourChannelLayoutsCopyHeaderAndSamples) {
  for (bool ex : {false, true}) {
    SCOPED_TRACE(ex ? "type 36" : "type 35");
    FourChannel f;
    // Two enabled channels and 100 samples per channel make 200 int16 values in the record.
    f.enable[2] = 1;
    f.samplecount = 100;
    const auto bytes = int16Samples(fourChannelHeader(f, ex), 200);
    qmScopeWave wave;
    const auto build = ex ? &initScopeWaveFromEventEx : &initScopeWaveFromEvent;
    ASSERT_TRUE(build(wave, bytes.data(), bytes.size(), true, kTimeBase));
    EXPECT_EQ(wave.timestamp, 1000000u);
    // The first sample lies samplecount × ticks per sample before the timestamp: 1000000 - 100 ×
    // 210 = 979000.
    EXPECT_EQ(wave.firstsampletimestamp, 1000000u - 100 * 210);  // dt / time base = 210 ticks
    EXPECT_EQ(wave.triggertimestamp, 999000u);
    EXPECT_EQ(wave.enabledchannels, 2u);
    EXPECT_EQ(wave.channelinput, (std::array<uint8_t, 4>{3, 2, 1, 0}));
    EXPECT_EQ(wave.triggerenable, 1);
    EXPECT_EQ(wave.triggerinput, 6);
    EXPECT_EQ(wave.channelbwlimit, (std::array<uint8_t, 4>{10, 11, 12, 13}));
    EXPECT_EQ(wave.channelmath, (std::array<uint8_t, 4>{20, 21, 22, 23}));
    EXPECT_EQ(wave.channelscaling, (std::array<float, 4>{0.5f, 1.5f, 2.5f, 3.5f}));
    // Type 35 carries no offsets and yields zeros; type 36 reads -1 to -4 from the extended
    // header.
    EXPECT_EQ(wave.channeloffset, ex ? (std::array<double, 4>{-1, -2, -3, -4}) : (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(wave.totalsegments, ex ? 7u : 0u);
    EXPECT_EQ(wave.sequencenumber, 41u);
    EXPECT_EQ(wave.segmentnumber, 42u);
    EXPECT_EQ(wave.blocknumber, 43u);
    EXPECT_EQ(wave.totalsamples, 44u);
    EXPECT_EQ(wave.datatransfermode, 5);
    EXPECT_EQ(wave.blockmarker, 6);
    EXPECT_EQ(wave.timebase, kTimeBase);
    ASSERT_EQ(wave.waveint16.size(), 200u);
    EXPECT_EQ(wave.waveint16[0], -300);
    EXPECT_EQ(wave.waveint16[199], 199 * 7 - 300);
    EXPECT_TRUE(wave.waveint32.empty() && wave.wavefloat.empty());
    // The copied sample buffer is expected to start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wave.waveint16.data()) % 16, 0u);
  }
}

TEST(ScopeConversion, SampleTypesLimitsAndFormatErrors) {
  struct Case {
    const char* name;
    bool ex;
    uint8_t format;
    uint8_t enabled;
    uint32_t samplecount;
    std::size_t kept;  // samples copied
    const char* log;   // a fragment of the expected log, or ""
  };
  // The limits keep header plus samples within 4194304 bytes: 88 + 1048554 × 4, 376 + 2096964 × 2
  // and 376 + 1048482 × 4 all equal it.
  const Case cases[] = {
      {"no channel enabled counts one", false, 0, 0, 10, 10, ""},
      {"no channel and no samples", false, 0, 0, 0, 0, ""},
      {"32-bit over the limit", false, 5, 2, 600000, 1048554,
       "Bad sample count 1200000 in scope event, truncating to the max event size."},
      {"16-bit at the type-35 limit", false, 0, 1, 2097000, 2097000, ""},
      {"16-bit over the type-36 limit", true, 0, 1, 2097000, 2096964, "Bad sample count 2097000"},
      {"32-bit over the type-36 limit", true, 6, 1, 1500000, 1048482, "Bad sample count 1500000"},
      {"total beyond 32 bits is not wrapped", false, 1, 4, 0x40000001, 1048554, "Bad sample count 4294967300"},
      {"unknown format", false, 7, 1, 10, 0, "Unknown sampleFormat 7, data was not processed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FourChannel f;
    for (int i = 0; i < 4; ++i) f.enable[i] = i < c.enabled ? 1 : 0;
    f.sampleformat = c.format;
    f.samplecount = c.samplecount;
    LittleEndianWriter w = fourChannelHeader(f, c.ex);
    // Formats whose low two bits are 1 or 2 take four bytes per sample; the rest take two.
    const std::size_t width = (c.format & 3) == 1 || (c.format & 3) == 2 ? 4 : 2;
    w.fill(c.kept * width, 0x01);
    qmScopeWave wave;
    LogCapture log;
    const auto build = c.ex ? &initScopeWaveFromEventEx : &initScopeWaveFromEvent;
    ASSERT_TRUE(build(wave, w.bytes().data(), w.size(), true, kTimeBase));
    // Only one of the three buffers is filled, so their sizes sum to the samples kept.
    EXPECT_EQ(wave.waveint16.size() + wave.waveint32.size() + wave.wavefloat.size(), c.kept);
    EXPECT_EQ(wave.samplecount, c.samplecount);
    EXPECT_EQ(wave.sampleformat, c.format);
    // No enabled channel counts as one channel, unless samplecount is 0.
    EXPECT_EQ(wave.enabledchannels, c.enabled == 0 ? (c.samplecount != 0 ? 1u : 0u) : c.enabled);
    if (*c.log != '\0') {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    // Low bits 2 select the float buffer.
    if ((c.format & 3) == 2) {
      EXPECT_EQ(wave.wavefloat.size(), c.kept);
    }
  }
}

// Format 7 logs once when assuming Int16 and again when refusing the samples, yet the header
// fields such as the timestamp are still set.
TEST(ScopeConversion, UnknownFormatLogsBothLines) {
  FourChannel f;
  f.sampleformat = 7;
  f.samplecount = 4;
  const auto bytes = int16Samples(fourChannelHeader(f, false), 4);
  qmScopeWave wave;
  LogCapture log;
  initScopeWaveFromEvent(wave, bytes.data(), bytes.size(), true, kTimeBase);
  EXPECT_TRUE(log.contains("Unknown sample format 7, assuming Int16 = 0.")) << log.text();
  EXPECT_TRUE(log.contains("Unknown sampleFormat 7, data was not processed.")) << log.text();
  EXPECT_EQ(wave.timestamp, 1000000u);
}

TEST(ScopeConversion, TicksPerSampleTruncateAndNeverOverflow) {
  struct Case {
    double dt, timebase;
    uint64_t first;
  };
  // 24.5 ticks truncate to 24, so the first sample is 1000000 - 240; an infinite, NaN or too-large
  // tick count leaves it at the timestamp.
  const Case cases[] = {
      {24.5 * kTimeBase, kTimeBase, 1000000 - 10 * 24},  // 24.5 ticks count as 24
      {1e-6, 0.0, 1000000},                              // infinite quotient
      {std::nan(""), kTimeBase, 1000000},                // NaN
      {1e30, kTimeBase, 1000000},                        // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    FourChannel f;
    f.dt = c.dt;
    f.samplecount = 10;
    const auto bytes = int16Samples(fourChannelHeader(f, false), 10);
    qmScopeWave wave;
    initScopeWaveFromEvent(wave, bytes.data(), bytes.size(), true, c.timebase);
    EXPECT_EQ(wave.firstsampletimestamp, c.first);
  }
}

TEST(ScopeConversion, OldLayout) {
  struct Case {
    uint32_t bwlimit;
    uint8_t flags;
    uint8_t bw0;
  };
  for (const Case c : {Case{0xFFFF, 1, 255}, Case{3, 0, 3}}) {
    LittleEndianWriter w;
    // The old layout: dt, a channel input byte, three skipped bytes, the trigger input, three
    // skipped bytes, bwlimit and samplecount, 24 bytes in all.
    w.f64(2e-9).u8(4).fill(3, 0xAB).u8(9).fill(3, 0xAB).u32(c.bwlimit).u32(5);
    const auto bytes = int16Samples(w, 5);
    qmScopeWave wave;
    ASSERT_TRUE(initScopeWaveFromEventV1(wave, bytes.data(), bytes.size(), true));
    // bwlimit 0xFFFF gives flags 1 and channel 0 limit 255; bwlimit 3 gives flags 0 and limit 3.
    EXPECT_EQ(wave.flags, c.flags);
    EXPECT_EQ(wave.channelbwlimit, (std::array<uint8_t, 4>{c.bw0, 0, 0, 0}));
    EXPECT_EQ(wave.dt, 2e-9);
    EXPECT_EQ(wave.channelenable, (std::array<uint8_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(wave.channelinput, (std::array<uint8_t, 4>{4, 0, 0, 0}));
    EXPECT_EQ(wave.triggerinput, 9);
    EXPECT_EQ(wave.enabledchannels, 1u);
    EXPECT_EQ(wave.blockmarker, 1);
    // Only channel 0 gets offset 0; the others keep their NaN default.
    EXPECT_EQ(wave.channeloffset[0], 0.0);
    EXPECT_TRUE(std::isnan(wave.channeloffset[1]));
    EXPECT_EQ(wave.samplecount, 5u);
    EXPECT_EQ(wave.totalsamples, 5u);
    // This layout carries no time, so timestamp and timebase stay 0.
    EXPECT_EQ(wave.timestamp, 0u);
    EXPECT_EQ(wave.timebase, 0.0);
    EXPECT_EQ(wave.waveint16, (ScopeSampleBuffer<int16_t>{-300, -293, -286, -279, -272}));
  }
  LittleEndianWriter w;
  // samplecount 3000000 is clamped to 2097140, since 24 + 2097140 × 2 = 4194304.
  w.f64(1e-9).fill(8, 0).u32(0).u32(3000000);
  const auto bytes = int16Samples(w, 10);
  qmScopeWave wave;
  LogCapture log;
  initScopeWaveFromEventV1(wave, bytes.data(), bytes.size(), true);
  EXPECT_TRUE(log.contains("Bad sample count 3000000 in scope event (v1), truncating to the max event size."))
      << log.text();
  EXPECT_EQ(wave.samplecount, 2097140u);
  EXPECT_EQ(wave.waveint16.size(), 10u);  // never beyond the bytes received
}

TEST(ScopeConversion, ReferenceModePointsIntoTheEvent) {
  FourChannel f;
  f.samplecount = 6;
  f.sampleformat = 1;
  for (bool ex : {false, true}) {
    LittleEndianWriter w = fourChannelHeader(f, ex);
    for (int i = 0; i < 6; ++i) w.i32(i - 3);
    qmScopeWave wave;
    const auto build = ex ? &initScopeWaveFromEventEx : &initScopeWaveFromEvent;
    // The false argument keeps the samples in the event: refint32 points just past the 88- or
    // 376-byte header and no buffer is filled.
    build(wave, w.bytes().data(), w.size(), false, kTimeBase);
    EXPECT_TRUE(wave.waveint32.empty());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(wave.refint32), w.bytes().data() + (ex ? 376 : 88));
    EXPECT_EQ(wave.refsamples, 6u);
  }
}

TEST(ScopeConversion, ShortRecordsAreRefusedOrCut) {
  FourChannel f;
  f.samplecount = 50;
  const auto full = int16Samples(fourChannelHeader(f, true), 50);
  qmScopeWave wave;
  LogCapture log;
  // 375 bytes are one short of the extended header, so the call fails and leaves the wave default.
  EXPECT_FALSE(initScopeWaveFromEventEx(wave, full.data(), 375, true, kTimeBase));
  EXPECT_TRUE(std::isnan(wave.dt));  // left default
  // 41 sample bytes hold 20 whole int16 values; the odd byte is dropped while samplecount stays
  // 50.
  EXPECT_TRUE(initScopeWaveFromEventEx(wave, full.data(), 376 + 41, true, kTimeBase));
  EXPECT_EQ(wave.waveint16.size(), 20u);
  EXPECT_EQ(wave.samplecount, 50u);
}

TEST(ScopeWaveRecord, DefaultAndDeepCopy) {
  qmScopeWave wave;
  // A default wave has NaN dt, scaling and offsets, one segment and a zero time base.
  EXPECT_TRUE(std::isnan(wave.dt));
  EXPECT_EQ(wave.totalsegments, 1u);
  EXPECT_EQ(wave.timebase, 0.0);
  EXPECT_TRUE(std::isnan(wave.channelscaling[3]) && std::isnan(wave.channeloffset[0]));
  wave.wavefloat = {1.0f, 2.0f};
  qmScopeWave copy = wave;
  copy.wavefloat[0] = 9.0f;
  EXPECT_EQ(wave.wavefloat[0], 1.0f);
  const float* storage = copy.wavefloat.data();
  qmScopeWave moved = std::move(copy);
  // Moving keeps the same storage, while copying gives the copy its own.
  EXPECT_EQ(moved.wavefloat.data(), storage);  // moving hands the buffer over
}

class ScopeNodeTest : public ::testing::Test {
 protected:
  std::shared_ptr<qmData<qmScopeWave>> node =
      std::dynamic_pointer_cast<qmData<qmScopeWave>>(createEmptyNode(QM_VALUE_SCOPE_WAVE, QM_API_V6));

  // Appends one type-35 event with the given timestamp and that many samples on channel 0.
  void appendAt(uint64_t timestamp, uint32_t samples) {
    FourChannel f;
    f.timestamp = timestamp;
    f.samplecount = samples;
    node->appendData(eventOf(QM_VALUE_SCOPE_WAVE, int16Samples(fourChannelHeader(f, false), samples))->event());
  }
};

TEST_F(ScopeNodeTest, AppendBuildsOneWavePerEvent) {
  ASSERT_NE(node, nullptr);
  // Scope nodes visit slot 12 and are timestamped, unlike nodes of the old scope type.
  EXPECT_EQ(test::visitSlot(*node), 12);
  EXPECT_EQ(node->timestamped(), 1);
  EXPECT_EQ(createEmptyNode(QM_VALUE_SCOPE_WAVE_OLD, QM_API_V6)->timestamped(), 0);
  appendAt(5000, 4);
  // The first append is expected to reserve room for 100 waves.
  EXPECT_EQ(node->chunks().back()->samples.capacity(), 100u);
  appendAt(6000, 8);
  const auto& waves = node->chunks().back()->samples;
  ASSERT_EQ(waves.size(), 2u);
  EXPECT_EQ(waves[1].waveint16.size(), 8u);
  EXPECT_EQ(node->getLastTimestamp(), 6000u);
  EXPECT_EQ(node->name(), "/dev3/scopes/0/wave");
  // Appends do not update lastSample, which keeps its default NaN dt.
  EXPECT_TRUE(std::isnan(node->lastSample().dt));  // the node's last wave is not changed
  EXPECT_TRUE(std::isnan(node->getLastValue()));
  EXPECT_FALSE(node->isGapSample(qmScopeWave{}));
  tickType start = 1;
  // Alignment succeeds without moving the start.
  EXPECT_TRUE(node->alignToTimestamp(start));
  EXPECT_EQ(start, 1u);

  // The oldest layout carries no time: the chunk's last timestamp stays.
  LittleEndianWriter w;
  // A 24-byte old-layout header with samplecount 2: the wave is added but the chunk's last
  // timestamp stays 6000.
  w.f64(1e-9).fill(8, 0).u32(0).u32(2);
  node->appendData(eventOf(QM_VALUE_SCOPE_WAVE_OLD, int16Samples(w, 2))->event());
  EXPECT_EQ(waves.size(), 3u);
  EXPECT_EQ(node->getLastTimestamp(), 6000u);

  // Empty events add nothing; other value types are refused.
  node->appendData(eventOf(QM_VALUE_SCOPE_WAVE, {}, 0)->event());
  EXPECT_EQ(waves.size(), 3u);
  test::expectThrowWith<QMException>(
      [&] { node->appendData(eventOf(QM_VALUE_PWA_WAVE, {1, 2, 3})->event()); },
      "Attempt to append non-scope event to scope data");
  // A record shorter than its header is dropped.
  node->appendData(eventOf(QM_VALUE_SCOPE_WAVE_EX, std::vector<uint8_t>(100, 0))->event());
  EXPECT_EQ(waves.size(), 3u);
}

TEST_F(ScopeNodeTest, UpdateLastTimestampMovesWaveTimesNotHeader) {
  // On a chunk with no waves only the chunk's last timestamp moves; changedtimestamp stays 0.
  node->updateLastTimestamp(300);
  EXPECT_EQ(node->getLastTimestamp(), 300u);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 0u);
  appendAt(1000, 2);
  node->getLastChunkHeader()->changedtimestamp = 11;
  // All three times of the newest wave move to 5000 while the header's changedtimestamp keeps the
  // 11 set above.
  node->updateLastTimestamp(5000);
  const qmScopeWave& wave = node->chunks().back()->samples.back();
  EXPECT_EQ(wave.timestamp, 5000u);
  EXPECT_EQ(wave.firstsampletimestamp, 5000u);
  EXPECT_EQ(wave.triggertimestamp, 5000u);
  EXPECT_EQ(node->getLastTimestamp(), 5000u);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 11u);
  // A node built this way has no chunk, so the update throws.
  auto bare = makeScopeWaveNode(true);
  test::expectThrowWith<QMAPIException>([&] { bare->updateLastTimestamp(1); },
                                        "Accessing last data chunk on empty data.");
}

TEST_F(ScopeNodeTest, CloneCopiesSamplesAndClearKeepsLastWave) {
  appendAt(1000, 3);
  auto clone = std::dynamic_pointer_cast<qmData<qmScopeWave>>(node->clone());
  // The clone's sample buffers are separate from the node's.
  clone->chunks().back()->samples[0].waveint16[0] = 12345;
  EXPECT_NE(node->chunks().back()->samples[0].waveint16[0], 12345);
  EXPECT_TRUE(std::isnan(clone->lastSample().dt));
  // Clearing makes the newest wave, with its 3 samples, the last sample.
  node->clearLastBuffer();
  EXPECT_EQ(node->lastSample().timestamp, 1000u);
  EXPECT_EQ(node->lastSample().waveint16.size(), 3u);
}

TEST_F(ScopeNodeTest, GridCellsTakeThePreviousWaveWhole) {
  auto source = makeScopeWaveNode(true);
  source->grow(1);
  for (uint64_t t = 0; t <= 1000; t += 100) {
    qmScopeWave wave;
    wave.timestamp = t;
    wave.waveint16 = {static_cast<int16_t>(t)};
    source->chunks().back()->samples.push_back(wave);
  }
  // The chunk's last timestamp is set to the newest wave's, 1000.
  source->setLastTimestamp(1000);
  for (uint32_t method : {1u, 2u}) {
    qmData<qmScopeWave> grid(true);
    ChunkMetaData meta;
    grid.createDataChunkResampled(source.get(), meta, 250, 250, 0, 3, method, 0, true, 0, 1, 0);
    const auto& cells = grid.chunks().back()->samples;
    for (std::size_t j = 0; j < 3; ++j) {
      // The previous wave's time is the grid point floored to a multiple of 100: 250 gives 200,
      // 500 gives 500 and 750 gives 700, for both methods.
      const uint64_t p = (250 + 250 * j) / 100 * 100;
      EXPECT_EQ(cells[j].timestamp, p);
      EXPECT_EQ(cells[j].waveint16, (ScopeSampleBuffer<int16_t>{static_cast<int16_t>(p)}));
    }
  }
}

}  // namespace
}  // namespace quelmar
