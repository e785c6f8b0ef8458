// Decoding speed of the frame reader on a recorded stream of streamed node values
// (demodulator samples, 64-byte records, NodeValue frames with ref 0), cut into 1 MiB
// read buffers as the session receives it. The memcpy of the same bytes in the same
// run is the yardstick: the reader should stay close to it, since it copies nothing
// but blocks that span buffers.
#include "FrameHeader.h"
#include "MessageCodes.h"
#include "StateEngineRD_SessionRaw.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quelmar::DecodeBuffer;
using quelmar::FrameHeader;
using quelmar::MessageCode;
using quelmar::SessionRawSeqRDQueue;
using quelmar::StateEngineRD_SessionRaw;

constexpr std::size_t kStreamBytes = 16u << 20;
constexpr std::size_t kReadSize = 1u << 20;
constexpr uint16_t kDemodSample = 3;
constexpr std::size_t kDemodRecord = 64;

void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/// A stream of node-value frames, each holding samplesPerFrame demodulator records.
std::vector<uint8_t> recordedStream(std::size_t samplesPerFrame) {
  const std::string path = "/dev8123/demods/0/sample";
  std::vector<uint8_t> stream;
  stream.reserve(kStreamBytes + kReadSize);
  uint64_t timestamp = 1000000;
  while (stream.size() < kStreamBytes) {
    std::vector<uint8_t> payload;
    putLE(payload, kDemodSample, 2);
    putLE(payload, samplesPerFrame, 4);
    putLE(payload, path.size(), 2);
    payload.insert(payload.end(), path.begin(), path.end());
    for (std::size_t s = 0; s < samplesPerFrame; ++s) {
      putLE(payload, timestamp, 8);
      timestamp += 1680;
      for (std::size_t b = 8; b < kDemodRecord; ++b) payload.push_back(static_cast<uint8_t>(s + b));
    }
    FrameHeader header;
    header.type = quelmar::wireCode(MessageCode::NodeValue);
    header.length = static_cast<uint32_t>(payload.size() + FrameHeader::kSize);
    header.ref = 0;
    uint8_t encoded[FrameHeader::kSize];
    header.encode(encoded);
    stream.insert(stream.end(), encoded, encoded + FrameHeader::kSize);
    stream.insert(stream.end(), payload.begin(), payload.end());
  }
  return stream;
}

void BM_DecodeFrames(benchmark::State& state) {
  const std::vector<uint8_t> stream = recordedStream(static_cast<std::size_t>(state.range(0)));
  StateEngineRD_SessionRaw engine;
  SessionRawSeqRDQueue messages;
  std::size_t frames = 0;
  for (auto _ : state) {
    for (std::size_t offset = 0, index = 0; offset < stream.size(); offset += kReadSize, ++index) {
      DecodeBuffer buffer{stream.data() + offset, std::min(kReadSize, stream.size() - offset), 0};
      engine.process(buffer, messages, index);
    }
    frames = messages.size();
    benchmark::DoNotOptimize(messages.back().payload);
    for (const auto& m : messages) {
      if (m.bufferIndex >= quelmar::TemporaryBuffers::kBase) engine.releaseTemporary(m.bufferIndex);
    }
    messages.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> stream = recordedStream(static_cast<std::size_t>(state.range(0)));
  std::vector<uint8_t> target(stream.size());
  for (auto _ : state) {
    std::memcpy(target.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_DecodeFrames)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
