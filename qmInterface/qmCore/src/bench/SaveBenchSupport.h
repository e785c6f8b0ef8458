#pragma once
// What the save benchmarks share: a temporary folder removed at exit, a demodulator node
// of many samples, the sample counts of a full and of a quick run, the size of what a
// save wrote, and a reference writer in Python timed inside the interpreter, each of its
// saves one manually timed iteration.
#include "CoreNodeTree.h"
#include "SampleNodes.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace bench {

// The path and its removal in one object: a cleanup object of its own, made before the
// first call, would outlive the path and remove a destroyed string's bytes.
struct BenchFolder {
  explicit BenchFolder(const char* pattern)
      : path([pattern] {
          const auto made = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(pattern);
          boost::filesystem::create_directories(made);
          return made.string();
        }()) {}
  ~BenchFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path, ignored);
  }
  const std::string path;
};

/// True when QM_BENCH_QUICK=1: the short run of CI takes a small size, so that every
/// program stays within seconds; the full run takes the sizes worth reporting.
inline bool quickRun() {
  const char* quick = std::getenv("QM_BENCH_QUICK");
  return quick != nullptr && std::string(quick) == "1";
}

/// Registers the sample counts of a save benchmark as its argument: a million and ten
/// million, or a hundred thousand in a quick run.
inline void sampleCounts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("samples");
  if (quickRun()) {
    bench->Arg(100000);
  } else {
    bench->Arg(1000000)->Arg(10000000);
  }
}

constexpr uint64_t kDemodDelta = 1680;  // ticks between samples at 125 kSa/s

/// One demodulator node at path holding `samples` samples in one chunk.
inline CoreNodeTree demodTree(std::size_t samples, const std::string& path) {
  auto node = std::make_shared<qmData<qmDemodSample>>(true);
  auto chunk = makeDataChunk<qmDemodSample>();
  chunk->samples.resize(samples);
  uint64_t timestamp = 1000000;
  for (std::size_t i = 0; i < samples; ++i, timestamp += kDemodDelta) {
    const double d = static_cast<double>(i);
    chunk->samples[i] = qmDemodSample{timestamp, d * 1e-3, -d * 1e-3, 1e5 + d, 0.25, static_cast<uint32_t>(i), 0, 0.5, -0.5};
  }
  node->chunks().push_back(chunk);
  return CoreNodeTree{{path, node}};
}

inline uint64_t fileBytes(const boost::filesystem::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    if (boost::filesystem::is_regular_file(entry.status())) bytes += boost::filesystem::file_size(entry.path());
  }
  return bytes;
}

/// Runs the script with /usr/bin/python3; it prints "<seconds> <file bytes>" once per
/// save. Each save becomes one manually timed iteration of state; the benchmark is
/// skipped with `missing` when fewer than `repeats` lines come.
inline void runTimedPythonWriter(benchmark::State& state, const std::string& folder, const std::string& script,
                                 int repeats, const char* missing) {
  const std::string scriptPath = folder + "/writer.py";
  if (FILE* out = std::fopen(scriptPath.c_str(), "w")) {
    std::fputs(script.c_str(), out);
    std::fclose(out);
  }
  FILE* pipe = ::popen(("/usr/bin/python3 " + scriptPath + " 2>/dev/null").c_str(), "r");
  std::vector<double> seconds(static_cast<std::size_t>(repeats));
  double bytes = 0;
  int read = 0;
  while (pipe != nullptr && read < repeats && std::fscanf(pipe, "%lf %lf", &seconds[read], &bytes) == 2) ++read;
  if (pipe != nullptr) ::pclose(pipe);
  if (read < repeats) {
    state.SkipWithError(missing);
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    state.SetIterationTime(seconds[next]);
    next = (next + 1) % seconds.size();
  }
  state.counters["bytes/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file MB"] = bytes / 1e6;
}

}  // namespace bench
}  // namespace quelmar
