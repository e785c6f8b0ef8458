// Cutting chunks out of another node and resampling onto grid rows.
#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quelmar {
namespace {

using test::expectThrowWith;
using DoubleNode = qmData<CoreDouble>;

/// Timestamps first, first + step, ... up to last (inclusive).
std::vector<tickType> ticks(tickType first, tickType last, tickType step) {
  // Empty when first > last.
  std::vector<tickType> result;
  for (tickType t = first; t <= last; t += step) {
    result.push_back(t);
  }
  return result;
}

/// A node with one chunk per list; each sample's value is its timestamp / 100.
std::shared_ptr<DoubleNode> source(const std::vector<std::vector<tickType>>& chunks, tickType mindelta = 0) {
  // Each sample's value is t / 100, so any cell of a resampled grid can be checked against its
  // grid time.
  auto node = std::make_shared<DoubleNode>(true);
  for (const auto& stamps : chunks) {
    node->grow(1);
    for (tickType t : stamps) {
      node->chunks().back()->samples.push_back(CoreDouble{t, static_cast<double>(t) / 100.0});
    }
    node->chunks().back()->mindelta = mindelta;
    // An empty list gives a chunk with last timestamp 0.
    node->chunks().back()->lasttimestamp = stamps.empty() ? 0 : stamps.back();
  }
  return node;
}

// Only the last chunk counts: later calls that open a new chunk show only its samples.
std::vector<tickType> stampsOf(const DoubleNode& node) {
  std::vector<tickType> result;
  for (const auto& sample : node.chunks().back()->samples) {
    result.push_back(sample.timestamp);
  }
  return result;
}

TEST(ChunkBuilding, CreateDataChunkCutsPerSourceChunk) {
  // Two source chunks, 0..40 and 50..90 in steps of 10.
  auto from = source({ticks(0, 40, 10), ticks(50, 90, 10)});
  struct Case {
    bool neighbours;
    tickType start, end;
    std::vector<tickType> expected;
  };
  // Without neighbours only the samples inside [25, 65] are cut; with them the samples just
  // outside (20 and 70) join, and a range past the data yields an empty chunk that still counts as
  // created.
  const Case cases[] = {{false, 25, 65, {30, 40, 50, 60}},
                        {true, 25, 65, {20, 30, 40, 50, 60, 70}},
                        {true, 0, 1000, ticks(0, 90, 10)},
                        {false, 200, 300, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + (c.neighbours ? " with neighbours" : ""));
    DoubleNode node(true);
    EXPECT_TRUE(node.createDataChunk(from.get(), c.start, c.end, 7, c.neighbours));
    ASSERT_EQ(node.chunkCount(), 1u);
    EXPECT_EQ(stampsOf(node), c.expected);
    // The trigger passed in is stored on the chunk.
    EXPECT_EQ(node.chunks().back()->trigger, 7u);
  }
}

TEST(ChunkBuilding, AppendToDataChunkContinuesOnlyWhenReached) {
  auto from = source({ticks(800, 1300, 100)});
  DoubleNode node(true);
  // The end 1001 includes 1000 but not 1100.
  node.createDataChunk(from.get(), 800, 1001, 1, false);
  EXPECT_EQ(stampsOf(node), (std::vector<tickType>{800, 900, 1000}));
  // Start 900 lies within what the node holds, so 1100 and 1200 join the same chunk and false says
  // no chunk was opened; the trigger stays 1.
  EXPECT_FALSE(node.appendToDataChunk(from.get(), 900, 1250, 2, false));
  EXPECT_EQ(stampsOf(node), (std::vector<tickType>{800, 900, 1000, 1100, 1200}));
  EXPECT_EQ(node.chunks().back()->trigger, 1u);
  // Start 1250 lies past the held 1200, so a new chunk opens, and neighbours brings 1200 in before
  // 1300.
  EXPECT_TRUE(node.appendToDataChunk(from.get(), 1250, 1400, 3, true));
  EXPECT_EQ(node.chunkCount(), 2u);
  EXPECT_EQ(stampsOf(node), (std::vector<tickType>{1200, 1300}));
}

TEST(ChunkBuilding, BadArgumentsAreRefusedBeforeAnyChange) {
  auto from = source({ticks(0, 100, 10)});
  DoubleNode node(true);
  qmData<CoreInteger> other(true);
  ChunkMetaData meta;
  // Each refusal throws before the node or meta is touched, which the empty checks below confirm.
  expectThrowWith<QMAPIException>([&] { node.createDataChunk(nullptr, 0, 10, 0, false); }, "without a source");
  expectThrowWith<QMAPIException>([&] { node.createDataChunk(&other, 0, 10, 0, false); }, "another type");
  expectThrowWith<QMAPIException>([&] { node.appendToDataChunk(&node, 0, 10, 0, false); }, "node itself");
  // Arguments in order: source, meta, start, step, trigger, columns, interpolation, accumulate,
  // new chunk, row, rows, direction.
  expectThrowWith<QMAPIException>(
      [&] { node.createDataChunkResampled(from.get(), meta, 0, 0, 0, 4, 2, 0, true, 0, 1, 0); }, "Grid step 0");
  expectThrowWith<QMAPIException>(
      [&] { node.createDataChunkResampled(from.get(), meta, 0, 10, 0, 4, 2, 0, true, 2, 2, 0); },
      "Grid row 2 >= rows 2.");
  EXPECT_TRUE(node.empty());
  EXPECT_TRUE(meta.cellCounts.empty());
  // A source without any chunk fails only when its last chunk is reached for.
  auto bare = std::make_shared<DoubleNode>(true);
  expectThrowWith<QMAPIException>(
      [&] { node.createDataChunkResampled(bare.get(), meta, 0, 10, 0, 4, 2, 0, true, 0, 1, 0); },
      "Accessing last data chunk on empty data.");
}

// The resampling arguments apart from the trigger, which resample fixes at 9.
struct GridCall {
  const DoubleNode* from;
  tickType start, delta;
  std::size_t columns;
  uint32_t interpolation, accumulate;
  bool newChunk;
  std::size_t row, rows;
  uint32_t direction;
};

// Returns whether a new chunk was opened.
bool resample(DoubleNode& node, ChunkMetaData& meta, const GridCall& c) {
  return node.createDataChunkResampled(c.from, meta, c.start, c.delta, 9, c.columns, c.interpolation, c.accumulate,
                                       c.newChunk, c.row, c.rows, c.direction);
}

struct GridCase {
  const char* name;
  std::shared_ptr<DoubleNode> from;
  tickType start, delta;
  std::size_t columns;
  uint32_t interpolation;
  // Per column of row 0; NaN marks a cell that was not written.
  std::vector<double> values;  // per column of row 0, NaN for unwritten cells
  std::vector<uint32_t> counts;
};

// Marks unwritten cells, which are checked with isnan since NaN never compares equal.
const double kNaN = std::nan("");

std::vector<GridCase> gridCases() {
  std::vector<GridCase> cases;
  // Grid 50, 150, ... falls half way between samples, so linear interpolation gives 0.5, 1.5, ...
  cases.push_back({"linear between sparse samples",
                   source({ticks(0, 1000, 100)}),
                   50,
                   100,
                   5,
                   2,
                   {0.5, 1.5, 2.5, 3.5, 4.5},
                   {1, 1, 1, 1, 1}});
  // Grid 50 is exactly half way between 0 and 100, and takes the earlier sample's 0.0.
  cases.push_back({"nearest takes the earlier sample up to half way",
                   source({ticks(0, 1000, 100)}),
                   50,
                   100,
                   3,
                   1,
                   {0.0, 1.0, 2.0},
                   {1, 1, 1}});
  // Grid 60 is past half way, so it takes 100's value 1.0.
  cases.push_back({"nearest takes the later sample past half way",
                   source({ticks(0, 1000, 100)}),
                   60,
                   100,
                   3,
                   1,
                   {1.0, 2.0, 3.0},
                   {1, 1, 1}});
  // Grid point 350 lies between the first chunk's last sample (300) and the second's first (400),
  // yet still interpolates to 3.5.
  cases.push_back({"grid across two source chunks",
                   source({ticks(0, 300, 100), ticks(400, 900, 100)}),
                   250,
                   100,
                   4,
                   2,
                   {2.5, 3.5, 4.5, 5.5},
                   {1, 1, 1, 1}});
  // Data covers 300..600 only; of the nine grid points 0..800, just 300, 400 and 500 are written.
  cases.push_back({"points before and after the data stay unwritten",
                   source({ticks(300, 600, 100)}),
                   0,
                   100,
                   9,
                   2,
                   {kNaN, kNaN, kNaN, 3.0, 4.0, 5.0, kNaN, kNaN, kNaN},
                   {0, 0, 0, 1, 1, 1, 0, 0, 0}});
  // Dense source: each cell is the mean of the samples within half a step of its grid
  // point, except the first three scanned for it.
  cases.push_back(
      {"dense window means", source({ticks(0, 2000, 10)}), 500, 100, 4, 2, {5.05, 5.95, 6.95, 7.95}, {1, 1, 1, 1}});
  // Samples 0..400 and 1000..1400 in steps of 10, with no samples from 410 to 990.
  std::vector<tickType> holed = ticks(0, 400, 10);
  for (tickType t : ticks(1000, 1400, 10)) {
    holed.push_back(t);
  }
  // Grid points 400 to 900 and the last one, 1400, stay unwritten; 0 and 1000 take their samples'
  // exact values.
  cases.push_back({"points inside a hole stay unwritten",
                   source({holed}),
                   0,
                   100,
                   15,
                   2,
                   {0.0, 0.95, 1.95, 2.95, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 10.0, 10.95, 11.95, 12.95, kNaN},
                   {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0}});
  return cases;
}

TEST(GridResampling, InterpolatingPathTable) {
  for (const auto& c : gridCases()) {
    SCOPED_TRACE(c.name);
    DoubleNode node(true);
    ChunkMetaData meta;
    // One row, no averaging, no new chunk asked for; an empty node still gets a chunk of one cell
    // per column.
    EXPECT_TRUE(resample(node, meta, {c.from.get(), c.start, c.delta, c.columns, c.interpolation, 0, false, 0, 1, 0}));
    const auto& cells = node.chunks().back()->samples;
    ASSERT_EQ(cells.size(), c.columns);
    for (std::size_t j = 0; j < c.columns; ++j) {
      SCOPED_TRACE(j);
      if (std::isnan(c.values[j])) {
        EXPECT_TRUE(std::isnan(cells[j].value)) << cells[j].value;
      } else {
        EXPECT_NEAR(cells[j].value, c.values[j], 1e-9);
        // Written cells carry their grid time start + j * step, not a source timestamp.
        EXPECT_EQ(cells[j].timestamp, c.start + j * c.delta);
      }
    }
    EXPECT_EQ(meta.cellCounts, c.counts);
    EXPECT_EQ(node.chunks().back()->trigger, 9u);
  }
}

TEST(GridResampling, DirectionsMapGridPointsToColumns) {
  auto from = source({ticks(0, 1000, 100)});
  struct Case {
    uint32_t direction;
    std::size_t row;
    std::vector<double> row0, row1;
  };
  const double n = kNaN;
  // Grid 100, 200, 300 gives 1, 2, 3. Direction 0 fills row 0 forwards, 1 fills row 1 backwards, 2
  // goes forwards on row 0 and backwards on row 1, and 7 fills row 1 forwards.
  const Case cases[] = {{0, 0, {1, 2, 3}, {n, n, n}},
                        {1, 1, {n, n, n}, {3, 2, 1}},
                        {2, 0, {1, 2, 3}, {n, n, n}},
                        {2, 1, {n, n, n}, {3, 2, 1}},
                        {7, 1, {n, n, n}, {1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("direction " + std::to_string(c.direction) + " row " + std::to_string(c.row));
    DoubleNode node(true);
    ChunkMetaData meta;
    resample(node, meta, {from.get(), 100, 100, 3, 2, 0, false, c.row, 2, c.direction});
    const auto& cells = node.chunks().back()->samples;
    // Two rows of three columns give six cells; the row not filled stays NaN.
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(meta.rowValues.size(), 2u);
    for (std::size_t k = 0; k < 6; ++k) {
      const double expected = k < 3 ? c.row0[k] : c.row1[k - 3];
      EXPECT_EQ(std::isnan(cells[k].value), std::isnan(expected)) << k;
      if (!std::isnan(expected)) {
        EXPECT_DOUBLE_EQ(cells[k].value, expected) << k;
      }
    }
  }
}

TEST(GridResampling, RepetitionsAverageAndCount) {
  auto ones = std::make_shared<DoubleNode>(true);
  auto threes = std::make_shared<DoubleNode>(true);
  ones->grow(1);
  threes->grow(1);
  for (tickType t : ticks(0, 1000, 100)) {
    ones->chunks().back()->samples.push_back({t, 1.0});
    threes->chunks().back()->samples.push_back({t, 3.0});
  }
  DoubleNode node(true);
  ChunkMetaData meta;
  // Accumulate 1 averages repetitions: 1 then 3 in the same cells gives 2 with a count of 2.
  EXPECT_TRUE(resample(node, meta, {ones.get(), 100, 100, 4, 2, 1, true, 0, 1, 0}));
  // No new chunk was asked for, so the repetition lands in the existing one and returns false.
  EXPECT_FALSE(resample(node, meta, {threes.get(), 100, 100, 4, 2, 1, false, 0, 1, 0}));
  EXPECT_EQ(node.chunkCount(), 1u);
  for (const auto& cell : node.chunks().back()->samples) {
    EXPECT_DOUBLE_EQ(cell.value, 2.0);
  }
  EXPECT_EQ(meta.cellCounts, (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(meta.maxCount, 2u);
  // Without averaging the newest value replaces the cell, and the count still grows.
  resample(node, meta, {ones.get(), 100, 100, 4, 2, 0, false, 0, 1, 0});
  EXPECT_DOUBLE_EQ(node.chunks().back()->samples[0].value, 1.0);
  EXPECT_EQ(meta.maxCount, 3u);
  // A new chunk, or another grid size, starts the counts again.
  EXPECT_TRUE(resample(node, meta, {ones.get(), 100, 100, 4, 2, 1, true, 0, 1, 0}));
  EXPECT_EQ(meta.maxCount, 1u);
  EXPECT_TRUE(resample(node, meta, {ones.get(), 100, 100, 4, 2, 1, false, 0, 2, 0}));
  EXPECT_EQ(node.chunkCount(), 3u);
  // Two rows change the grid size, so a third chunk opens and the counts restart, with the
  // unfilled second row at 0.
  EXPECT_EQ(meta.cellCounts, (std::vector<uint32_t>{1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(GridResampling, DirectPathCopiesSamplesOnTheGrid) {
  // A mindelta of 100 equal to the grid step, with the grid starting on a sample, takes the direct
  // path that copies samples.
  auto from = source({ticks(0, 500, 100)}, 100);
  from->chunks().back()->samples[2].value = 42.0;
  DoubleNode node(true);
  ChunkMetaData meta;
  test::LogCapture log;
  resample(node, meta, {from.get(), 100, 100, 3, 2, 0, true, 0, 1, 0});
  EXPECT_TRUE(log.contains("Ultra fast grid assignment possible")) << log.text();
  const auto& cells = node.chunks().back()->samples;
  EXPECT_EQ(cells[0].timestamp, 100u);
  // Cell 1 sits at 200 and copies the sample changed to 42 there.
  EXPECT_DOUBLE_EQ(cells[1].value, 42.0);
  EXPECT_EQ(meta.cellCounts, (std::vector<uint32_t>{1, 1, 1}));
}

TEST(GridResampling, DirectPathSkipsSamplesPastTheLastColumn) {
  // Uneven samples, yet the mindelta of 100 still selects the direct path.
  auto from = source({{100, 150, 200, 300}}, 100);
  DoubleNode node(true);
  ChunkMetaData meta;
  test::LogCapture quiet;
  resample(node, meta, {from.get(), 100, 100, 3, 2, 0, true, 0, 1, 0});
  const auto& cells = node.chunks().back()->samples;
  ASSERT_EQ(cells.size(), 3u);
  // Cells keep the copied samples' own timestamps (150, 200), and 300 is left out past the third
  // column.
  EXPECT_EQ(cells[1].timestamp, 150u);
  EXPECT_EQ(cells[2].timestamp, 200u);
  EXPECT_EQ(meta.cellCounts, (std::vector<uint32_t>{1, 1, 1}));
}

TEST(GridResampling, IntegerLinearRoundsHalfAwayFromZero) {
  struct Case {
    int64_t next;
    tickType at;
    int64_t expected;
  };
  // 10 at 100 and 0 at 0 give 10 * 25 / 100 = 2.5 at 25, rounded to 3; 2.4 at 24 gives 2; negative
  // values round the same way, downwards.
  const Case cases[] = {{10, 25, 3}, {10, 24, 2}, {-10, 25, -3}, {-10, 24, -2}, {10, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.next) + " at " + std::to_string(c.at));
    auto from = std::make_shared<qmData<CoreInteger>>(true);
    from->grow(1);
    from->chunks().back()->samples = {{0, 0}, {100, c.next}, {200, 0}};
    qmData<CoreInteger> node(true);
    ChunkMetaData meta;
    // One column with a step of 1000: only the grid point at c.at is computed.
    node.createDataChunkResampled(from.get(), meta, c.at, 1000, 0, 1, 2, 0, true, 0, 1, 0);
    EXPECT_EQ(node.chunks().back()->samples[0].value, c.expected);
    EXPECT_EQ(node.chunks().back()->samples[0].timestamp, c.at);
  }
}

TEST(GridResampling, RecordsThatCannotBeAveragedAreCopiedWhole) {
  auto from = std::make_shared<qmData<CoreComplex>>(true);
  from->grow(1);
  for (tickType t : ticks(0, 1000, 10)) {
    from->chunks().back()->samples.push_back(CoreComplex{t, static_cast<double>(t), -static_cast<double>(t)});
  }
  std::vector<std::vector<CoreComplex>> results;
  for (uint32_t interpolation : {1u, 2u}) {
    qmData<CoreComplex> node(true);
    ChunkMetaData meta;
    // Ten samples per step: the dense case; the cell takes the previous sample whole.
    node.createDataChunkResampled(from.get(), meta, 205, 100, 0, 3, interpolation, 1, true, 0, 1, 0);
    // A second repetition shifted by 50, with averaging asked for; maxCount shows it was counted.
    node.createDataChunkResampled(from.get(), meta, 255, 100, 0, 3, interpolation, 1, false, 0, 1, 0);
    results.push_back(node.chunks().back()->samples);
    EXPECT_EQ(meta.maxCount, 2u);
  }
  ASSERT_EQ(results[0].size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(results[0][j].timestamp, 200 + 100 * j);  // first repetition stays, own timestamp
    EXPECT_EQ(results[0][j].real, results[1][j].real);
    // The source's imaginary part is minus its real part, so this shows that whole samples were
    // copied, not mixed.
    EXPECT_EQ(results[0][j].imag, -results[0][j].real);
  }
}

TEST(GridResampling, ByteArraysAreNotResampled) {
  auto from = std::make_shared<qmData<std::string>>(false);
  from->setChunkCount(1);
  from->chunks().back()->samples = {"a", "b"};
  qmData<std::string> node(false);
  ChunkMetaData meta;
  meta.maxCount = 5;
  // Row 4 of 1 would throw for numeric data; byte arrays are refused first with false, leaving
  // meta's maxCount at 5.
  EXPECT_FALSE(node.createDataChunkResampled(from.get(), meta, 0, 0, 0, 3, 1, 0, true, 4, 1, 0));
  EXPECT_FALSE(node.createDataChunk(from.get(), 0, 10, 0, true));
  EXPECT_FALSE(node.appendToDataChunk(from.get(), 0, 10, 0, true));
  EXPECT_TRUE(node.empty());
  EXPECT_EQ(meta.maxCount, 5u);
}

}  // namespace
}  // namespace quelmar
