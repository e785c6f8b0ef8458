// Behaviour shared by every streamed sample kind, run over each kind's description:
// taking events byte for byte, the default record, and placing samples on grids.
#include "SampleKinds.h"
#include "ChunkMetaData.h"
#include "EventBuilder.h"
#include "QMException.h"
#include "RecordingVisitor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using namespace test;

/// Field lists equal, NaN equal to NaN, doubles within a relative 1e-12.
void expectFields(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << what << " field " << i;
    } else {
      EXPECT_NEAR(actual[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << what << " field " << i;
    }
  }
}

template <class Kind>
class SampleKindTest : public ::testing::Test {
 protected:
  using Record = typename Kind::Record;
  using Node = qmData<Record>;

  static std::vector<double> fieldsOf(const Record& r) { return Kind::fields(r); }

  /// An event of the kind holding records at the timestamps, junk in unread bytes.
  static std::unique_ptr<EventBuilder> eventAt(const std::vector<tickType>& stamps, const std::string& path,
                                               std::vector<uint8_t>* wireOut = nullptr) {
    LittleEndianWriter w;
    for (tickType t : stamps) {
      Kind::wire(w, Kind::make(t), 0xA5);
    }
    auto builder = std::make_unique<EventBuilder>(Kind::kCode, path, static_cast<uint32_t>(stamps.size()));
    builder->bytes(std::string(w.bytes().begin(), w.bytes().end()));
    if (wireOut != nullptr) {
      *wireOut = w.bytes();
    }
    return builder;
  }

  static std::shared_ptr<Node> newNode() {
    auto node = std::dynamic_pointer_cast<Node>(createEmptyNode(Kind::kCode, QM_API_V6));
    EXPECT_NE(node, nullptr);
    return node;
  }

  /// A source node whose one chunk holds records at the timestamps (no learned delta).
  static std::shared_ptr<Node> sourceAt(const std::vector<tickType>& stamps) {
    auto node = std::make_shared<Node>(true);
    node->grow(1);
    for (tickType t : stamps) {
      node->chunks().back()->samples.push_back(Kind::make(t));
    }
    node->chunks().back()->lasttimestamp = stamps.back();
    return node;
  }

  static std::vector<tickType> range(tickType first, tickType last, tickType step) {
    std::vector<tickType> out;
    for (tickType t = first; t <= last; t += step) {
      out.push_back(t);
    }
    return out;
  }
};

using Kinds = ::testing::Types<DemodKind, AuxInKind, ImpedanceKind, DioKind, CounterKind, TriggerKind>;
TYPED_TEST_SUITE(SampleKindTest, Kinds);

TYPED_TEST(SampleKindTest, AppendTakesEveryRecordAsSent) {
  using Kind = TypeParam;
  auto node = this->newNode();
  std::vector<uint8_t> wire;
  const std::vector<tickType> stamps{1000, 1010, 1020, 1030};
  auto event = this->eventAt(stamps, "/DEV7/Some/Sample", &wire);
  node->appendData(event->event());
  EXPECT_EQ(node->name(), "/dev7/some/sample");
  const auto& samples = node->chunks().back()->samples;
  ASSERT_EQ(samples.size(), stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    expectFields(Kind::fields(samples[i]), Kind::fields(Kind::make(stamps[i])), "record " + std::to_string(i));
  }
  if constexpr (Kind::kPacked) {
    // The record is the wire form: the chunk holds exactly the received bytes.
    ASSERT_EQ(wire.size(), samples.size() * sizeof(typename Kind::Record));
    EXPECT_EQ(std::memcmp(samples.data(), wire.data(), wire.size()), 0);
  }
  expectFields(Kind::fields(node->lastSample()), Kind::fields(Kind::make(1030)), "last sample");
  EXPECT_EQ(node->getLastTimestamp(), 1030u);
  EXPECT_TRUE(std::isnan(node->getLastValue()));
}

/// A stream of 40 events of 50 records, 10 ticks apart, whose event 20 never came.
/// Whatever room the chunk had before (none, too little, exactly enough, far more),
/// every record lands once, in order, with the same flags, and with hole filling the
/// lost block comes back as placeholders.
TYPED_TEST(SampleKindTest, LongStreamIsTheSameWhateverRoomTheChunkHad) {
  using Kind = TypeParam;
  using Record = typename Kind::Record;
  constexpr std::size_t kEvents = 40, kPerEvent = 50, kLost = 20;
  constexpr bool kDetects = Kind::kCode != QM_VALUE_TRIGGER_SAMPLE;  // trigger records are kept as they come
  struct Options {
    const char* name;
    bool detect, fill;
  };
  const Options optionSets[] = {{"no detection", false, false}, {"detection", true, false}, {"filling", true, true}};
  for (const Options& options : optionSets) {
    const bool filled = options.fill && kDetects;
    std::vector<std::vector<double>> expected;
    for (std::size_t e = 0; e < kEvents; ++e) {
      for (std::size_t j = 0; j < kPerEvent; ++j) {
        const tickType t = 1000 + 10 * (kPerEvent * e + j);
        if (e == kLost && !filled) continue;
        std::vector<double> fields = Kind::fields(e == kLost ? Record{} : Kind::make(t));
        fields[0] = static_cast<double>(t);  // a placeholder carries the timestamp of its place
        expected.push_back(fields);
      }
    }
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, expected.size() - 1, expected.size(),
                                   std::size_t{100000}}) {
      SCOPED_TRACE(std::string(options.name) + ", room " + std::to_string(room));
      auto node = this->newNode();
      node->setDetectSampleLoss(options.detect);
      node->setFillHoles(options.fill);
      node->chunks().back()->samples.reserve(room);
      for (std::size_t e = 0; e < kEvents; ++e) {
        if (e == kLost) continue;
        const tickType first = 1000 + 10 * kPerEvent * e;
        node->appendData(this->eventAt(this->range(first, first + 10 * (kPerEvent - 1), 10), "/dev1/x")->event());
      }
      const auto& chunk = *node->chunks().back();
      ASSERT_EQ(chunk.samples.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        expectFields(Kind::fields(chunk.samples[i]), expected[i], "sample " + std::to_string(i));
      }
      const bool lossSeen = options.detect && kDetects;
      EXPECT_EQ(chunk.dataloss, lossSeen ? 1 : 0);
      EXPECT_EQ(chunk.blockloss, lossSeen ? 1 : 0);
      EXPECT_EQ(chunk.pending, 0);
      EXPECT_EQ(chunk.ratechange, 0);
      EXPECT_EQ(chunk.invalidtimestamp, 0);
      EXPECT_EQ(chunk.mindelta, lossSeen ? 10u : 0u);
      EXPECT_EQ(chunk.lasttimestamp, 1000 + 10 * (kPerEvent * kEvents - 1));
      expectFields(Kind::fields(node->lastSample()), expected.back(), "last sample");
    }
  }
}

TYPED_TEST(SampleKindTest, JunkInUnreadBytesChangesNothing) {
  using Kind = TypeParam;
  std::vector<std::vector<double>> seen;
  for (uint8_t junk : {uint8_t{0x00}, uint8_t{0xFF}}) {
    LittleEndianWriter w;
    Kind::wire(w, Kind::make(500), junk);
    EventBuilder event(Kind::kCode, "/dev1/x", 1);
    event.bytes(std::string(w.bytes().begin(), w.bytes().end()));
    auto node = this->newNode();
    node->appendData(event.event());
    seen.push_back(Kind::fields(node->chunks().back()->samples.at(0)));
  }
  expectFields(seen[0], seen[1], "junk 0x00 vs 0xFF");
}

TYPED_TEST(SampleKindTest, ShortEventTakesOnlyWholeRecords) {
  using Kind = TypeParam;
  auto event = this->eventAt({100, 200, 300}, "/dev1/x");
  event->count(5);  // declares more than it carries
  event->event().dataSize -= 1;  // and the last record is cut short
  auto node = this->newNode();
  node->appendData(event->event());
  ASSERT_EQ(node->chunks().back()->samples.size(), 2u);
  expectFields(Kind::fields(node->lastSample()), Kind::fields(Kind::make(200)), "last sample");
}

TYPED_TEST(SampleKindTest, DefaultRecordAndConstantAnswers) {
  using Kind = TypeParam;
  using Record = typename Kind::Record;
  auto node = this->newNode();
  EXPECT_EQ(node->timestamped(), 1);
  EXPECT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(visitSlot(*node), Kind::kSlot);
  expectFields(Kind::fields(node->lastSample()), Kind::defaults(), "new node");
  expectFields(Kind::fields(Record{}), Kind::defaults(), "default-constructed");
  EXPECT_EQ(node->isGapSample(Record{}), Kind::kDefaultIsGap);
  EXPECT_FALSE(node->isGapSample(Kind::make(10)));
  EXPECT_TRUE(std::isnan(node->getLastValue()));

  auto event = this->eventAt({10, 20}, "/dev1/x");
  node->appendData(event->event());
  auto clone = std::dynamic_pointer_cast<qmData<Record>>(node->clone());
  expectFields(Kind::fields(clone->lastSample()), Kind::defaults(), "clone's last sample");
  EXPECT_EQ(clone->chunks().back()->samples.size(), 2u);

  if constexpr (Kind::kCode != QM_VALUE_DEMOD_SAMPLE) {  // only demodulator nodes align
    tickType start = 15;
    EXPECT_TRUE(node->alignToTimestamp(start));
    EXPECT_EQ(start, 15u);
    EXPECT_EQ(node->chunks().back()->samples.size(), 2u);
  }
}

TYPED_TEST(SampleKindTest, UpdateLastTimestampMovesNewestSampleAndHeader) {
  using Kind = TypeParam;
  auto node = this->newNode();
  node->updateLastTimestamp(77);  // an empty chunk: only the chunk's times move
  EXPECT_EQ(node->getLastTimestamp(), 77u);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 77u);
  auto event = this->eventAt({100, 200}, "/dev1/x");
  node->appendData(event->event());
  node->updateLastTimestamp(250);
  EXPECT_EQ(Kind::fields(node->chunks().back()->samples.back())[0], 250.0);
  EXPECT_EQ(Kind::fields(node->chunks().back()->samples.front())[0], 100.0);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 250u);
  auto empty = std::make_shared<typename TestFixture::Node>(true);
  expectThrowWith<QMAPIException>([&] { empty->updateLastTimestamp(1); }, "Accessing last data chunk on empty data.");
}

/// Sparse grid: records 100 ticks apart, grid points 275 apart, fewer than four
/// records per point, so each point lies between a previous and a next record.
TYPED_TEST(SampleKindTest, SparseGridInterpolatesOrTakesPreviousRecord) {
  using Kind = TypeParam;
  auto source = this->sourceAt(this->range(0, 1000, 100));
  struct Point {
    tickType g, p, n;
  };
  // Halfway (nearest takes P), a quarter, on a record, three quarters (nearest takes N).
  const Point points[] = {{150, 100, 200}, {425, 400, 500}, {700, 700, 800}, {975, 900, 1000}};
  for (uint32_t method : {1u, 2u}) {
    SCOPED_TRACE("method " + std::to_string(method));
    typename TestFixture::Node node(true);
    ChunkMetaData meta;
    EXPECT_TRUE(node.createDataChunkResampled(source.get(), meta, 150, 275, 0, 4, method, 0, true, 0, 1, 0));
    const auto& cells = node.chunks().back()->samples;
    ASSERT_EQ(cells.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
      const Point& pt = points[j];
      const auto p = Kind::fields(Kind::make(pt.p));
      const auto n = Kind::fields(Kind::make(pt.n));
      std::vector<double> expected = p;  // records without arithmetic: P whole, its own timestamp
      if constexpr (Kind::kNumeric) {
        const double f = double(pt.g - pt.p) / double(pt.n - pt.p);
        const bool takeNext = (pt.g - pt.p) > ((pt.n - pt.p) >> 1);
        const auto averaged = Kind::averaged();
        for (std::size_t i = 0; i < expected.size(); ++i) {
          if (method == 2) {
            expected[i] = averaged[i] ? p[i] + f * (n[i] - p[i]) : p[i];
          } else {
            expected[i] = takeNext ? n[i] : p[i];
          }
        }
        expected[0] = static_cast<double>(pt.g);
      }
      expectFields(Kind::fields(cells[j]), expected, "grid point " + std::to_string(pt.g));
      EXPECT_EQ(meta.cellCounts[j], 1u);
    }
  }
}

/// Dense grid: records 10 ticks apart, grid points 100 apart. Each point's window
/// holds the records listed (the frame leaves out the first three it scans).
TYPED_TEST(SampleKindTest, DenseGridAveragesOrTakesPreviousRecord) {
  using Kind = TypeParam;
  auto source = this->sourceAt(this->range(0, 1000, 10));
  struct Point {
    tickType g, first, last;
  };
  const Point points[] = {{500, 470, 540}, {600, 550, 640}, {700, 650, 740}};
  typename TestFixture::Node node(true);
  ChunkMetaData meta;
  node.createDataChunkResampled(source.get(), meta, 500, 100, 0, 3, 2, 0, true, 0, 1, 0);
  const auto& cells = node.chunks().back()->samples;
  ASSERT_EQ(cells.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    const Point& pt = points[j];
    std::vector<double> expected = Kind::fields(Kind::make(pt.g));  // the record at the point, whole
    if constexpr (Kind::kNumeric) {
      expected = Kind::fields(Kind::make(pt.first));  // fields that are not averaged: the first record's
      const auto averaged = Kind::averaged();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!averaged[i]) {
          continue;
        }
        double sum = 0;
        int k = 0;
        for (tickType t = pt.first; t <= pt.last; t += 10, ++k) {
          sum += Kind::fields(Kind::make(t))[i];
        }
        expected[i] = sum / k;
      }
      expected[0] = static_cast<double>(pt.g);
    }
    expectFields(Kind::fields(cells[j]), expected, "grid point " + std::to_string(pt.g));
  }
}

/// A second repetition into the same row: averaged fields become the mean of both,
/// everything else keeps what the first repetition wrote.
TYPED_TEST(SampleKindTest, RepetitionsAverageOnlyTheAveragedFields) {
  using Kind = TypeParam;
  auto first = this->sourceAt(this->range(0, 1000, 100));
  auto second = this->sourceAt(this->range(50, 1050, 100));
  typename TestFixture::Node node(true);
  ChunkMetaData meta;
  node.createDataChunkResampled(first.get(), meta, 225, 250, 0, 3, 2, 1, true, 0, 1, 0);
  const auto once = Kind::fields(node.chunks().back()->samples[1]);
  EXPECT_FALSE(node.createDataChunkResampled(second.get(), meta, 225, 250, 0, 3, 2, 1, false, 0, 1, 0));
  EXPECT_EQ(meta.maxCount, 2u);
  EXPECT_EQ(meta.cellCounts[1], 2u);
  typename TestFixture::Node alone(true);
  ChunkMetaData aloneMeta;
  alone.createDataChunkResampled(second.get(), aloneMeta, 225, 250, 0, 3, 2, 0, true, 0, 1, 0);
  const auto other = Kind::fields(alone.chunks().back()->samples[1]);
  std::vector<double> expected = once;
  const auto averaged = Kind::averaged();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (averaged[i]) {
      expected[i] = (once[i] + other[i]) / 2.0;
    }
  }
  expectFields(Kind::fields(node.chunks().back()->samples[1]), expected, "averaged cell");
}

TYPED_TEST(SampleKindTest, DirectPathCopiesRecordsWhole) {
  using Kind = TypeParam;
  auto source = this->sourceAt(this->range(0, 1000, 100));
  source->chunks().back()->mindelta = 100;
  typename TestFixture::Node node(true);
  ChunkMetaData meta;
  node.createDataChunkResampled(source.get(), meta, 200, 100, 0, 4, 2, 0, true, 0, 1, 0);
  const auto& cells = node.chunks().back()->samples;
  ASSERT_EQ(cells.size(), 4u);
  for (std::size_t j = 0; j < 4; ++j) {
    expectFields(Kind::fields(cells[j]), Kind::fields(Kind::make(200 + 100 * j)), "cell " + std::to_string(j));
  }
}

}  // namespace
}  // namespace quelmar
