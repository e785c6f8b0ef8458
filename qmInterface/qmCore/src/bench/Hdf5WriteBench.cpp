// Saving a demodulator node of a million and of ten million samples (one chunk, 72 and
// 720 MB of values once each field is its own data set) as an HDF5 file through the saver's driver, as a
// node the saver streams (extendible sets) and as a module result (fixed sets): the chunk
// numbering, the columns of each element kind, the extendible data sets, the attributes
// and the file. The yardstick in the same run is h5py writing the same nine arrays into
// the same layout (one extendible data set per field, chunks of 100000 values, the node
// and root attributes), timed inside the interpreter (so its start-up does not count):
// once from ready columns, and once taking them from records laid out as the node's,
// as the saver must; and from ready columns with gzip compression. The saver's files
// are not compressed; its figure stands beside all three. The saver takes a long chunk's
// records into columns on a second thread while it writes, so its figure needs two cores
// (h5py's uses one).
//
// Both write into the same temporary folder and start each save without a file, as the
// saver appends to a file that an earlier save left; "bytes/s" is the file size per second.
// QM_BENCH_QUICK=1 takes a hundred thousand samples only (see SaveBenchSupport.h).
#include "SampleNodes.h"
#include "SaveBenchSupport.h"
#include "WriteNodeToHDF5.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quelmar::qmDemodSample;

constexpr uint64_t kDelta = quelmar::bench::kDemodDelta;
const char* const kNodePath = "/dev8123/demods/0/sample";

const std::string& benchFolder() {
  static const quelmar::bench::BenchFolder folder("qm-h5bench-%%%%%%");
  return folder.path;
}

std::size_t samplesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

using quelmar::bench::fileBytes;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/// chunked 0: a node whose chunks are appended to extendible sets (a node the saver
/// streams); 1: a node with chunked output, each chunk fixed sets of its own (a module
/// result, as the recorder saves it). "CPU ms" is the process's, every thread of it.
void BM_WriteNodeToHDF5(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = quelmar::bench::demodTree(samplesOf(state), kNodePath);
  if (state.range(1) == 1) tree.begin()->second->setChunkedOutput(true);
  const std::string folder = benchFolder() + "/saver";
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    boost::filesystem::remove_all(folder);
    state.ResumeTiming();
    const double before = processCpuSeconds();
    quelmar::WriteNodeToHDF5(folder, "sweep", 0, "sweep", "VRZLI", 0, 0).write(tree);
    cpu += processCpuSeconds() - before;
  }
  const uint64_t bytes = fileBytes(folder);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["CPU ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
  boost::filesystem::remove_all(folder);
}
void saverArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"samples", "chunked"});
  for (const int64_t samples : quelmar::bench::quickRun() ? std::vector<int64_t>{100000}
                                                           : std::vector<int64_t>{1000000, 10000000}) {
    for (const int64_t chunked : {0, 1}) bench->Args({samples, chunked});
  }
}
// As many saves as h5py makes, so that the first, cold save weighs the same in both.
BENCHMARK(BM_WriteNodeToHDF5)->Apply(saverArguments)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// h5py writing the same arrays: the interpreter times `repeats` saves and prints the
/// seconds of each and the file size; each becomes one manually timed iteration. With
/// from_records the columns are taken inside the timing from an array of 64-byte records
/// laid out as the node's, since the saver's figure includes that transposition too.
/// With gzip, every data set is compressed at h5py's default level.
void BM_H5pyWrite(benchmark::State& state) {
  const bool fromRecords = state.range(1) == 1;
  const bool gzip = state.range(1) == 2;
  const int repeats = 3;
  const std::string file = benchFolder() + "/h5py.h5";
  std::ostringstream script;
  script << std::setprecision(17);
  script << "import time, os, numpy as np, h5py\n"
         << "n = " << samplesOf(state) << "\n"
         << "i = np.arange(n, dtype=np.float64)\n"
         << "columns = {'x': i * 1e-3, 'y': -i * 1e-3, 'frequency': 1e5 + i, 'phase': np.full(n, 0.25),\n"
         << "           'auxin0': np.full(n, 0.5), 'auxin1': np.full(n, -0.5),\n"
         << "           'timestamp': 1000000 + " << kDelta << " * np.arange(n, dtype=np.uint64),\n"
         << "           'dio': np.arange(n, dtype=np.uint64), 'trigger': np.zeros(n, dtype=np.uint64)}\n"
         << "root = {'module': 'sweep', 'devicetype': 'VRZLI', 'author': 'file created by Solvane, Quelmar',\n"
         << "        'file creation date': time.strftime('%d.%m.%Y %H:%M:%S'), 'Solvane Release': '19.05',\n"
         << "        'Solvane Version': '19.05.64471', 'Solvane HDF5 Version': '1.0'}\n"
         << "records = np.empty(n, dtype=[('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'), ('frequency', '<f8'),\n"
         << "                                 ('phase', '<f8'), ('dio', '<u4'), ('trigger', '<u4'),\n"
         << "                                 ('auxin0', '<f8'), ('auxin1', '<f8')])\n"
         << "for name, values in columns.items(): records[name] = values\n"
         << "for _ in range(" << repeats << "):\n"
         << "    if os.path.exists('" << file << "'): os.remove('" << file << "')\n"
         << "    t = time.perf_counter()\n"
         << "    if " << (fromRecords ? "True" : "False") << ":\n"
         << "        columns = {name: np.ascontiguousarray(records[name], dtype=columns[name].dtype) for name in columns}\n"
         << "    with h5py.File('" << file << "', 'w') as f:\n"
         << "        group = f.create_group('/000" << kNodePath << "')\n"
         << "        for name, values in columns.items():\n"
         << "            group.create_dataset(name, data=values, maxshape=(None,), chunks=(min(n, 100000),)"
         << (gzip ? ", compression='gzip'" : "") << ")\n"
         << "        group.attrs['nodetype'] = 'qmDemodSample'\n"
         << "        group.attrs['timebase'] = " << quelmar::qmData<qmDemodSample>(true).timeBase() << "\n"
         << "        for key, value in root.items(): f.attrs[key] = value\n"
         << "    print(time.perf_counter() - t, os.path.getsize('" << file << "'))\n";
  quelmar::bench::runTimedPythonWriter(state, benchFolder(), script.str(), repeats,
                                       "h5py could not be run (/usr/bin/python3 with h5py)");
}
void h5pyArguments(benchmark::internal::Benchmark* bench) {
  // source: 0 ready columns, 1 columns taken from records, 2 ready columns with gzip.
  bench->ArgNames({"samples", "source"});
  for (const int64_t samples : quelmar::bench::quickRun() ? std::vector<int64_t>{100000}
                                                           : std::vector<int64_t>{1000000, 10000000}) {
    for (const int64_t source : {0, 1, 2}) bench->Args({samples, source});
  }
}
BENCHMARK(BM_H5pyWrite)->Apply(h5pyArguments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
