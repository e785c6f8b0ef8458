// The grid output: cell statistics over repetitions against numpy, row order and
// direction, waterfall, spectra laid out in frequency, header fields and flag bits, and
// the row, grid and history bookkeeping.
#include "DataAcquisitionGrid.h"

#include "DataAcquisitionSignal.h"
#include "DemodulatorFilter.h"
#include "LogCapture.h"
#include "QMException.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {
namespace grid_output_test {

// Tests DataAcquisitionGrid's assembly of grid output from queued trigger segments, and the free
// helpers accumulateGridValue and getGridBuffer. GridHarness stands in for the module. It hands
// segments to assembleGridOutput through a pull callback over a deque and answers subscription
// lookups from a map. It then reads the written chunks back from the grid's output tree by path.
// Small builders make time-domain segments with one value row, or the same segments carrying an
// FFTResult under the key "xiy". Each test builds a fresh harness, except where a case
// deliberately runs several passes on one harness to observe repetition, row and history state
// carried between calls.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Key for both segment->nodes and the subscription table. Output paths are this path plus "." plus
// the signal text, or the bare path when the text is empty.
const char* const kNode = "/dev1/demods/0/sample";

/// Drives a DataAcquisitionGrid the way the module does, with a queue and a subscription table of its own.
struct GridHarness {
  // The grid under test; its state persists across run calls, which the repetition, waterfall and
  // preview tests depend on.
  DataAcquisitionGrid grid;
  // Only passed through to assembleGridOutput; the harness never reads it.
  ChunkNameGenerator names;
  // Segments are handed out front first, so a test can check how many the grid consumed by the
  // size left after run.
  std::deque<TriggerMetaData::Ptr_t> queue;
  // Per-node signal lists; a node path absent here makes the lookup callback return false.
  std::map<std::string, std::vector<GridSignal>> subscribed;

  // Returns assembleGridOutput's result, which the tests below expect to be true exactly when the
  // configured measurement has finished.
  bool run(const GridOutputSettings& settings) {
    return grid.assembleGridOutput(
        settings,
        [this]() -> TriggerMetaData::Ptr_t {
          // A drained queue yields nullptr instead of a segment, so the grid sees the end of the
          // available data for this call.
          if (queue.empty()) return nullptr;
          auto segment = queue.front();
          queue.pop_front();
          return segment;
        },
        [this](const std::string& path, std::vector<GridSignal>& out) {
          const auto it = subscribed.find(path);
          if (it == subscribed.end()) return false;
          // The vector is overwritten, not appended to, so each lookup yields exactly the
          // subscribed list.
          out = it->second;
          return true;
        },
        names);
  }
  qmData<CoreDouble>& node(const std::string& path) {
    // Assumes every output node is a qmData<CoreDouble>; all signals in these tests produce double
    // samples.
    return static_cast<qmData<CoreDouble>&>(*grid.outputTree().at(path));
  }
  const std::vector<CoreDouble>& samples(const std::string& path) { return node(path).lastChunk().samples; }
  ChunkHeader& header(const std::string& path) { return *node(path).getLastChunkHeader(); }
  // Row-major index into the last chunk. cols must be the written column count, such as 7 for the
  // 8-point complex spectrum, and vector::at throws std::out_of_range past the end.
  double value(const std::string& path, uint64_t row, uint64_t col, uint64_t cols) {
    return samples(path).at(row * cols + col).value;
  }
};

// All time signals read signal "x"; avg, std and pwr choose the statistic and text becomes the
// output path suffix.
GridSignal timeSignal(const std::string& text, bool avg = false, bool std = false, bool pwr = false) {
  GridSignal s;
  s.text = text;
  s.signalName = "x";
  s.avg = avg;
  s.std = std;
  s.pwr = pwr;
  return s;
}

// signalName "xiy" matches the key under which spectrumSegment stores the FFTResult, and the
// selector picks which part of each bin is written.
GridSignal spectrumSignal(const std::string& text, int32_t selector) {
  GridSignal s;
  s.text = text;
  s.signalName = "xiy";
  s.fft = true;
  s.complexSelector = selector;
  return s;
}

/// A segment with one value row on kNode; column c has timestamp base + 10 c.
TriggerMetaData::Ptr_t timeSegment(const std::vector<double>& values, uint64_t base = 1000, bool incomplete = false,
                                   uint64_t sampleCount = 0) {
  auto segment = std::make_shared<TriggerMetaData>();
  segment->timestamp = base;
  // Matches the 10-tick spacing of the column timestamps below; the header test derives
  // gridcoldelta and gridcoloffset from it.
  segment->gridStep = 10;
  auto record = std::make_shared<NodeTrigMetaData>(1, values.size());
  for (std::size_t c = 0; c < values.size(); ++c) {
    record->values[0][c] = values[c];
    record->timestamps[c] = base + 10 * c;
  }
  record->incomplete = incomplete;
  // Together with incomplete, the header and preview tests expect rowFillFraction to be
  // sampleCount over the column count, such as 3 of 4 giving 0.75.
  record->sampleCount = sampleCount;
  segment->nodes[kNode] = record;
  return segment;
}

// timeBase 1e-6 turns the 10-tick grid step into a column delta of 1e-5 in the headers.
GridOutputSettings gridSettings(uint64_t rows, uint64_t cols, uint64_t repetitions) {
  GridOutputSettings s;
  s.rows = rows;
  s.cols = cols;
  s.repetitions = repetitions;
  s.timeBase = 1e-6;
  s.count = 1;
  return s;
}

// Made by /usr/bin/python3 with numpy 1.24.2:
//   v[p][r][c] = 3 sin(1.7 p + 0.9 r + 0.4 c) + 0.5 p for 4 passes, 2 rows, 3 columns;
//   v.mean(axis=0), v.std(axis=0, ddof=1), (v**2).mean(axis=0), printed with repr.
const double kMean[6] = {0.6077317695734287, 0.70142211933331,   0.8027818483197409,
                         0.827435134875425,  0.9159781055725896, 0.9783167829273843};
const double kStd[6] = {2.0235746141755504, 1.8276628461508955, 1.8323944111670913,
                        1.867900354710525,  2.103394479300037,  2.3907407831944494};
const double kMeanOfSquares[6] = {3.4404785681006467, 2.9972565988903255, 3.162710654548952,
                                  3.3014377037720917, 4.157217141550756,  5.2438348470792935};

// Same formula as the numpy reference above; the tests recompute expected last values and the
// pass-0 values from it.
double passValue(int p, int r, int c) { return 3 * std::sin(1.7 * p + 0.9 * r + 0.4 * c) + 0.5 * p; }

TEST(DataAcquisitionGrid, RepetitionsMatchNumpyStatistics) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("x.avg", true), timeSignal("x.std", false, true),
                         timeSignal("x.pwr.avg", true, false, true), timeSignal("x")};
  const GridOutputSettings s = gridSettings(2, 3, 4);
  const std::string avg = std::string(kNode) + ".x.avg";
  const std::string sd = std::string(kNode) + ".x.std";
  const std::string msq = std::string(kNode) + ".x.pwr.avg";
  const std::string last = std::string(kNode) + ".x";
  for (int p = 0; p < 4; ++p) {
    for (int r = 0; r < 2; ++r) {
      // Each pass gets its own base, 1000 + 100 p, so the timestamps show which pass a cell last
      // came from.
      h.queue.push_back(timeSegment({passValue(p, r, 0), passValue(p, r, 1), passValue(p, r, 2)}, 1000 + 100 * p));
    }
    // With 4 repetitions only the fourth pass over both rows completes the grid.
    const bool done = h.run(s);
    EXPECT_EQ(done, p == 3) << "pass " << p;
    if (p == 0) {
      // One repetition of four: shown (force), not complete; std needs two values.
      for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(h.value(last, 1, c, 3), passValue(0, 1, c));
        EXPECT_DOUBLE_EQ(h.value(avg, 1, c, 3), passValue(0, 1, c));
        EXPECT_TRUE(std::isnan(h.value(sd, 1, c, 3)));
      }
      EXPECT_FALSE(h.grid.rowComplete());
    }
  }
  // Cells are row-major, so cell 4 is row 1, column 1. The last pass has base 1300, so column c
  // carries timestamp 1300 + 10 c.
  for (int cell = 0; cell < 6; ++cell) {
    SCOPED_TRACE("cell " + std::to_string(cell));
    EXPECT_NEAR(h.samples(avg)[cell].value, kMean[cell], 1e-13);
    EXPECT_NEAR(h.samples(sd)[cell].value, kStd[cell], 1e-13);
    EXPECT_NEAR(h.samples(msq)[cell].value, kMeanOfSquares[cell], 1e-13);
    EXPECT_DOUBLE_EQ(h.samples(last)[cell].value, passValue(3, cell / 3, cell % 3));
    // Each cell keeps the timestamp of its latest value.
    EXPECT_EQ(h.samples(last)[cell].timestamp, 1300u + 10 * (cell % 3));
  }
  // After the final repetition the finished bit is set and both grid counters move from 0 to 1.
  EXPECT_EQ(h.header(avg).flags & ChunkHeader::kFlagFinished, ChunkHeader::kFlagFinished);
  EXPECT_EQ(h.grid.gridsFinished(), 1u);
  EXPECT_EQ(h.grid.gridsDone(), 1u);
}

TEST(DataAcquisitionGrid, DirectionTwoReversesOddRows) {
  struct Case {
    const char* name;
    uint32_t direction;
    std::vector<double> row0;
    std::vector<double> row1;
  };
  // Direction 1 reverses every row, while direction 2 reverses only odd rows, giving a snake
  // order.
  const Case cases[] = {
      {"forward", 0, {1, 2, 3, 4}, {5, 6, 7, 8}},
      {"reverse", 1, {4, 3, 2, 1}, {8, 7, 6, 5}},
      {"bidirectional", 2, {1, 2, 3, 4}, {8, 7, 6, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridHarness h;
    h.subscribed[kNode] = {timeSignal("x")};
    GridOutputSettings s = gridSettings(2, 4, 1);
    s.direction = c.direction;
    h.queue = {timeSegment({1, 2, 3, 4}), timeSegment({5, 6, 7, 8})};
    h.run(s);
    const std::string path = std::string(kNode) + ".x";
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(h.value(path, 0, col, 4), c.row0[col]);
      EXPECT_EQ(h.value(path, 1, col, 4), c.row1[col]);
    }
    // The header echoes the configured direction, so readers can undo the reversal.
    EXPECT_EQ(h.header(path).griddirection, c.direction);
  }
}

TEST(DataAcquisitionGrid, WaterfallShiftsRowsDown) {
  GridHarness h;
  // An empty text makes the output path the node path itself.
  h.subscribed[kNode] = {timeSignal("")};
  GridOutputSettings s = gridSettings(3, 2, 1);
  s.waterfall = true;
  s.rowRepetition = true;  // the module turns it on with the waterfall
  const std::string path = kNode;
  h.queue = {timeSegment({1, 1})};
  h.run(s);
  // The first segment of a new chunk goes to row 0 without a shift.
  EXPECT_EQ(h.value(path, 0, 0, 2), 1);
  EXPECT_TRUE(std::isnan(h.value(path, 1, 0, 2)));
  // Segments 2 and 3 each push the rows down one, so after three segments row 0 is newest (3) and
  // row 2 oldest (1).
  h.queue = {timeSegment({2, 2}), timeSegment({3, 3})};
  h.run(s);
  for (int col = 0; col < 2; ++col) {
    EXPECT_EQ(h.value(path, 0, col, 2), 3);
    EXPECT_EQ(h.value(path, 1, col, 2), 2);
    EXPECT_EQ(h.value(path, 2, col, 2), 1);
  }
  // In waterfall mode the active row stays 0, because new data always enters at the top.
  EXPECT_EQ(h.header(path).activerow, 0u);
  EXPECT_EQ(h.grid.gridsFinished(), 1u);
}

/// A complex spectrum of 8 bins, X[k] = (k + 1) + i (k − 2), as the FFT worker leaves it.
FFTResult complexSpectrum(double timeConstant) {
  // timeConstant NaN disables the filter response, the bandwidth and the window bits, as the
  // filter and header tests check.
  FFTResult x;
  x.timeBase = 1e-6;
  x.sampleTicks = 100;
  x.signalKind = SIGKIND_COMPLEX;
  x.window = 1;
  x.timeConstant = timeConstant;
  x.filterOrder = 3;
  x.centerFrequency = 1e5;
  x.fftLength = 8;
  // 7 bins of an 8-point FFT; the Nyquist bin is the one left out.
  x.binCount = 7;
  x.binStride = 1;
  x.amplitudeScale = 0.125;
  x.nenbw = 1.5;
  for (int k = 0; k < 8; ++k) x.spectrum.emplace_back(k + 1, k - 2);
  return x;
}

TriggerMetaData::Ptr_t spectrumSegment(const FFTResult& x, std::size_t cols) {
  // The time values are zeros; only the attached spectrum matters, and cols should match the
  // grid's column count.
  auto segment = timeSegment(std::vector<double>(cols, 0.0));
  segment->nodes[kNode]->fftResults["xiy"] = x;
  return segment;
}

TEST(DataAcquisitionGrid, ComplexSpectrumPutsNegativeFrequenciesFirst) {
  GridHarness h;
  h.subscribed[kNode] = {spectrumSignal("xiy.fft.abs", SEL_ABS)};
  GridOutputSettings s = gridSettings(1, 8, 1);
  s.count = 5;
  h.queue = {spectrumSegment(complexSpectrum(kNaN), 8)};
  h.run(s);
  const std::string path = std::string(kNode) + ".xiy.fft.abs";
  // Columns 0-2 hold bins 5, 6, 7; columns 3-6 bins 0-3; the Nyquist bin 4 is not written.
  const int binOfColumn[7] = {5, 6, 7, 0, 1, 2, 3};
  // The chunk has 7 samples, not the 8 requested columns, because the layout follows binCount.
  ASSERT_EQ(h.samples(path).size(), 7u);
  for (int col = 0; col < 7; ++col) {
    const int k = binOfColumn[col];
    // Column 0 holds bin 5: 0.125 × hypot(6, 3) ≈ 0.8385.
    EXPECT_DOUBLE_EQ(h.value(path, 0, col, 7), 0.125 * std::hypot(k + 1, k - 2)) << "column " << col;
  }
  const ChunkHeader& hd = h.header(path);
  // One bin is 1 / (8 × 100 × 1 µs) = 1250 Hz, and three negative bins put the first column at
  // −3750 Hz.
  const double delta = 1.0 / (8 * 100 * 1e-6);
  EXPECT_EQ(hd.gridcols, 7u);
  EXPECT_DOUBLE_EQ(hd.gridcoldelta, delta);
  EXPECT_DOUBLE_EQ(hd.gridcoloffset, -3 * delta);
  EXPECT_DOUBLE_EQ(hd.center, 1e5);
  EXPECT_DOUBLE_EQ(hd.nenbw, 1.5);
  EXPECT_TRUE(std::isnan(hd.bandwidth));
  EXPECT_EQ(hd.moduleflags, 0u);  // no time constant: no window bits
  EXPECT_EQ(hd.flags & ChunkHeader::kFlagGridSpectrum, ChunkHeader::kFlagGridSpectrum);

  // With "fft/absolute" the offset moves by the centre frequency.
  s.fftAbsolute = true;
  h.queue = {spectrumSegment(complexSpectrum(kNaN), 8)};
  h.run(s);
  // Absolute mode gives 100000 − 3750 = 96250 Hz.
  EXPECT_DOUBLE_EQ(h.header(path).gridcoloffset, 1e5 - 3 * delta);
}

TEST(DataAcquisitionGrid, SpectrumSelectorsAndFactors) {
  // A one-sided spectrum of 3 bins from 4 points: factors 1, 2, 2; for the frequency
  // deviation 2 k Δf (0 at DC).
  FFTResult x;
  x.timeBase = 1e-3;
  x.sampleTicks = 5;
  x.fftLength = 4;
  x.binCount = 3;
  x.amplitudeScale = 0.25;
  // The three bins are DC, bin 1 and bin 2. Non-DC bins are doubled, so bin 1's real part becomes
  // 1 × 0.25 × 2 = 0.5.
  x.spectrum = {{4, 0}, {1, -2}, {-3, 0.5}};
  // Δf = 1 / (4 × 5 ms) = 50 Hz.
  const double df = 1.0 / (4 * 5 * 1e-3);
  struct Case {
    const char* name;
    int32_t kind;
    int32_t selector;
    double expected[3];
  };
  const Case cases[] = {
      {"real", SIGKIND_PLAIN, SEL_REAL, {1.0, 0.5, -1.5}},
      {"imag", SIGKIND_PLAIN, SEL_IMAG, {0.0, -1.0, 0.25}},
      {"abs", SIGKIND_PLAIN, SEL_ABS, {1.0, std::hypot(0.5, 1.0), std::hypot(1.5, 0.25)}},
      {"phase", SIGKIND_PLAIN, SEL_PHASE, {0.0, std::atan2(-1.0, 0.5), std::atan2(0.25, -1.5)}},
      {"frequency deviation, real", SIGKIND_FREQDEV, SEL_REAL, {0.0, 0.5 * df, -3.0 * df}},
      {"no selector", SIGKIND_PLAIN, SEL_NONE, {kNaN, kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridHarness h;
    h.subscribed[kNode] = {spectrumSignal("s", c.selector)};
    x.signalKind = c.kind;
    h.queue = {spectrumSegment(x, 4)};
    h.run(gridSettings(1, 4, 1));
    const std::string path = std::string(kNode) + ".s";
    ASSERT_EQ(h.samples(path).size(), 3u);
    for (int col = 0; col < 3; ++col) {
      if (std::isnan(c.expected[col])) {
        EXPECT_TRUE(std::isnan(h.value(path, 0, col, 3)));
      } else {
        EXPECT_NEAR(h.value(path, 0, col, 3), c.expected[col], 1e-12) << "column " << col;
      }
    }
    // A plain, one-sided spectrum starts at DC, so the column offset is 0.
    EXPECT_DOUBLE_EQ(h.header(path).gridcoloffset, 0.0);
  }
}

TEST(DataAcquisitionGrid, PartialSpectrumFillsEveryStrideColumn) {
  FFTResult x;
  x.timeBase = 1e-6;
  x.sampleTicks = 10;
  x.fftLength = 4;
  // With 3 bins at stride 4, bins occupy columns 0, 4 and 8, giving 9 columns; the columns between
  // them stay NaN.
  x.binCount = 9;
  x.binStride = 4;
  x.amplitudeScale = 1.0;
  x.spectrum = {{1, 0}, {2, 0}, {3, 0}};
  GridHarness h;
  h.subscribed[kNode] = {spectrumSignal("s", SEL_REAL)};
  h.queue = {spectrumSegment(x, 16)};
  h.run(gridSettings(1, 16, 1));
  const std::string path = std::string(kNode) + ".s";
  // Bin values 1, 2 and 3 become 1, 4 and 6 after the doubling of non-DC bins.
  const double expected[9] = {1, kNaN, kNaN, kNaN, 4, kNaN, kNaN, kNaN, 6};
  for (int col = 0; col < 9; ++col) {
    if (std::isnan(expected[col])) {
      EXPECT_TRUE(std::isnan(h.value(path, 0, col, 9))) << "column " << col;
    } else {
      EXPECT_DOUBLE_EQ(h.value(path, 0, col, 9), expected[col]) << "column " << col;
    }
  }
  // Column delta is the bin spacing divided by the stride: 25000 / 4 = 6250 Hz.
  EXPECT_DOUBLE_EQ(h.header(path).gridcoldelta, 1.0 / (4 * 10 * 1e-6) / 4);
}

TEST(DataAcquisitionGrid, FilterOutputIsTheResponseOrNaN) {
  struct Case {
    const char* name;
    double timeConstant;
  };
  const Case cases[] = {{"time constant 1 ms", 1e-3}, {"no time constant", kNaN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridHarness h;
    h.subscribed[kNode] = {spectrumSignal("xiy.fft.abs.filter", SEL_FILTER)};
    h.queue = {spectrumSegment(complexSpectrum(c.timeConstant), 8)};
    h.run(gridSettings(1, 8, 1));
    const std::string path = std::string(kNode) + ".xiy.fft.abs.filter";
    // Columns 0-2 are the negative frequencies 3, 2, 1 bins below DC; 3-6 bins 0-3.
    const int frequencyIndex[7] = {3, 2, 1, 0, 1, 2, 3};
    const double df = 1.0 / (8 * 100 * 1e-6);
    for (int col = 0; col < 7; ++col) {
      const double w = 6.283185307179586 * frequencyIndex[col] * df * c.timeConstant;
      // The exponent −1.5 is half the filterOrder of 3 set in complexSpectrum. One bin from DC
      // gives w ≈ 7.854 and a response of about 0.00201.
      const double expected = std::pow(1 + w * w, -1.5);
      if (std::isnan(c.timeConstant)) {
        EXPECT_TRUE(std::isnan(h.value(path, 0, col, 7))) << "column " << col;
      } else {
        EXPECT_NEAR(h.value(path, 0, col, 7), expected, 1e-12) << "column " << col;
      }
    }
    const ChunkHeader& hd = h.header(path);
    if (std::isnan(c.timeConstant)) {
      EXPECT_EQ(hd.moduleflags, 0u);
      EXPECT_TRUE(std::isnan(hd.bandwidth));
    } else {
      EXPECT_EQ(hd.moduleflags, 1u);  // Hann
      // The expected bandwidth comes from the same filter order and time constant, so it changes
      // if complexSpectrum's order changes.
      EXPECT_DOUBLE_EQ(hd.bandwidth, DemodulatorFilter(3).timeConstantToNebw(1e-3));
    }
  }
}

TEST(DataAcquisitionGrid, HeaderFieldsAndFlagBits) {
  struct Case {
    const char* name;
    bool spectrumEnable;
    bool overlapped;
    bool rowRepetition;
    bool onGrid;
    bool incomplete;
    uint32_t flags;  // after the first segment, finished bit clear
  };
  // 0x38: the bits every timestamped result header starts with.
  const Case cases[] = {
      {"plain", false, false, false, true, false, 0x38 | 0x200 | 0x400},
      {"spectrum settings", true, true, false, false, false, 0x38 | 0x80 | 0x100 | 0x200},
      {"row repetition", false, false, true, true, false, 0x38 | 0x800 | 0x200 | 0x400},
      {"preview", false, false, false, true, true, 0x38 | 0x400 | 0x1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridHarness h;
    h.subscribed[kNode] = {timeSignal("x")};
    GridOutputSettings s = gridSettings(3, 4, 1);
    s.spectrumEnable = c.spectrumEnable;
    s.spectrumOverlapped = c.overlapped;
    s.rowRepetition = c.rowRepetition;
    // mode, gridOperation and lastDataTimestamp are copied into the header unchanged, as the
    // checks below show.
    s.mode = 2;
    s.gridOperation = 1;
    s.lastDataTimestamp = 5555;
    s.delay = -2e-6;
    // sampleCount 3 only matters when incomplete is set, giving a fill fraction of 3/4.
    auto segment = timeSegment({1, 2, 3, 4}, 1000, c.incomplete, 3);
    segment->delayColumns = -0.2;
    segment->nodes[kNode]->onGrid = c.onGrid;
    h.queue = {segment};
    h.run(s);
    const std::string path = std::string(kNode) + ".x";
    const ChunkHeader& hd = h.header(path);
    EXPECT_EQ(hd.flags, c.flags);
    // −2e-6 s at a 1e-6 s time base is −2 ticks, so 1000 − 2 = 998.
    EXPECT_EQ(hd.createdtimestamp, 998u);  // trigger time plus the delay of -2 ticks
    EXPECT_EQ(hd.changedtimestamp, 5555u);
    EXPECT_EQ(hd.triggernumber, 0u);
    EXPECT_EQ(hd.gridrows, 3u);
    EXPECT_EQ(hd.gridcols, 4u);
    EXPECT_EQ(hd.gridmode, 2u);
    EXPECT_EQ(hd.gridoperation, 1u);
    EXPECT_EQ(hd.gridrepetitions, 1u);
    EXPECT_DOUBLE_EQ(hd.gridrowdelta, 1.0);
    EXPECT_DOUBLE_EQ(hd.gridrowoffset, 0.0);
    EXPECT_DOUBLE_EQ(hd.gridcoldelta, 10 * 1e-6);
    // Offset is timeBase × delayColumns × gridStep = 1e-6 × −0.2 × 10 = −2e-6 s.
    EXPECT_DOUBLE_EQ(hd.gridcoloffset, 1e-6 * -0.2 * 10);
    EXPECT_TRUE(std::isnan(hd.bandwidth));
    EXPECT_TRUE(std::isnan(hd.nenbw));
    EXPECT_EQ(hd.center, 0.0);
    EXPECT_EQ(h.node(path).lastChunk().trigger, 1000u);
    EXPECT_EQ(h.node(path).getLastTimestamp(), 5555u);
    EXPECT_DOUBLE_EQ(h.grid.rowFillFraction(), c.incomplete ? 0.75 : 0.0);
    // An incomplete segment leaves the row in place, while a complete one advances it to row 1.
    EXPECT_EQ(h.grid.currentRow(), c.incomplete ? 0u : 1u);
  }
}

TEST(DataAcquisitionGrid, RowRepetitionWaitsForTheLastRepetition) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("")};
  // Two rows, one column, two repetitions per row, so segment pairs (1, 2) and (3, 4) each form
  // one row.
  GridOutputSettings s = gridSettings(2, 1, 2);
  s.rowRepetition = true;
  const std::string path = kNode;
  struct Step {
    double value;
    double row0;
    double row1;
    uint32_t activeRow;
    bool rowCompleteBit;
  };
  // Row 0 of an unfinished chunk shows running values; row 1 only its complete value.
  const Step steps[] = {
      {1, 1, kNaN, 0, false},
      {2, 2, kNaN, 0, true},
      {3, 2, kNaN, 0, false},
      {4, 2, 4, 1, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("value " + std::to_string(step.value));
    h.queue = {timeSegment({step.value})};
    h.run(s);
    EXPECT_EQ(h.value(path, 0, 0, 1), step.row0);
    if (std::isnan(step.row1)) {
      EXPECT_TRUE(std::isnan(h.value(path, 1, 0, 1)));
    } else {
      EXPECT_EQ(h.value(path, 1, 0, 1), step.row1);
    }
    EXPECT_EQ(h.header(path).activerow, step.activeRow);
    EXPECT_EQ((h.header(path).flags & ChunkHeader::kFlagGridRowComplete) != 0, step.rowCompleteBit);
  }
  // Four segments fill both rows, each twice, which is exactly one grid.
  EXPECT_EQ(h.grid.gridsFinished(), 1u);
}

TEST(DataAcquisitionGrid, PreviewIsShownButNotCounted) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("x.avg", true)};
  GridOutputSettings s = gridSettings(2, 4, 2);
  const std::string path = std::string(kNode) + ".x.avg";
  h.queue = {timeSegment({1, 1, 1, 1}), timeSegment({2, 2, 2, 2})};
  // Both rows of the first repetition are filled, so the row wraps back to 0.
  h.run(s);
  EXPECT_EQ(h.grid.currentRow(), 0u);
  // Second pass, row 0: a preview with 2 of 4 columns filled.
  h.queue = {timeSegment({5, 5, kNaN, kNaN}, 1000, true, 2)};
  h.run(s);
  // The preview is averaged into the display, (1 + 5) / 2 = 3, while columns without preview data
  // keep the first pass's 1.
  EXPECT_EQ(h.value(path, 0, 0, 4), 3);  // mean of 1 and the preview's 5
  EXPECT_EQ(h.value(path, 0, 3, 4), 1);
  EXPECT_EQ(h.grid.currentRow(), 0u);
  EXPECT_DOUBLE_EQ(h.grid.rowFillFraction(), 0.5);
  EXPECT_EQ(h.grid.gridsFinished(), 0u);
  // The cell count stays 1 because a preview is not stored as a repetition.
  EXPECT_EQ(h.grid.gridBuffers().at(path).cells[0].count, 1u);
  // Regression: the preview used to wipe the first repetition, so the complete row
  // counted as the first again and showed only its own value.
  h.queue = {timeSegment({7, 7, 7, 7})};
  h.run(s);
  // The complete row is the second repetition: (1 + 7) / 2 = 4 in every column.
  EXPECT_EQ(h.value(path, 0, 0, 4), 4);
  EXPECT_EQ(h.value(path, 0, 3, 4), 4);
  EXPECT_TRUE(h.grid.rowComplete());
  EXPECT_EQ(h.grid.currentRow(), 1u);
}

TEST(DataAcquisitionGrid, FinishedMeasurementLeavesLaterSegmentsQueued) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("x")};
  h.queue = {timeSegment({1}), timeSegment({2}), timeSegment({3}), timeSegment({4})};
  // Three rows of one repetition finish after the third segment; run returns true and leaves the
  // fourth queued.
  EXPECT_TRUE(h.run(gridSettings(3, 1, 1)));
  EXPECT_EQ(h.queue.size(), 1u);
  const std::string path = std::string(kNode) + ".x";
  EXPECT_EQ(h.header(path).flags & ChunkHeader::kFlagFinished, ChunkHeader::kFlagFinished);
  EXPECT_EQ(h.grid.gridsFinished(), 1u);
  // After the finished grid the row counter is back at 0.
  EXPECT_EQ(h.grid.currentRow(), 0u);

  // Endless: the grid finishes and the next segment starts another chunk.
  GridOutputSettings endless = gridSettings(3, 1, 1);
  endless.endless = true;
  // In endless mode the fourth segment opens a second chunk with trigger number 1, and run reports
  // not finished.
  EXPECT_FALSE(h.run(endless));
  EXPECT_EQ(h.node(path).chunkCount(), 2u);
  EXPECT_EQ(h.header(path).triggernumber, 1u);
}

TEST(DataAcquisitionGrid, HistoryLengthBoundsTheChunks) {
  struct Case {
    uint64_t historyLength;
    std::size_t chunks;
  };
  const Case cases[] = {{3, 3}, {2, 2}, {1, 5}, {0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("historylength " + std::to_string(c.historyLength));
    GridHarness h;
    h.subscribed[kNode] = {timeSignal("x")};
    GridOutputSettings s = gridSettings(1, 2, 1);
    // count 100 lets all five one-row grids become separate chunks, so only historyLength limits
    // how many are kept.
    s.count = 100;
    s.historyLength = c.historyLength;
    for (int i = 0; i < 5; ++i) h.queue.push_back(timeSegment({double(i), double(i)}));
    h.run(s);
    EXPECT_EQ(h.node(std::string(kNode) + ".x").chunkCount(), c.chunks);
    // Whatever is trimmed, the newest chunk holds the last segment's value 4.
    EXPECT_EQ(h.value(std::string(kNode) + ".x", 0, 0, 2), 4);
  }
}

TEST(DataAcquisitionGrid, AwgControlPicksTheRowFromTheTriggerBits) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("x")};
  GridOutputSettings s = gridSettings(4, 1, 1);
  s.awgControl = true;
  auto segment = timeSegment({9});
  segment->trigger = (6u << 18) | 0x3;
  h.queue = {segment};
  h.run(s);
  // The trigger bits select row 2 for this first segment, instead of row 0, and the next row
  // becomes 3.
  EXPECT_EQ(h.value(std::string(kNode) + ".x", 2, 0, 1), 9);
  EXPECT_EQ(h.grid.currentRow(), 3u);
}

TEST(DataAcquisitionGrid, UnsubscribedNodeDropsItsSegment) {
  GridHarness h;
  auto other = timeSegment({1});
  // The same record is stored under a second, unsubscribed node path.
  other->nodes["/dev1/demods/1/sample"] = other->nodes[kNode];
  h.subscribed[kNode] = {timeSignal("x")};
  h.queue = {other, timeSegment({2})};
  EXPECT_FALSE(h.run(gridSettings(2, 1, 1)));
  // The segment stopped at the unknown node; the next one waits for the next pass.
  EXPECT_EQ(h.queue.size(), 1u);
  // The row did not advance, so the subscribed node's data in that segment was not written either.
  EXPECT_EQ(h.grid.currentRow(), 0u);
  h.run(gridSettings(2, 1, 1));
  EXPECT_EQ(h.value(std::string(kNode) + ".x", 0, 0, 1), 2);
}

TEST(DataAcquisitionGrid, MissingValueRowAndSpectrumReadAsNaN) {
  GridHarness h;
  GridSignal missingRow = timeSignal("lowpass");
  // valueRow 3 points past the segment's single value row.
  missingRow.valueRow = 3;  // the segment has one value row only
  h.subscribed[kNode] = {missingRow, spectrumSignal("xiy.fft.abs", SEL_ABS)};
  h.queue = {timeSegment({1, 2})};
  test::LogCapture log;
  h.run(gridSettings(1, 2, 1));
  for (int col = 0; col < 2; ++col) EXPECT_TRUE(std::isnan(h.value(std::string(kNode) + ".lowpass", 0, col, 2)));
  EXPECT_TRUE(log.contains("No fft result found for frequency domain signal"));
  const ChunkHeader& hd = h.header(std::string(kNode) + ".xiy.fft.abs");
  // Without an FFT result the spectrum header keeps a zero column delta and a NaN nenbw.
  EXPECT_EQ(hd.gridcoldelta, 0.0);
  EXPECT_TRUE(std::isnan(hd.nenbw));
}

TEST(DataAcquisitionGrid, CellOutsideTheBufferIsSkipped) {
  // Buffer and chunk are 2 rows by 3 columns, so 6 cells.
  GridBuffer buffer(2, 3);
  std::vector<CoreDouble> chunk(6);
  NodeTrigMetaData record(1, 3);
  test::LogCapture log;
  EXPECT_FALSE(accumulateGridValue(2, 3, 0, 0, chunk, buffer, 1.0, record, timeSignal("x"), 1, 2, true));
  EXPECT_FALSE(accumulateGridValue(0, 3, 1, 5, chunk, buffer, 1.0, record, timeSignal("x"), 1, 0, true));
  // Each rejected call logs once, and neither writes to the chunk.
  EXPECT_EQ(log.count("Access out of bounds in data acquisition. This should never happen."), 2u);
  EXPECT_TRUE(accumulateGridValue(1, 3, 0, 2, chunk, buffer, 1.0, record, timeSignal("x"), 1, 1, false));
  // The accepted call lands in chunk[5], the last cell, row 1 × 3 + column 2.
  EXPECT_EQ(chunk[5].value, 1.0);
}

TEST(DataAcquisitionGrid, ResetsClearTheirShare) {
  GridHarness h;
  h.subscribed[kNode] = {timeSignal("x")};
  GridOutputSettings s = gridSettings(3, 1, 1);
  h.queue = {timeSegment({1})};
  h.run(s);
  // resetGrid clears the row position and the buffers but keeps the output tree with its one node.
  h.grid.resetGrid();
  EXPECT_EQ(h.grid.currentRow(), 0u);
  EXPECT_TRUE(h.grid.rowComplete());
  EXPECT_TRUE(h.grid.gridBuffers().empty());
  EXPECT_EQ(h.grid.outputTree().size(), 1u);
  // resetState goes further, emptying the output tree and zeroing the segment count.
  h.grid.resetState();
  EXPECT_TRUE(h.grid.outputTree().empty());
  EXPECT_EQ(h.grid.gridSegments(), 0u);
}

TEST(GridBuffer, RefusesAbsurdGeometryBeforeAllocating) {
  GridBufferMap buffers;
  // 2^40 × 2^30 cells does not fit in 64 bits; the call throws before anything is inserted, so the
  // map stays empty.
  EXPECT_THROW(getGridBuffer(buffers, "/p", uint64_t(1) << 40, uint64_t(1) << 30, false), QMException);
  EXPECT_TRUE(buffers.empty());
  GridBuffer& b = getGridBuffer(buffers, "/p", 2, 2, false);
  // 2 × 2 gives cells 0 to 3, so index 3 is the last cell.
  b.cells[3].add(1.0);
  // Another geometry later keeps the buffer as made; reset zeroes it.
  EXPECT_EQ(getGridBuffer(buffers, "/p", 5, 5, false).size, 4u);
  // The reset flag keeps the entry but zeroes its cells, so cell 3's count drops from 1 to 0.
  EXPECT_EQ(getGridBuffer(buffers, "/p", 5, 5, true).cells[3].count, 0u);
}

}  // namespace grid_output_test
}  // namespace
}  // namespace impl
}  // namespace quelmar
