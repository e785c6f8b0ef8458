// Saving a demodulator node of a million samples (one chunk, 60 MB of samples) as a MAT
// file, through the whole writer: the element tree, the byte counts, the header and one
// sequential write. The yardstick in the same run is scipy.io.savemat writing the same
// eight arrays (timestamp, x, y, frequency, phase, bits, auxin0, auxin1) as one struct
// variable, timed inside the interpreter (so its start-up does not count).
//
// Both write into the same temporary folder; "bytes/s" is the file size per second.
#include "MATFileWriter.h"
#include "MATInterface.h"
#include "SampleNodes.h"
#include "SaveBenchSupport.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

using quelmar::qmDemodSample;

constexpr std::size_t kSamples = 1000000;
constexpr uint64_t kDelta = quelmar::bench::kDemodDelta;

const std::string& benchFolder() {
  static const quelmar::bench::BenchFolder folder("qm-matbench-%%%%%%");
  return folder.path;
}

quelmar::CoreNodeTree demodTree() { return quelmar::bench::demodTree(kSamples, "/dev8123/demods/0/sample"); }

using quelmar::bench::fileBytes;

void BM_MATFileWriter(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree();
  const std::string folder = benchFolder() + "/writer";
  // One file, replaced by each save, as scipy replaces its file.
  for (auto _ : state) {
    quelmar::MATFileWriter writer(folder, "sweep", 0);
    writer.save(tree);
  }
  const uint64_t bytes = fileBytes(folder);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
  boost::filesystem::remove_all(folder);
}
BENCHMARK(BM_MATFileWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The element tree alone, without the write. Fields of a megabyte or more are only laid
/// out here (their values are read from the records while the file is written), so this
/// no longer includes copying the records into columns: BM_MATWriteOnly does.
void BM_MATConvert(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree();
  for (auto _ : state) {
    quelmar::MATInterface converted(tree);
    benchmark::DoNotOptimize(converted.element().get());
  }
}
BENCHMARK(BM_MATConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Writing a converted tree: the streamed fields copy their values out of the records.
void BM_MATWriteOnly(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree();
  quelmar::MATInterface converted(tree);
  const std::string folder = benchFolder() + "/writeonly";
  for (auto _ : state) {
    quelmar::MATFileWriter writer(folder, "sweep", 0);
    writer.write(*converted.element());
  }
}
BENCHMARK(BM_MATWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

/// scipy.io.savemat of the same arrays: the interpreter times `repeats` saves and prints
/// the seconds of each and the file size; each becomes one manually timed iteration.
void BM_ScipySavemat(benchmark::State& state) {
  const int repeats = 3;
  const std::string file = benchFolder() + "/scipy.mat";
  std::ostringstream script;
  script << "import time, os, numpy as np, scipy.io\n"
         << "n = " << kSamples << "\n"
         << "i = np.arange(n, dtype=np.float64)\n"
         << "s = {'timestamp': (1000000 + " << kDelta << " * np.arange(n, dtype=np.uint64)).reshape(1, n),\n"
         << "     'x': (i * 1e-3).reshape(1, n), 'y': (-i * 1e-3).reshape(1, n),\n"
         << "     'frequency': (1e5 + i).reshape(1, n), 'phase': np.full((1, n), 0.25),\n"
         << "     'bits': np.arange(n, dtype=np.uint32).reshape(1, n),\n"
         << "     'auxin0': np.full((1, n), 0.5), 'auxin1': np.full((1, n), -0.5)}\n"
         << "for _ in range(" << repeats << "):\n"
         << "    t = time.perf_counter()\n"
         << "    scipy.io.savemat('" << file << "', {'dev8123': {'demods': {'sample': s}}})\n"
         << "    print(time.perf_counter() - t, os.path.getsize('" << file << "'))\n";
  quelmar::bench::runTimedPythonWriter(state, benchFolder(), script.str(), repeats,
                                       "scipy.io.savemat could not be run (/usr/bin/python3 with scipy)");
}
BENCHMARK(BM_ScipySavemat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
