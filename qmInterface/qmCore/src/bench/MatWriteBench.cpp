// Saving a demodulator node of a million and of ten million samples (one chunk, 60 and
// 600 MB of samples) as a MAT file, through the whole writer: the element tree, the byte
// counts, the header and one sequential write. The yardstick in the same run is
// scipy.io.savemat writing the same eight arrays (timestamp, x, y, frequency, phase,
// bits, auxin0, auxin1) as one struct variable, timed inside the interpreter (so its
// start-up does not count): from ready columns, uncompressed and compressed, and taking
// the columns from records laid out as the node's, as the writer must. The library's
// files are never compressed; its figure stands beside all three.
//
// Reading the saved file back with the library's reader stands beside scipy.io.loadmat
// of the same file.
//
// Everything is written into one temporary folder; "bytes/s" is the file size per second.
// QM_BENCH_QUICK=1 takes a hundred thousand samples only (see SaveBenchSupport.h).
#include "MATFileWriter.h"
#include "MATInterface.h"
#include "MATReader.h"
#include "SampleNodes.h"
#include "SaveBenchSupport.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quelmar::qmDemodSample;

constexpr uint64_t kDelta = quelmar::bench::kDemodDelta;

const std::string& benchFolder() {
  static const quelmar::bench::BenchFolder folder("qm-matbench-%%%%%%");
  return folder.path;
}

quelmar::CoreNodeTree demodTree(std::size_t samples) {
  return quelmar::bench::demodTree(samples, "/dev8123/demods/0/sample");
}

std::size_t samplesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

using quelmar::bench::fileBytes;

void countBytes(benchmark::State& state, uint64_t bytes) {
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_MATFileWriter(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree(samplesOf(state));
  const std::string folder = benchFolder() + "/writer";
  // One file, replaced by each save, as scipy replaces its file.
  for (auto _ : state) {
    quelmar::MATFileWriter writer(folder, "sweep", 0);
    writer.save(tree);
  }
  countBytes(state, fileBytes(folder));
  boost::filesystem::remove_all(folder);
}
// As many saves as scipy makes, so that the first, cold save weighs the same in both.
BENCHMARK(BM_MATFileWriter)->Apply(quelmar::bench::sampleCounts)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// The element tree alone, without the write. Fields of a megabyte or more are only laid
/// out here (their values are read from the records while the file is written), so this
/// no longer includes copying the records into columns: BM_MATWriteOnly does.
void BM_MATConvert(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree(samplesOf(state));
  for (auto _ : state) {
    quelmar::MATInterface converted(tree);
    benchmark::DoNotOptimize(converted.element().get());
  }
}
BENCHMARK(BM_MATConvert)->Apply(quelmar::bench::sampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Writing a converted tree: the streamed fields copy their values out of the records.
void BM_MATWriteOnly(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = demodTree(samplesOf(state));
  quelmar::MATInterface converted(tree);
  const std::string folder = benchFolder() + "/writeonly";
  for (auto _ : state) {
    quelmar::MATFileWriter writer(folder, "sweep", 0);
    writer.write(*converted.element());
  }
  boost::filesystem::remove_all(folder);
}
BENCHMARK(BM_MATWriteOnly)->Apply(quelmar::bench::sampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The arrays scipy saves, built as the node's samples are.
std::string scipyArrays(std::size_t samples) {
  std::ostringstream script;
  script << "import time, os, numpy as np, scipy.io\n"
         << "n = " << samples << "\n"
         << "i = np.arange(n, dtype=np.float64)\n"
         << "s = {'timestamp': (1000000 + " << kDelta << " * np.arange(n, dtype=np.uint64)).reshape(1, n),\n"
         << "     'x': (i * 1e-3).reshape(1, n), 'y': (-i * 1e-3).reshape(1, n),\n"
         << "     'frequency': (1e5 + i).reshape(1, n), 'phase': np.full((1, n), 0.25),\n"
         << "     'bits': np.arange(n, dtype=np.uint32).reshape(1, n),\n"
         << "     'auxin0': np.full((1, n), 0.5), 'auxin1': np.full((1, n), -0.5)}\n";
  return script.str();
}

/// scipy.io.savemat of the same arrays: the interpreter times its saves and prints the
/// seconds of each and the file size; each becomes one manually timed iteration.
/// source: 0 ready columns; 1 ready columns, compressed; 2 the columns taken inside the
/// timing from an array of 64-byte records laid out as the node's, since the writer's
/// figure includes that transposition too.
/// Compressed saves of ten million samples take long: one is timed, and stands for each
/// of the iterations.
void BM_ScipySavemat(benchmark::State& state) {
  const bool compressed = state.range(1) == 1;
  const bool fromRecords = state.range(1) == 2;
  const int repeats = compressed && samplesOf(state) >= 10000000 ? 1 : 3;
  const std::string file = benchFolder() + "/scipy.mat";
  std::ostringstream script;
  script << scipyArrays(samplesOf(state))
         << "records = np.empty(n, dtype=[('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'), ('frequency', '<f8'),\n"
         << "                                 ('phase', '<f8'), ('bits', '<u4'), ('trigger', '<u4'),\n"
         << "                                 ('auxin0', '<f8'), ('auxin1', '<f8')])\n"
         << "for name, values in s.items(): records[name] = values.ravel()\n"
         << "for _ in range(" << repeats << "):\n"
         << "    t = time.perf_counter()\n"
         << "    if " << (fromRecords ? "True" : "False") << ":\n"
         << "        s = {name: np.ascontiguousarray(records[name]).reshape(1, n) for name in s}\n"
         << "    scipy.io.savemat('" << file << "', {'dev8123': {'demods': {'sample': s}}}, do_compression="
         << (compressed ? "True" : "False") << ")\n"
         << "    print(time.perf_counter() - t, os.path.getsize('" << file << "'))\n";
  quelmar::bench::runTimedPythonWriter(state, benchFolder(), script.str(), repeats,
                                       "scipy.io.savemat could not be run (/usr/bin/python3 with scipy)");
  boost::filesystem::remove(file);
}
void scipySaveArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"samples", "source"});
  for (const int64_t samples : quelmar::bench::quickRun() ? std::vector<int64_t>{100000}
                                                           : std::vector<int64_t>{1000000, 10000000}) {
    bench->Args({samples, 0})->Args({samples, 1})->Args({samples, 2});
  }
}
BENCHMARK(BM_ScipySavemat)->Apply(scipySaveArguments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

/// A file of the node saved by the library, for both readers; its path.
std::string savedFile(std::size_t samples) {
  const std::string folder = benchFolder() + "/read" + std::to_string(samples);
  if (!boost::filesystem::exists(folder)) quelmar::MATFileWriter(folder, "sweep", 0).save(demodTree(samples));
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".mat") return entry.path().string();
  }
  return std::string();
}

/// Every variable of the file through the library's reader, as a caller reads a file.
void BM_MATReadElement(benchmark::State& state) {
  const std::string path = savedFile(samplesOf(state));
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    file.ignore(128);
    while (file.peek() != std::char_traits<char>::eof()) benchmark::DoNotOptimize(quelmar::readElement(file).get());
  }
  countBytes(state, boost::filesystem::file_size(path));
}
BENCHMARK(BM_MATReadElement)->Apply(quelmar::bench::sampleCounts)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// scipy.io.loadmat of the same file.
void BM_ScipyLoadmat(benchmark::State& state) {
  const int repeats = 3;
  const std::string path = savedFile(samplesOf(state));
  std::ostringstream script;
  script << "import time, os, scipy.io\n"
         << "for _ in range(" << repeats << "):\n"
         << "    t = time.perf_counter()\n"
         << "    scipy.io.loadmat('" << path << "')\n"
         << "    print(time.perf_counter() - t, os.path.getsize('" << path << "'))\n";
  quelmar::bench::runTimedPythonWriter(state, benchFolder(), script.str(), repeats,
                                       "scipy.io.loadmat could not be run (/usr/bin/python3 with scipy)");
}
BENCHMARK(BM_ScipyLoadmat)->Apply(quelmar::bench::sampleCounts)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
