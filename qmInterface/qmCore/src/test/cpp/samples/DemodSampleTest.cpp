// What sets demodulator nodes apart: aligning across nodes, loss reported as
// QMAPISampleLoss, hole placeholders; and the loss behaviour of the other kinds.
#include "SampleKinds.h"
#include "EventBuilder.h"
#include "QMAPISampleLoss.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using namespace test;
using DemodNode = qmData<qmDemodSample>;

// Writes each timestamp as one demod record through DemodKind::wire, then wraps the bytes in a
// demod event whose record count is stamps.size(), so the announced count always matches the
// records written.
std::unique_ptr<EventBuilder> demodEvent(const std::vector<tickType>& stamps, const std::string& path) {
  LittleEndianWriter w;
  for (tickType t : stamps) {
    DemodKind::wire(w, DemodKind::make(t), 0);
  }
  auto event = std::make_unique<EventBuilder>(QM_VALUE_DEMOD_SAMPLE, path, static_cast<uint32_t>(stamps.size()));
  event->bytes(std::string(w.bytes().begin(), w.bytes().end()));
  return event;
}

// Builds n timestamps from first in steps of delta; for example, stampsFrom(1040, 6, 10) gives
// 1040, 1050, ..., 1090, and n of 0 gives an empty vector.
std::vector<tickType> stampsFrom(tickType first, std::size_t n, tickType delta) {
  std::vector<tickType> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(first + i * delta);
  }
  return out;
}

// Reads only the last chunk, so any earlier chunks are ignored and the node needs at least one
// chunk.
std::vector<tickType> stampsOf(const DemodNode& node) {
  std::vector<tickType> out;
  for (const auto& s : node.chunks().back()->samples) {
    out.push_back(s.timestamp);
  }
  return out;
}

/// A node whose last chunk has received the records through appends (holes filled
/// when fill is set, so the delta is learned).
std::shared_ptr<DemodNode> demodNode(const std::vector<tickType>& stamps, bool fill) {
  // createEmptyNode supplies one empty chunk to append into; fill is set before appendData because
  // holes are handled during the append.
  auto node = std::dynamic_pointer_cast<DemodNode>(createEmptyNode(QM_VALUE_DEMOD_SAMPLE, QM_API_V6));
  node->setFillHoles(fill);
  node->appendData(demodEvent(stamps, "/dev1/demods/0/sample")->event());
  return node;
}

// a holds 1000..1090 and b holds 1040..1130. The second pass returns true for both because start
// no longer moves; a then drops 1000, 1010, 1020 and 1030 and keeps six records, while b keeps all
// ten.
TEST(DemodAlign, NodesOfOnePollStartTogether) {
  auto a = demodNode(stampsFrom(1000, 10, 10), true);
  auto b = demodNode(stampsFrom(1040, 10, 10), true);
  // First pass: raise the start to the latest first timestamp.
  tickType start = 0;
  EXPECT_FALSE(a->alignToTimestamp(start));
  EXPECT_EQ(start, 1000u);
  EXPECT_FALSE(b->alignToTimestamp(start));
  EXPECT_EQ(start, 1040u);
  // Second pass: every node starts there.
  EXPECT_TRUE(a->alignToTimestamp(start));
  EXPECT_TRUE(b->alignToTimestamp(start));
  EXPECT_EQ(start, 1040u);
  EXPECT_EQ(stampsOf(*a), stampsFrom(1040, 6, 10));
  EXPECT_EQ(stampsOf(*b), stampsFrom(1040, 10, 10));
}

// Each case uses a fresh one-chunk node, and dropped counts records removed from the front.
// Without fill, start moves up to the first record at or after it: 118 becomes 125, and 100 and
// 110 go. With fill and a delta of 10, (125 − 100) / 10 = 2 lands on 120, so start moves down and
// two records go. 130 gives index 3, which is past the three records, so the call fails and
// nothing changes.
TEST(DemodAlign, CasesOnOneChunk) {
  struct Case {
    const char* name;
    bool fill;
    std::vector<tickType> stamps;
    tickType start;
    bool result;
    tickType startAfter;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"before the first record", false, {100, 110, 120}, 50, false, 100, 0},
      {"at the first record", false, {100, 110, 120}, 100, true, 100, 0},
      {"between records: search", false, {100, 110, 125, 140}, 118, true, 125, 2},
      {"past the last record: search", false, {100, 110, 120}, 121, false, 121, 0},
      {"by index with a valid delta", true, {100, 110, 120, 130}, 125, true, 120, 2},
      {"index past the end", true, {100, 110, 120}, 130, false, 130, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = demodNode(c.stamps, c.fill);
    tickType start = c.start;
    EXPECT_EQ(node->alignToTimestamp(start), c.result);
    EXPECT_EQ(start, c.startAfter);
    EXPECT_EQ(node->chunks().back()->samples.size(), c.stamps.size() - c.dropped);
  }
  // A directly constructed node has no chunk, so aligning throws; after grow(1) the chunk is empty
  // and the call only returns false.
  DemodNode empty(true);
  tickType start = 5;
  expectThrowWith<QMAPIException>([&] { empty.alignToTimestamp(start); }, "Accessing last data chunk on empty data.");
  empty.grow(1);
  EXPECT_FALSE(empty.alignToTimestamp(start));
}

// Fill is off, so the gap at 400 and 500 is only detected. The 600 and 700 records are still
// appended before the throw, and the message keeps the event path's upper case.
TEST(DemodLoss, LossRaisesSampleLossCaughtAsApiException) {
  auto node = std::dynamic_pointer_cast<DemodNode>(createEmptyNode(QM_VALUE_DEMOD_SAMPLE, QM_API_V6));
  node->setDetectSampleLoss(true);
  node->setThrowOnSampleLoss(true);
  node->appendData(demodEvent(stampsFrom(100, 3, 100), "/DEV1/DEMODS/0/SAMPLE")->event());
  const auto lossy = demodEvent({600, 700}, "/DEV1/DEMODS/0/SAMPLE");
  expectThrowWith<QMAPIException>([&] { node->appendData(lossy->event()); },
                                  "Sample loss in '/DEV1/DEMODS/0/SAMPLE' detected.");
  // The records were kept before the exception left.
  EXPECT_EQ(stampsOf(*node), (std::vector<tickType>{100, 200, 300, 600, 700}));
  // The loss stays flagged: an event without records throws again.
  EventBuilder empty(QM_VALUE_DEMOD_SAMPLE, "/dev1/demods/0/sample", 0);
  // The loss flag outlives the throw, so even an event without records throws, this time checked
  // as QMAPISampleLoss itself.
  EXPECT_THROW(node->appendData(empty.event()), QMAPISampleLoss);
}

// With fill on and detection never enabled, the missing 400 and 500 become placeholders at indices
// 3 and 4. That gives seven records in steps of 100 and no exception.
TEST(DemodLoss, FilledHoleHoldsDefaultPlaceholders) {
  auto node = demodNode(stampsFrom(100, 3, 100), true);
  node->appendData(demodEvent({600, 700}, "/dev1/demods/0/sample")->event());
  ASSERT_EQ(stampsOf(*node), stampsFrom(100, 7, 100));
  for (std::size_t i : {3u, 4u}) {
    const qmDemodSample& hole = node->chunks().back()->samples[i];
    EXPECT_TRUE(std::isnan(hole.x) && std::isnan(hole.y) && std::isnan(hole.auxin1));
    EXPECT_EQ(hole.dio, 0u);
    EXPECT_FALSE(node->isGapSample(hole));  // its timestamp is not 0
  }
  // The chunk is still marked as having lost data even though the gap was filled.
  EXPECT_TRUE(node->chunks().back()->dataloss);
}

// A default sample counts as a gap no matter what y holds; giving x a real value ends that.
TEST(DemodLoss, GapSampleNeedsZeroTimestampAndNaNx) {
  DemodNode node(true);
  qmDemodSample s;
  s.y = 5.0;
  EXPECT_TRUE(node.isGapSample(s));
  s.x = 1.0;
  EXPECT_FALSE(node.isGapSample(s));
}

/// The equisampled kinds report loss whatever the node's equisampled flag; trigger
/// samples never detect anything.
template <class Kind>
void lossCase(bool expectThrow) {
  // Detect, fill and throw are all on; the two events send 100, 200, 300 and then 600, 700, so 400
  // and 500 are missing.
  SCOPED_TRACE(Kind::kCode);
  auto node = createEmptyNode(Kind::kCode, QM_API_V6);
  node->setDetectSampleLoss(true);
  node->setFillHoles(true);
  node->setThrowOnSampleLoss(true);
  auto event = [](const std::vector<tickType>& stamps) {
    LittleEndianWriter w;
    for (tickType t : stamps) {
      Kind::wire(w, Kind::make(t), 0);
    }
    auto e = std::make_unique<EventBuilder>(Kind::kCode, "/dev1/x", static_cast<uint32_t>(stamps.size()));
    e->bytes(std::string(w.bytes().begin(), w.bytes().end()));
    return e;
  };
  node->appendData(event({100, 200, 300})->event());
  const auto lossy = event({600, 700});
  if (expectThrow) {
    EXPECT_THROW(node->appendData(lossy->event()), QMAPISampleLoss);
  } else {
    EXPECT_NO_THROW(node->appendData(lossy->event()));
  }
  auto typed = std::dynamic_pointer_cast<qmData<typename Kind::Record>>(node);
  const auto& samples = typed->chunks().back()->samples;
  // Filled holes for the equisampled kinds; the trigger node keeps the records as they came.
  ASSERT_EQ(samples.size(), expectThrow ? 7u : 5u);
  if (expectThrow) {
    // The placeholder at index 3 stands for 400. Fields from index 1 on are compared with the
    // kind's defaults, and NaN is tested with isnan because NaN never equals itself.
    std::vector<double> expected = Kind::defaults();
    expected[0] = 400;
    EXPECT_EQ(Kind::fields(samples[3]).size(), expected.size());
    for (std::size_t i = 1; i < expected.size(); ++i) {
      const double v = Kind::fields(samples[3])[i];
      EXPECT_TRUE(std::isnan(expected[i]) ? std::isnan(v) : v == expected[i]) << "field " << i;
    }
  }
}

TEST(SampleLossByKind, EveryEquisampledKindThrowsTriggerNever) {
  lossCase<DemodKind>(true);
  lossCase<AuxInKind>(true);
  lossCase<ImpedanceKind>(true);
  lossCase<DioKind>(true);
  lossCase<CounterKind>(true);
  lossCase<TriggerKind>(false);
}

// A chunkless trigger node takes an empty event without throwing and still takes the event path in
// lower case. After grow(1), records arriving in falling order, 500 then 300, are both kept, and
// the last timestamp becomes 300.
TEST(TriggerAppend, EmptyEventNeverThrowsAndBackwardsRecordsStay) {
  qmData<CoreTriggerSample> node(true);
  EventBuilder empty(QM_VALUE_TRIGGER_SAMPLE, "/DEV2/Trig", 0);
  EXPECT_NO_THROW(node.appendData(empty.event()));
  EXPECT_EQ(node.name(), "/dev2/trig");
  node.grow(1);
  LittleEndianWriter w;
  for (tickType t : {500u, 300u}) {
    TriggerKind::wire(w, TriggerKind::make(t), 0x77);
  }
  EventBuilder event(QM_VALUE_TRIGGER_SAMPLE, "/dev2/trig", 2);
  event.bytes(std::string(w.bytes().begin(), w.bytes().end()));
  node.appendData(event.event());
  EXPECT_EQ(node.chunks().back()->samples.size(), 2u);
  EXPECT_EQ(node.getLastTimestamp(), 300u);
  EXPECT_EQ(node.lastSample().sampleTick, 600u);
}

}  // namespace
}  // namespace quelmar
