// Saving a demodulator node of a million samples as CSV through the save's own context
// (the numbered data file with its header line, one row per sample, structure.xml), as
// a module's save in the CSV format does with the default separator and locale. The
// yardstick in the same run is numpy.savetxt writing the same ten columns (chunk,
// timestamp, x, y, freq, phase, dio, trigger, auxin0, auxin1) with the same header line,
// separator and number formats (%.6g, the frequency %.14g, integers %d), timed inside
// the interpreter (so its start-up does not count). Its file is byte for byte the save's
// data file; the save writes structure.xml besides.
//
// Both write into the same temporary folder; "bytes/s" is the file size per second.
// QM_BENCH_QUICK=1 takes a hundred thousand samples only.
#include "CsvSaveContext.h"
#include "SaveBenchSupport.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

const std::string& benchFolder() {
  static const quelmar::bench::BenchFolder folder("qm-csvbench-%%%%%%");
  return folder.path;
}

void csvSampleCounts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("samples")->Arg(quelmar::bench::quickRun() ? 100000 : 1000000);
}

std::size_t samplesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void BM_CsvSave(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = quelmar::bench::demodTree(samplesOf(state), "/dev8123/demods/0/sample");
  const std::string folder = benchFolder() + "/csv";
  // Overwriting, so each save replaces the file as savetxt replaces its own.
  for (auto _ : state) {
    quelmar::CSVSaveContext context(folder, "sweep", 0, ";", true);
    context.writeNodes(tree, "C");
    context.writeStructure();
  }
  const uint64_t bytes = quelmar::bench::fileBytes(folder);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
  boost::filesystem::remove_all(folder);
}
// As many saves as numpy makes, so that the first, cold save weighs the same in both.
BENCHMARK(BM_CsvSave)->Apply(csvSampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// numpy.savetxt of the same rows from a record array of the same columns.
void BM_NumpySavetxt(benchmark::State& state) {
  const int repeats = 3;
  const std::string file = benchFolder() + "/numpy.csv";
  std::ostringstream script;
  script << "import time, os, numpy as np\n"
         << "n = " << samplesOf(state) << "\n"
         << "i = np.arange(n, dtype=np.float64)\n"
         << "rows = np.zeros(n, dtype=[('chunk', '<u8'), ('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'),\n"
         << "                          ('freq', '<f8'), ('phase', '<f8'), ('dio', '<u4'), ('trigger', '<u4'),\n"
         << "                          ('auxin0', '<f8'), ('auxin1', '<f8')])\n"
         << "rows['timestamp'] = 1000000 + " << quelmar::bench::kDemodDelta << " * np.arange(n, dtype=np.uint64)\n"
         << "rows['x'] = i * 1e-3\n"
         << "rows['y'] = -i * 1e-3\n"
         << "rows['freq'] = 1e5 + i\n"
         << "rows['phase'] = 0.25\n"
         << "rows['dio'] = np.arange(n, dtype=np.uint32)\n"
         << "rows['auxin0'] = 0.5\n"
         << "rows['auxin1'] = -0.5\n"
         << "fmt = ['%d', '%d', '%.6g', '%.6g', '%.14g', '%.6g', '%d', '%d', '%.6g', '%.6g']\n"
         << "for _ in range(" << repeats << "):\n"
         << "    t = time.perf_counter()\n"
         << "    np.savetxt('" << file << "', rows, fmt=fmt, delimiter=';', header=';'.join(rows.dtype.names),\n"
         << "               comments='')\n"
         << "    print(time.perf_counter() - t, os.path.getsize('" << file << "'))\n";
  quelmar::bench::runTimedPythonWriter(state, benchFolder(), script.str(), repeats,
                                       "numpy.savetxt could not be run (/usr/bin/python3 with numpy)");
  boost::filesystem::remove(file);
}
BENCHMARK(BM_NumpySavetxt)->Apply(csvSampleCounts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
