// PWA waves from events, and the PWA node.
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
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using test::LittleEndianWriter;

/// A PWA record at timestamp t with n bins (reserved bytes filled with junk).
LittleEndianWriter pwaRecord(uint64_t t, uint32_t announced, uint32_t written, uint8_t junk) {
  // The header is a u64 timestamp, u64 sample count, three u32 selectors, a u32 announced bin
  // count, an f64 frequency, four u8 fields and 4 reserved bytes, 48 bytes in all. Each bin takes
  // 32 bytes: phase 0.1·i, x i+1, y −i, count 10·i and 4 reserved bytes. announced and written are
  // separate so that the two can disagree.
  LittleEndianWriter w;
  w.u64(t).u64(4096).u32(1).u32(2).u32(3).u32(announced).f64(1234.5).u8(4).u8(5).u8(6).u8(7).fill(4, junk);
  for (uint32_t i = 0; i < written; ++i) {
    w.f64(0.1 * i).f64(i + 1.0).f64(-1.0 * i).u32(i * 10).fill(4, junk);
  }
  return w;
}

// The path is mixed case, and the record count defaults to one.
std::unique_ptr<test::EventBuilder> pwaEvent(const LittleEndianWriter& w, uint32_t count = 1) {
  auto e = std::make_unique<test::EventBuilder>(QM_VALUE_PWA_WAVE, "/DEV1/InputPwas/0/Wave", count);
  e->bytes(std::string(w.bytes().begin(), w.bytes().end()));
  return e;
}

// Reserved bytes of 0 and 0xFF give the same result. Bin 2 carries phase 0.2, x 3, y −2 and count
// 20.
TEST(PwaWave, ConversionMapsFieldsByName) {
  for (uint8_t junk : {uint8_t{0}, uint8_t{0xFF}}) {
    const auto w = pwaRecord(777, 3, 3, junk);
    qmPwaWave wave;
    ASSERT_TRUE(initPwaWaveFromEvent(wave, w.bytes().data(), w.size()));
    EXPECT_EQ(wave.timestamp, 777u);
    EXPECT_EQ(wave.samplecount, 4096u);
    EXPECT_EQ(wave.frequency, 1234.5);
    EXPECT_EQ(wave.inputselect, 1u);
    EXPECT_EQ(wave.oscselect, 2u);
    EXPECT_EQ(wave.harmonic, 3u);
    EXPECT_EQ(wave.type, 4);
    EXPECT_EQ(wave.mode, 5);
    EXPECT_EQ(wave.overflow, 6);
    EXPECT_EQ(wave.commensurable, 7);
    ASSERT_EQ(wave.bins.size(), 3u);
    EXPECT_EQ(wave.bins[2].binphase, 0.2);
    EXPECT_EQ(wave.bins[2].x, 3.0);
    EXPECT_EQ(wave.bins[2].y, -2.0);
    EXPECT_EQ(wave.bins[2].countbin, 20u);
  }
}

// The bins come from the bytes present: 1000000 announced but 2 written gives 2 bins and a log
// line. 47 bytes is one byte short of the 48-byte header, so conversion fails and the wave keeps
// its default harmonic of 1.
TEST(PwaWave, BinCountIsBoundByTheBytesReceived) {
  qmPwaWave wave;
  const auto none = pwaRecord(1, 0, 0, 0);
  ASSERT_TRUE(initPwaWaveFromEvent(wave, none.bytes().data(), none.size()));
  EXPECT_TRUE(wave.bins.empty());
  const auto overlong = pwaRecord(1, 1000000, 2, 0);
  test::LogCapture log;
  ASSERT_TRUE(initPwaWaveFromEvent(wave, overlong.bytes().data(), overlong.size()));
  EXPECT_EQ(wave.bins.size(), 2u);
  EXPECT_TRUE(log.contains("announces 1000000 bins but carries 2")) << log.text();
  qmPwaWave untouched;
  EXPECT_FALSE(initPwaWaveFromEvent(untouched, none.bytes().data(), 47));
  EXPECT_EQ(untouched.harmonic, 1u);
}

// A record-free event adds nothing. From an event with two waves only the first, at 500, is
// stored, and the last sample takes its two bins. A clone deep-copies the bins but resets its last
// sample. A chunkless node accepts an empty event but throws once a wave arrives.
TEST(PwaNode, AppendTakesTheFirstWaveAndKeepsACopy) {
  auto node = std::dynamic_pointer_cast<qmData<qmPwaWave>>(createEmptyNode(QM_VALUE_PWA_WAVE, QM_API_V6));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(test::visitSlot(*node), 11);
  EXPECT_EQ(node->lastSample().harmonic, 1u);
  EXPECT_TRUE(node->lastSample().bins.empty() && node->lastSample().timestamp == 0);
  node->appendData(pwaEvent(pwaRecord(0, 0, 0, 0), 0)->event());
  EXPECT_TRUE(node->chunks().back()->samples.empty());
  LittleEndianWriter two = pwaRecord(500, 2, 2, 0);
  two.append(pwaRecord(600, 1, 1, 0).bytes());
  node->appendData(pwaEvent(two, 2)->event());
  const auto& waves = node->chunks().back()->samples;
  ASSERT_EQ(waves.size(), 1u);
  EXPECT_EQ(waves[0].timestamp, 500u);
  EXPECT_EQ(node->getLastTimestamp(), 500u);
  EXPECT_EQ(node->lastSample().bins.size(), 2u);
  EXPECT_EQ(node->name(), "/dev1/inputpwas/0/wave");
  EXPECT_TRUE(std::isnan(node->getLastValue()));

  auto clone = std::dynamic_pointer_cast<qmData<qmPwaWave>>(node->clone());
  clone->chunks().back()->samples[0].bins[0].x = 99.0;
  EXPECT_EQ(waves[0].bins[0].x, 1.0);
  EXPECT_EQ(clone->lastSample().harmonic, 1u);
  EXPECT_TRUE(clone->lastSample().bins.empty());

  qmData<qmPwaWave> bare(true);
  EXPECT_NO_THROW(bare.appendData(pwaEvent(pwaRecord(0, 0, 0, 0), 0)->event()));
  test::expectThrowWith<QMAPIException>([&] { bare.appendData(pwaEvent(pwaRecord(1, 0, 0, 0))->event()); },
                                        "Accessing last data chunk on empty data.");
}

// Waves lie at 100..1000 in steps of 100. Cell j takes the latest wave at or before 250·j, so p
// rounds down to a hundred: j=1 gives 200, j=2 gives 500 and j=3 gives 700. Cell 0 comes before
// the first wave, so it gets a count of 0 and a default wave.
TEST(PwaNode, GridCellsTakeThePreviousWaveWhole) {
  qmData<qmPwaWave> source(true);
  source.grow(1);
  for (uint64_t t = 100; t <= 1000; t += 100) {
    qmPwaWave wave;
    wave.timestamp = t;
    wave.bins.push_back(qmPwaBin{0, static_cast<double>(t), 0, 0});
    source.chunks().back()->samples.push_back(wave);
  }
  source.setLastTimestamp(1000);
  qmData<qmPwaWave> grid(true);
  ChunkMetaData meta;
  grid.createDataChunkResampled(&source, meta, 0, 250, 0, 4, 2, 0, true, 0, 1, 0);
  const auto& cells = grid.chunks().back()->samples;
  ASSERT_EQ(cells.size(), 4u);
  // A grid point before the first wave receives nothing.
  EXPECT_EQ(meta.cellCounts[0], 0u);
  EXPECT_EQ(cells[0].harmonic, 1u);
  for (std::size_t j = 1; j < 4; ++j) {
    const uint64_t p = 250 * j / 100 * 100;
    EXPECT_EQ(cells[j].timestamp, p);
    ASSERT_EQ(cells[j].bins.size(), 1u);
    EXPECT_EQ(cells[j].bins[0].x, static_cast<double>(p));
  }
}

}  // namespace
}  // namespace quelmar
