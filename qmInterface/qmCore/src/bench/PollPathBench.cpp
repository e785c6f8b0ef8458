// The client side of a session poll of one streamed demodulator path: a poll's worth
// of events (400 events of 256 samples, 6.5 MB) appended to a fresh node as the session
// files them, poll after poll; with "sized", the node is prepared as the session
// prepares it (with the storage of the previous poll's node), otherwise it grows from
// nothing, as the first poll of a path does. A memcpy of the same payload bytes into a
// preallocated buffer, in the same run, is the yardstick: an append that copies each
// record once from the event into storage already there should stay close to it.
//
// Counters: "peak/payload" is the heap peak of the poll (every operator new counted,
// storage kept between polls included) per payload byte; "allocs" the allocations of
// one poll.
#include "CreateEmptyNode.h"
#include "HeapCount.h"
#include "PollSampleStorage.h"
#include "QMEvent.h"
#include "SampleNodes.h"
#include "qmData.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using quelmar::qmDemodSample;
using quelmar::qmNode;
using quelmar::QMEvent;

constexpr std::size_t kEvents = 400;
constexpr std::size_t kSamplesPerEvent = 256;
constexpr uint64_t kDelta = 1680;  // ticks between samples at 125 kSa/s

/// Records of one poll, back to back as the server sends them, equidistant.
std::vector<qmDemodSample> recordedPoll() {
  std::vector<qmDemodSample> records(kEvents * kSamplesPerEvent);
  uint64_t timestamp = 1000000;
  for (std::size_t i = 0; i < records.size(); ++i, timestamp += kDelta) {
    const double d = static_cast<double>(i);
    records[i] = qmDemodSample{timestamp, d, -d, 1e5, 0.25, static_cast<uint32_t>(i), 0, 0.5, -0.5};
  }
  return records;
}

/// The session's event buffer, pointed at one event's records in turn.
struct EventFeed {
  std::unique_ptr<QMEvent> event{new QMEvent};
  EventFeed() {
    std::memset(event.get(), 0, offsetof(QMEvent, data));
    std::strcpy(event->path, "/dev8123/demods/0/sample");
    event->valueType = quelmar::QM_VALUE_DEMOD_SAMPLE;
  }
  const QMEvent& at(const std::vector<qmDemodSample>& records, std::size_t index) {
    event->value = reinterpret_cast<uint8_t*>(const_cast<qmDemodSample*>(records.data() + index * kSamplesPerEvent));
    event->count = kSamplesPerEvent;
    event->dataSize = static_cast<uint32_t>(kSamplesPerEvent * sizeof(qmDemodSample));
    return *event;
  }
};

enum Loss : int64_t { kNoDetection = 0, kDetectLoss = 1, kFillHoles = 2 };

/// One session poll of one path, polls in a row: a fresh node with one chunk and the
/// poll's options, then every event of the poll. With "sized" the node is made as the
/// session makes it, with the storage of the previous poll's node.
void BM_AppendPoll(benchmark::State& state) {
  const auto loss = static_cast<Loss>(state.range(0));
  const bool sized = state.range(1) != 0;
  const std::vector<qmDemodSample> records = recordedPoll();
  const std::size_t payload = records.size() * sizeof(qmDemodSample);
  const std::string path = "/dev8123/demods/0/sample";
  EventFeed feed;
  quelmar::impl::PollSampleStorage storage;
  // Heap use is counted from here: storage kept from one poll for the next counts.
  const int64_t baseline = quelmar::bench::heapInUse();
  int64_t peak = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    quelmar::bench::resetHeapPeak();
    storage.startPoll();
    quelmar::CoreNodeTree tree;
    qmNode::Ptr_t node = quelmar::createEmptyNode(quelmar::QM_VALUE_DEMOD_SAMPLE, quelmar::QM_API_V6);
    if (sized) storage.prepare(path, *node);
    node->setDetectSampleLoss(loss != kNoDetection);
    node->setFillHoles(loss == kFillHoles);
    for (std::size_t e = 0; e < kEvents; ++e) node->appendData(feed.at(records, e));
    tree.emplace(path, node);
    storage.finishPoll(tree);
    benchmark::DoNotOptimize(node.get());
    peak = quelmar::bench::heapPeak() - baseline;
    allocations = quelmar::bench::heapAllocations();
    node.reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
  state.counters["peak/payload"] = static_cast<double>(peak) / static_cast<double>(payload);
  state.counters["allocs"] = static_cast<double>(allocations);
}

void BM_MemcpyPayload(benchmark::State& state) {
  const std::vector<qmDemodSample> records = recordedPoll();
  const std::size_t payload = records.size() * sizeof(qmDemodSample);
  std::vector<uint8_t> target(payload);
  for (auto _ : state) {
    for (std::size_t e = 0; e < kEvents; ++e) {
      const std::size_t bytes = kSamplesPerEvent * sizeof(qmDemodSample);
      std::memcpy(target.data() + e * bytes, records.data() + e * kSamplesPerEvent, bytes);
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
}

BENCHMARK(BM_AppendPoll)
    ->ArgNames({"loss", "sized"})
    ->ArgsProduct({{kNoDetection, kDetectLoss, kFillHoles}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPayload)->Unit(benchmark::kMillisecond);

}  // namespace
