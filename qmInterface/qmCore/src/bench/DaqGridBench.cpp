// The data acquisition module's grid: 10^7 demodulator samples put onto grid rows and
// averaged over repetitions, and the spectrum of one row, each beside numpy doing the
// same in the same run (timed inside the interpreter, so its start-up does not count).
//
// A demodulator node holds a buffer of samples in chunks, as the module keeps its
// input. Each segment cuts one grid row of `cols` columns out of it, half a sample off
// the samples' own times, so every column is interpolated linearly (grid mode 2) from
// its two neighbours; x and y are gridded. The segments follow each other through the
// buffer, and `repetitions` of them fill one grid row, averaged cell by cell. Together
// they read 10^7 samples:
//  - BM_DaqResample: the rows alone (DataResampler, as the module's segment step uses it).
//  - BM_DaqGridAverage: rows and averaging (the resampler, then the grid output with
//    "avg" signals for x and y), one segment at a time as the module's queues pass them.
//  - BM_NumpyInterpMean: numpy.interp of x and y onto each segment's grid, summed over
//    the repetitions, then divided by them.
//  - The same on the samples' own times (the exact grid, grid mode 4, the module's
//    default), where a row is a copy of cols samples: BM_DaqResampleOnGrid and
//    BM_DaqGridAverageOnGrid against BM_NumpySliceMean, slices of x and y summed.
//  - BM_DaqFFTRow: the FFT worker's transform of one row as x + iy (Hann window, the
//    largest power of two within the columns), against BM_NumpyFFTRow:
//    numpy.fft.fft((x + 1j y) * w) of the same row with the window made beforehand.
// With QM_BENCH_QUICK=1 set (the short CI run) the case is 2 x 10^5 samples.
// Rates are items_per_second, an item being one input sample; "x_numpy" is the time
// against the numpy reference registered before.
#include "DataAcquisitionGrid.h"
#include "DataAcquisitionSignal.h"
#include "DataResampler.h"
#include "FFTCalc.h"
#include "FFTWindow.h"
#include "SampleRecords.h"
#include "qmData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quelmar::qmDemodSample;
using quelmar::impl::DataAcquisitionGrid;
using quelmar::impl::GridOutputSettings;
using quelmar::impl::GridSignal;
using quelmar::impl::NodeTrigMetaData;
using quelmar::impl::TriggerMetaData;
using SteadyClock = std::chrono::steady_clock;

const std::string kNodePath = "/dev8123/demods/0/sample";

/// The case: cols columns per row, repetitions rows per grid, and the buffered samples
/// the segments walk through (buffered / cols distinct windows).
struct GridCase {
  std::size_t cols;
  std::size_t repetitions;
  std::size_t buffered;
  std::size_t chunkSamples;
  std::size_t samples() const { return cols * repetitions; }
};

GridCase gridCase() {
  const char* quick = std::getenv("QM_BENCH_QUICK");
  if (quick != nullptr && std::string(quick) == "1") return GridCase{10000, 20, 100000, 10000};
  return GridCase{100000, 100, 1000000, 10000};
}

constexpr uint64_t kFirstTimestamp = 1000000;
constexpr uint64_t kDelta = 1680;  // ticks between two samples
constexpr double kTimeBase = 1.0 / 60e6;

double sampleX(std::size_t k) { return 1e-3 * static_cast<double>(k % 1000); }
double sampleY(std::size_t k) { return -2e-3 * static_cast<double>(k % 777); }

/// The module's input buffer: one demodulator node of c.buffered samples in chunks.
std::shared_ptr<quelmar::qmData<qmDemodSample>> inputNode(const GridCase& c) {
  auto node = std::make_shared<quelmar::qmData<qmDemodSample>>(true);
  const std::size_t chunks = (c.buffered + c.chunkSamples - 1) / c.chunkSamples;
  node->setChunkCount(chunks);
  std::size_t k = 0;
  for (auto& chunk : node->chunks()) {
    const std::size_t n = std::min(c.chunkSamples, c.buffered - k);
    chunk->samples.resize(n);
    for (std::size_t i = 0; i < n; ++i, ++k) {
      qmDemodSample& s = chunk->samples[i];
      s.timestamp = kFirstTimestamp + k * kDelta;
      s.x = sampleX(k);
      s.y = sampleY(k);
      s.frequency = 1e5;
    }
    chunk->mindelta = kDelta;
    chunk->lasttimestamp = chunk->samples.back().timestamp;
  }
  return node;
}

/// Start of segment r's grid: a window of cols samples further on each time (wrapping
/// within the buffer), on a sample or half a sample after one.
uint64_t segmentStart(const GridCase& c, std::size_t r, bool onGrid) {
  const std::size_t windows = c.buffered / c.cols - 1;  // the last window keeps its right neighbour
  return kFirstTimestamp + static_cast<uint64_t>((r % windows) * c.cols) * kDelta + (onGrid ? 0 : kDelta / 2);
}

const std::vector<uint64_t> kSignalIndices = {0, 1};  // x, y

/// Segment r's row: linear interpolation (grid mode 2) half a sample off the samples,
/// or, on the samples, the exact grid (mode 4, the module's default), which copies them.
std::shared_ptr<TriggerMetaData> resampledSegment(const GridCase& c, std::size_t r, quelmar::qmNode& node,
                                                  bool onGrid) {
  auto segment = std::make_shared<TriggerMetaData>();
  segment->timestamp = segmentStart(c, r, onGrid);
  segment->gridStep = kDelta;
  auto& record = segment->nodes[kNodePath];
  record = std::make_shared<NodeTrigMetaData>(kSignalIndices.size(), c.cols);
  double frequency = 0.0;
  quelmar::impl::DataResampler resampler(record.get(), &kSignalIndices, segment->timestamp, kDelta, c.cols,
                                         onGrid ? 4 : 2, &frequency, false);
  resampler.resample(node);
  return segment;
}

GridSignal averaged(const char* text, uint64_t row) {
  GridSignal s;
  s.text = text;
  s.signalName = text;
  s.avg = true;
  s.valueRow = row;
  return s;
}

/// The references' seconds, kept for the counters of the benchmarks registered after
/// them (0 while a reference has not run).
double gNumpyGridSeconds = 0;
double gNumpyOnGridSeconds = 0;
double gNumpyFFTSeconds = 0;

void report(benchmark::State& state, SteadyClock::time_point start, std::size_t samples, double reference) {
  const double perIteration = std::chrono::duration<double>(SteadyClock::now() - start).count() /
                              static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
  if (reference > 0) state.counters["x_numpy"] = perIteration / reference;
}

/// Runs script with /usr/bin/python3; it prints the seconds of each timed repetition on
/// a line of its own. Empty when Python or numpy cannot run.
std::vector<double> timedPython(const std::string& script) {
  char path[] = "/tmp/qm-daqbench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(fd);
  std::vector<double> seconds;
  if (written) {
    if (FILE* pipe = ::popen(("/usr/bin/python3 " + std::string(path) + " 2>/dev/null").c_str(), "r")) {
      double s = 0;
      while (std::fscanf(pipe, "%lf", &s) == 1) seconds.push_back(s);
      ::pclose(pipe);
    }
  }
  std::remove(path);
  return seconds;
}

/// Each of the script's repetitions becomes one manually timed iteration; returns their mean.
double runNumpy(benchmark::State& state, const std::string& script, std::size_t samples) {
  const std::vector<double> seconds = timedPython(script);
  if (seconds.empty()) {
    state.SkipWithError("numpy could not be run (/usr/bin/python3 with numpy)");
    return 0;
  }
  std::size_t next = 0;
  double total = 0;
  for (auto _ : state) {
    state.SetIterationTime(seconds[next]);
    total += seconds[next];
    next = (next + 1) % seconds.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples));
  return total / static_cast<double>(state.iterations());
}

constexpr int kNumpyRepeats = 3;

/// The buffer and the sample values as inputNode makes them.
std::string numpyInput(const GridCase& c) {
  std::ostringstream s;
  s << "import time, numpy as np\n"
    << "k = np.arange(" << c.buffered << ")\n"
    << "t = (" << kFirstTimestamp << " + k * " << kDelta << ").astype(np.float64)\n"
    << "x = 1e-3 * (k % 1000).astype(np.float64)\n"
    << "y = -2e-3 * (k % 777).astype(np.float64)\n";
  return s.str();
}

void BM_NumpyInterpMean(benchmark::State& state) {
  const GridCase c = gridCase();
  std::ostringstream script;
  script << numpyInput(c) << "cols, reps, windows = " << c.cols << ", " << c.repetitions << ", "
         << (c.buffered / c.cols - 1) << "\n"
         << "columns = np.arange(cols) * " << kDelta << "\n"
         << "for _ in range(" << kNumpyRepeats << "):\n"
         << "    start = time.perf_counter()\n"
         << "    sx = np.zeros(cols)\n"
         << "    sy = np.zeros(cols)\n"
         << "    for r in range(reps):\n"
         << "        g = (" << kFirstTimestamp << " + (r % windows) * cols * " << kDelta << " + " << kDelta / 2
         << " + columns).astype(np.float64)\n"
         << "        sx += np.interp(g, t, x)\n"
         << "        sy += np.interp(g, t, y)\n"
         << "    mx = sx / reps\n"
         << "    my = sy / reps\n"
         << "    print(time.perf_counter() - start, flush=True)\n";
  gNumpyGridSeconds = runNumpy(state, script.str(), c.samples());
}

/// The exact grid's reference: the rows are slices of the samples, summed.
void BM_NumpySliceMean(benchmark::State& state) {
  const GridCase c = gridCase();
  std::ostringstream script;
  script << numpyInput(c) << "cols, reps, windows = " << c.cols << ", " << c.repetitions << ", "
         << (c.buffered / c.cols - 1) << "\n"
         << "for _ in range(" << kNumpyRepeats << "):\n"
         << "    start = time.perf_counter()\n"
         << "    sx = np.zeros(cols)\n"
         << "    sy = np.zeros(cols)\n"
         << "    for r in range(reps):\n"
         << "        first = (r % windows) * cols\n"
         << "        sx += x[first:first + cols]\n"
         << "        sy += y[first:first + cols]\n"
         << "    mx = sx / reps\n"
         << "    my = sy / reps\n"
         << "    print(time.perf_counter() - start, flush=True)\n";
  gNumpyOnGridSeconds = runNumpy(state, script.str(), c.samples());
}

void resampleRows(benchmark::State& state, bool onGrid, double reference) {
  const GridCase c = gridCase();
  const auto node = inputNode(c);
  uint64_t filled = 0;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    filled = 0;
    for (std::size_t r = 0; r < c.repetitions; ++r) {
      filled += resampledSegment(c, r, *node, onGrid)->nodes[kNodePath]->sampleCount;
    }
  }
  report(state, start, c.samples(), reference);
  // Not a timing check: a row with unfilled columns would make the case a different one.
  if (filled != c.samples()) state.SkipWithError("the resampler left columns unfilled");
}

void gridAverage(benchmark::State& state, bool onGrid, double reference) {
  const GridCase c = gridCase();
  const auto node = inputNode(c);
  GridOutputSettings settings;
  settings.rows = 1;
  settings.cols = c.cols;
  settings.repetitions = c.repetitions;
  settings.mode = onGrid ? 4 : 2;
  settings.timeBase = kTimeBase;
  settings.count = 1000000;  // never finishes the measurement
  const std::vector<GridSignal> signals = {averaged("x.avg", 0), averaged("y.avg", 1)};
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    DataAcquisitionGrid grid;
    quelmar::ChunkNameGenerator names;
    for (std::size_t r = 0; r < c.repetitions; ++r) {
      std::shared_ptr<TriggerMetaData> segment = resampledSegment(c, r, *node, onGrid);
      grid.assembleGridOutput(
          settings, [&segment]() -> TriggerMetaData::Ptr_t { return std::move(segment); },
          [&signals](const std::string&, std::vector<GridSignal>& out) {
            out = signals;
            return true;
          },
          names);
    }
    benchmark::DoNotOptimize(grid.outputTree().size());
  }
  report(state, start, c.samples(), reference);
}

void BM_DaqResample(benchmark::State& state) { resampleRows(state, false, gNumpyGridSeconds); }
void BM_DaqGridAverage(benchmark::State& state) { gridAverage(state, false, gNumpyGridSeconds); }
void BM_DaqResampleOnGrid(benchmark::State& state) { resampleRows(state, true, gNumpyOnGridSeconds); }
void BM_DaqGridAverageOnGrid(benchmark::State& state) { gridAverage(state, true, gNumpyOnGridSeconds); }

/// The row the spectrum is taken of: one resampled segment.
std::size_t fftLength(std::size_t cols) {
  std::size_t length = 1;
  while (length <= cols / 2) length *= 2;
  return length;
}

void BM_NumpyFFTRow(benchmark::State& state) {
  const GridCase c = gridCase();
  const std::size_t length = fftLength(c.cols);
  std::ostringstream script;
  script << numpyInput(c) << "L = " << length << "\n"
         << "g = (" << segmentStart(c, 0, false) << " + np.arange(" << c.cols << ") * " << kDelta
         << ").astype(np.float64)\n"
         << "rx = np.interp(g, t, x)[:L]\n"
         << "ry = np.interp(g, t, y)[:L]\n"
         << "w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(L) / (L - 1))\n"
         << "for _ in range(50):\n"
         << "    start = time.perf_counter()\n"
         << "    X = np.fft.fft((rx + 1j * ry) * w)\n"
         << "    print(time.perf_counter() - start, flush=True)\n";
  gNumpyFFTSeconds = runNumpy(state, script.str(), length);
}

void BM_DaqFFTRow(benchmark::State& state) {
  const GridCase c = gridCase();
  const auto node = inputNode(c);
  const std::shared_ptr<TriggerMetaData> segment = resampledSegment(c, 0, *node, false);
  NodeTrigMetaData& record = *segment->nodes[kNodePath];
  quelmar::impl::FFTResult& result = record.fftResults["xiy"];
  result.timeBase = kTimeBase;
  result.sampleTicks = kDelta;
  result.sourceRow = 0;
  result.imagSourceRow = 1;
  result.signalKind = quelmar::impl::SIGKIND_COMPLEX;
  result.window = quelmar::FFT_WINDOW_HANN;
  quelmar::impl::RawFFTMap transforms;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    quelmar::impl::computeSegmentSpectra(*segment, transforms);
    benchmark::DoNotOptimize(result.spectrum.data());
  }
  report(state, start, fftLength(c.cols), gNumpyFFTSeconds);
}

}  // namespace

// Each reference is registered before what is measured against it.
BENCHMARK(BM_NumpyInterpMean)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kNumpyRepeats);
BENCHMARK(BM_DaqResample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DaqGridAverage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumpySliceMean)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kNumpyRepeats);
BENCHMARK(BM_DaqResampleOnGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DaqGridAverageOnGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumpyFFTRow)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_DaqFFTRow)->Unit(benchmark::kMicrosecond)->UseRealTime();
