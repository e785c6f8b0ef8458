// Conversion of a polled demodulator node (a million samples, one chunk; and 65536)
// into the dict of nine numpy columns that poll returns, through the same tree
// conversion as poll (flat and nested). The yardstick in the same run is a plain transposition of
// the same records into nine preallocated arrays. The interpreter loads numpy's array
// interface as the extension does, so large arrays come from the extension's block pool
// (each result is dropped before the next conversion, as a polling script drops its last).
//
// BM_PollHeapPeak counts the heap of whole polls of the same samples, in a row as a
// user polls: the events appended to a node made as the session makes it ("sized":
// with the storage of the previous poll's node; otherwise growing from nothing), then
// converted. "append peak/payload" is the heap peak of the append per payload byte;
// "peak/payload" the highest heap use of the poll: operator new (the node) plus what
// Python traces (numpy arrays and dicts) during the conversion. Heap counts what is
// allocated, room reserved and never touched included: a sized node has room for
// twice the expected count, which costs address space, not memory (poll_bench.py
// measures resident memory).
#include "PyPrelude.h"

#include "CreateEmptyNode.h"
#include "HeapCount.h"
#include "PyArgsNumpyScalar.h"
#include "PollSampleStorage.h"
#include "PyTreeConvert.h"
#include "QMEvent.h"
#include "SampleNodes.h"
#include "qmData.h"

#include <benchmark/benchmark.h>
#include <boost/python/numpy.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace bp = boost::python;
using quelmar::CoreNodeTree;
using quelmar::impl::PollSampleStorage;
using quelmar::qmDemodSample;
using quelmar::qmNode;
using quelmar::QMEvent;

/// A poll's samples; the small count's arrays fit in the caches and reuse freed memory,
/// so its conversion is the copying alone, without the cost of new pages.
constexpr int64_t kSamples = 1000000;
constexpr int64_t kFewSamples = 65536;
constexpr std::size_t kSamplesPerEvent = 256;
constexpr const char* kPath = "/dev8123/demods/0/sample";

/// The interpreter with numpy, started once per program (never finalised, as in the
/// extension's tests); the benchmarks run holding its lock.
void startPython() {
  static const bool started = [] {
    Py_Initialize();
    bp::numpy::initialize();
    quelmar::python::importNumpyArrayApi();
    return true;
  }();
  (void)started;
}

std::vector<qmDemodSample> recordedSamples(int64_t count) {
  std::vector<qmDemodSample> records(static_cast<std::size_t>(count));
  uint64_t timestamp = 1000000;
  for (std::size_t i = 0; i < records.size(); ++i, timestamp += 1680) {
    const double d = static_cast<double>(i);
    records[i] = qmDemodSample{timestamp, d, -d, 1e5, 0.25, static_cast<uint32_t>(i), 0, 0.5, -0.5};
  }
  return records;
}

/// A fresh node filled from events of up to kSamplesPerEvent records, as the session
/// poll files them; with the session's carried storage, made as the session makes it.
qmNode::Ptr_t polledNode(const std::vector<qmDemodSample>& records, PollSampleStorage* storage = nullptr) {
  std::unique_ptr<QMEvent> event(new QMEvent);
  std::memset(event.get(), 0, offsetof(QMEvent, data));
  std::strcpy(event->path, kPath);
  event->valueType = quelmar::QM_VALUE_DEMOD_SAMPLE;
  qmNode::Ptr_t node = quelmar::createEmptyNode(quelmar::QM_VALUE_DEMOD_SAMPLE, quelmar::QM_API_V6);
  if (storage != nullptr) storage->prepare(kPath, *node);
  for (std::size_t first = 0; first < records.size(); first += kSamplesPerEvent) {
    const std::size_t count = std::min(kSamplesPerEvent, records.size() - first);
    event->value = reinterpret_cast<uint8_t*>(const_cast<qmDemodSample*>(records.data() + first));
    event->count = static_cast<uint32_t>(count);
    event->dataSize = static_cast<uint32_t>(count * sizeof(qmDemodSample));
    node->appendData(*event);
  }
  return node;
}

void BM_ConvertPollTree(benchmark::State& state) {
  startPython();
  const bool flat = state.range(0) != 0;
  const std::vector<qmDemodSample> records = recordedSamples(state.range(1));
  CoreNodeTree tree{{kPath, polledNode(records)}};
  for (auto _ : state) {
    bp::object result = quelmar::python::nodeTreeToPython(tree, flat);
    benchmark::DoNotOptimize(result.ptr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records.size() * sizeof(qmDemodSample)));
}

/// The nine columns in plain arrays.
struct Columns {
  template <class V>
  using Array = std::unique_ptr<V[]>;
  explicit Columns(std::size_t n)
      : timestamp(new uint64_t[n]),
        x(new double[n]),
        y(new double[n]),
        frequency(new double[n]),
        phase(new double[n]),
        dio(new uint32_t[n]),
        trigger(new uint32_t[n]),
        auxin0(new double[n]),
        auxin1(new double[n]) {}
  Array<uint64_t> timestamp;
  Array<double> x, y, frequency, phase;
  Array<uint32_t> dio, trigger;
  Array<double> auxin0, auxin1;
};

void transpose(const std::vector<qmDemodSample>& records, Columns& c) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const qmDemodSample& r = records[i];
    c.timestamp[i] = r.timestamp;
    c.x[i] = r.x;
    c.y[i] = r.y;
    c.frequency[i] = r.frequency;
    c.phase[i] = r.phase;
    c.dio[i] = r.dio;
    c.trigger[i] = r.trigger;
    c.auxin0[i] = r.auxin0;
    c.auxin1[i] = r.auxin1;
  }
}

void BM_TransposeReference(benchmark::State& state) {
  const std::vector<qmDemodSample> records = recordedSamples(state.range(0));
  Columns columns(records.size());
  for (auto _ : state) {
    transpose(records, columns);
    benchmark::DoNotOptimize(columns.timestamp.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records.size() * sizeof(qmDemodSample)));
}

/// Polls in a row; with "sized" each node is made as the session makes it, with the
/// storage of the previous poll's node. The counters are those of the last poll.
void BM_PollHeapPeak(benchmark::State& state) {
  startPython();
  const bool sized = state.range(0) != 0;
  const std::vector<qmDemodSample> records = recordedSamples(kSamples);
  const double payload = static_cast<double>(records.size() * sizeof(qmDemodSample));
  bp::object tracemalloc = bp::import("tracemalloc");
  PollSampleStorage storage;
  // Heap use is counted from here: storage kept from one poll for the next counts.
  const int64_t baseline = quelmar::bench::heapInUse();
  double appendPeak = 0;
  double pollPeak = 0;
  for (auto _ : state) {
    quelmar::bench::resetHeapPeak();
    storage.startPoll();
    CoreNodeTree tree{{kPath, polledNode(records, sized ? &storage : nullptr)}};
    storage.finishPoll(tree);
    appendPeak = static_cast<double>(quelmar::bench::heapPeak() - baseline);
    const int64_t nodeBytes = quelmar::bench::heapInUse() - baseline;
    const int64_t converting = quelmar::bench::resetHeapPeak();
    tracemalloc.attr("start")();
    bp::object result = quelmar::python::nodeTreeToPython(tree, true);
    const int64_t pythonPeak = bp::extract<int64_t>(tracemalloc.attr("get_traced_memory")()[1]);
    tracemalloc.attr("stop")();
    const int64_t convertPeak = quelmar::bench::heapPeak() - converting + nodeBytes + pythonPeak;
    pollPeak = std::max(appendPeak, static_cast<double>(convertPeak));
    benchmark::DoNotOptimize(result.ptr());
  }
  state.counters["append peak/payload"] = appendPeak / payload;
  state.counters["peak/payload"] = pollPeak / payload;
}

BENCHMARK(BM_ConvertPollTree)
    ->ArgNames({"flat", "samples"})
    ->Args({1, kSamples})
    ->Args({0, kSamples})
    ->Args({1, kFewSamples})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransposeReference)->ArgName("samples")->Arg(kSamples)->Arg(kFewSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollHeapPeak)->ArgName("sized")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
