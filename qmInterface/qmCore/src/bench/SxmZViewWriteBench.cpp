// The two writers whose files are made for other programs: a demodulator node on a grid
// of 1000 columns saved as SXM scan images (sixteen channels of big-endian floats behind
// a text header), and an impedance node saved as ZView text rows. Each stands beside a
// plain write of the very bytes it produced (read into memory before the timing), the
// least any writer of those files must spend.
//
// Everything is written into one temporary folder, which is also the HOME of the ZView
// writer's template; "bytes/s" is the file size per second. QM_BENCH_QUICK=1 takes a
// hundred thousand samples only (see SaveBenchSupport.h).
#include "ChunkHeader.h"
#include "SampleNodes.h"
#include "SaveBenchSupport.h"
#include "SxmSaver.h"
#include "ZViewSaver.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using quelmar::CoreImpedanceSample;
using quelmar::qmDemodSample;

constexpr uint32_t kGridColumns = 1000;

const std::string& benchFolder() {
  static const quelmar::bench::BenchFolder folder("qm-sxmzviewbench-%%%%%%");
  return folder.path;
}

std::size_t samplesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void countBytes(benchmark::State& state, uint64_t bytes) {
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}

/// A demodulator node of samples (a multiple of the columns) in one chunk on a
/// unidirectional grid that it fills.
quelmar::CoreNodeTree sxmTree(std::size_t samples) {
  quelmar::CoreNodeTree tree = quelmar::bench::demodTree(samples, "/dev8123/demods/0/sample");
  auto& node = static_cast<quelmar::qmData<qmDemodSample>&>(*tree.begin()->second);
  auto header = quelmar::makeChunkHeader();
  header->gridcols = kGridColumns;
  header->gridrows = static_cast<uint32_t>(samples / kGridColumns);
  header->griddirection = 0;
  node.chunks().front()->header = header;
  return tree;
}

/// An impedance node of samples in one chunk, values that change from sample to sample.
quelmar::CoreNodeTree zviewTree(std::size_t samples) {
  auto node = std::make_shared<quelmar::qmData<CoreImpedanceSample>>(true);
  auto chunk = quelmar::makeDataChunk<CoreImpedanceSample>();
  chunk->samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double d = static_cast<double>(i);
    CoreImpedanceSample& s = chunk->samples[i];
    s.timestamp = 1000000 + quelmar::bench::kDemodDelta * i;
    s.realz = 50.0 + std::sin(d * 1e-3);
    s.imagz = -1e3 / (1.0 + d);
    s.frequency = 1e3 + d;
    s.phase = 0.25;
    s.flags = static_cast<uint32_t>(i & 0xff);
    s.param0 = d * 1e-6;
    s.param1 = -d * 1e-6;
    s.drive = 0.1;
    s.bias = 0.0;
  }
  chunk->header = quelmar::makeChunkHeader();
  node->chunks().push_back(chunk);
  return quelmar::CoreNodeTree{{"/dev8123/imps/0/sample", node}};
}

/// The ZView writer reads its row template from the user's folder: one of the bench's own.
void useBenchHome() { ::setenv("HOME", benchFolder().c_str(), 1); }

void saveSxm(const quelmar::CoreNodeTree& tree, const std::string& folder) {
  quelmar::SxmSaver(folder, "sweep", 0).write(tree);
}

void saveZView(const quelmar::CoreNodeTree& tree, const std::string& folder) {
  quelmar::ZViewSaver(folder, "sweep", 0).write(tree);
}

void BM_SxmSave(benchmark::State& state) {
  const quelmar::CoreNodeTree tree = sxmTree(samplesOf(state));
  const std::string folder = benchFolder() + "/sxm";
  // Each save replaces the file of the one before (same series, same numbers).
  for (auto _ : state) saveSxm(tree, folder);
  countBytes(state, quelmar::bench::fileBytes(folder));
  boost::filesystem::remove_all(folder);
}

void BM_ZViewSave(benchmark::State& state) {
  useBenchHome();
  const quelmar::CoreNodeTree tree = zviewTree(samplesOf(state));
  const std::string folder = benchFolder() + "/zview";
  for (auto _ : state) saveZView(tree, folder);
  countBytes(state, quelmar::bench::fileBytes(folder));
  boost::filesystem::remove_all(folder);
}

/// The files a save of the tree makes, each read into memory.
template <class Save>
std::vector<std::string> filesOfSave(const quelmar::CoreNodeTree& tree, const std::string& folder, Save&& save) {
  save(tree, folder);
  std::vector<std::string> contents;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    if (!boost::filesystem::is_regular_file(entry.status())) continue;
    std::ifstream in(entry.path().string(), std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  boost::filesystem::remove_all(folder);
  return contents;
}

/// The same bytes put into as many files by one std::ofstream write each.
void plainWrite(benchmark::State& state, const std::vector<std::string>& contents, const std::string& folder) {
  boost::filesystem::create_directories(folder);
  uint64_t bytes = 0;
  for (const auto& content : contents) bytes += content.size();
  for (auto _ : state) {
    std::size_t number = 0;
    for (const auto& content : contents) {
      std::ofstream out(folder + "/" + std::to_string(number++), std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
  }
  countBytes(state, bytes);
  boost::filesystem::remove_all(folder);
}

void BM_SxmPlainWrite(benchmark::State& state) {
  plainWrite(state, filesOfSave(sxmTree(samplesOf(state)), benchFolder() + "/sxmsource", saveSxm),
             benchFolder() + "/sxmplain");
}

void BM_ZViewPlainWrite(benchmark::State& state) {
  useBenchHome();
  plainWrite(state, filesOfSave(zviewTree(samplesOf(state)), benchFolder() + "/zviewsource", saveZView),
             benchFolder() + "/zviewplain");
}

void zviewSampleCounts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("samples")->Arg(quelmar::bench::quickRun() ? 100000 : 1000000);
}

// Three saves each, so that the first, cold one weighs the same in the writer and in
// its reference.
BENCHMARK(BM_SxmSave)->Apply(quelmar::bench::sampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SxmPlainWrite)->Apply(quelmar::bench::sampleCounts)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZViewSave)->Apply(zviewSampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZViewPlainWrite)->Apply(zviewSampleCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
