// How fast received node-value frames become QMEvents: the frame decoder and the
// event filling together, in bytes per second, beside a memcpy of the same bytes into
// the same event (the floor every receive path pays once).
#include "APIDeserialization.h"
#include "MessageCodes.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "StateEngineRD_SessionRaw.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace quelmar;

namespace {

constexpr std::size_t kStreamBytes = 8 << 20;
constexpr std::size_t kDemodRecordSize = 64;

/// A stream as a device would send it: NodeValue frames, reference 0, each a node
/// value message of `records` demodulator samples with rising time stamps.
std::vector<uint8_t> recordedStream(std::size_t records) {
  const std::string path = "/dev1000/demods/0/sample";
  std::vector<uint8_t> stream;
  uint64_t timestamp = 1000;
  while (stream.size() < kStreamBytes) {
    std::vector<uint8_t> body;
    appendLE<uint16_t>(body, QM_VALUE_DEMOD_SAMPLE);
    appendLE<uint32_t>(body, static_cast<uint32_t>(records));
    appendText(body, path);
    for (std::size_t r = 0; r < records; ++r) {
      appendLE<uint64_t>(body, timestamp += 16);
      for (int field = 0; field < 4; ++field) appendLE<double>(body, 0.25 * field + static_cast<double>(r));
      appendLE<uint32_t>(body, 0);
      appendLE<uint32_t>(body, 0);
      appendLE<double>(body, 0.0);
      appendLE<double>(body, 0.0);
    }
    appendLE<uint16_t>(stream, wireCode(MessageCode::NodeValue));
    appendLE<uint16_t>(stream, 0);
    appendLE<uint32_t>(stream, static_cast<uint32_t>(12 + body.size()));
    appendLE<uint16_t>(stream, 0);
    appendLE<uint16_t>(stream, 0);
    stream.insert(stream.end(), body.begin(), body.end());
  }
  return stream;
}

void BM_DecodeIntoEvents(benchmark::State& state) {
  const std::vector<uint8_t> stream = recordedStream(static_cast<std::size_t>(state.range(0)));
  auto event = std::make_unique<QMEvent>();
  std::size_t events = 0;
  for (auto _ : state) {
    StateEngineRD_SessionRaw engine;
    SessionRawSeqRDQueue messages;
    DecodeBuffer buffer{stream.data(), stream.size(), 0};
    engine.process(buffer, messages, 0);
    for (const auto& message : messages) APIDeserializer::fillEvent(message, *event);
    events += messages.size();
    benchmark::DoNotOptimize(event->data[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::vector<uint8_t> stream = recordedStream(static_cast<std::size_t>(state.range(0)));
  const std::size_t frame = 12 + 32 + static_cast<std::size_t>(state.range(0)) * kDemodRecordSize;
  auto event = std::make_unique<QMEvent>();
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += frame) {
      std::memcpy(event->data, stream.data() + at, std::min(frame, stream.size() - at));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(event->data[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

// Records per message: a single sample, a typical streamed block, a large block.
BENCHMARK(BM_DecodeIntoEvents)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
