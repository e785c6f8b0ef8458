// The whole receive road at wire speed. The replay server (tests/replay) runs on a
// thread of this program and writes pre-encoded demodulator frames over loopback TCP
// as fast as the socket takes them; each consumer is measured beside its plain
// reference in the same run:
//  - BM_PlainCount, BM_PlainColumns: the floor. Raw socket reads with frames cut in
//    place, the samples counted, or also transposed into nine preallocated columns.
//  - BM_SessionPoll: the library's session (open, subscribe, a second of polls to warm
//    up, then poll for 0.1 s in a loop, as a user does) against the plain column reader
//    ("of_plain").
//  - BM_SessionGetDouble, BM_SessionSetDouble: one request round trip through the
//    library, against the same request bytes ping-ponged over a plain socket
//    (BM_PlainGetDouble, BM_PlainSetDouble; "x_plain").
// Rates are items_per_second, an item being one sample; times are wall-clock, since
// every consumer waits on the socket. "cpu_ns/sample" is the CPU time of the
// consuming thread alone (the server's thread is not in it).
#include "CoreServer.h"
#include "DemodColumns.h"
#include "PayloadEncoding.h"
#include "PlainClient.h"
#include "PlainStreamReader.h"
#include "ReplayDevice.h"
#include "ReplayServer.h"
#include "SampleRecords.h"
#include "qmData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

using quelmar::CoreNodeTree;
using quelmar::CoreServer;
using quelmar::MessageCode;
using quelmar::replay::DemodColumns;
using quelmar::replay::PlainClient;
using quelmar::replay::PlainStreamReader;
using quelmar::replay::ReplayServer;
using quelmar::replay::kStreamPath;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kSamplesPerIteration = 1u << 18;
/// Rows of the plain reader's columns: beyond the caches, as a real poll's arrays are.
constexpr std::size_t kColumnRows = 1u << 20;
constexpr double kPollSeconds = 0.1;
constexpr uint64_t kPollTimeoutMs = 10;
const std::string kRatePath = "/dev1234/demods/0/rate";

/// The plain references, kept for the ratio counters of the benchmarks registered
/// after them (0 while the reference has not run, e.g. when filtered out).
double gPlainColumnsPerSecond = 0;
double gPlainGetSeconds = 0;
double gPlainSetSeconds = 0;

ReplayServer& replayServer() {
  static ReplayServer server;
  return server;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

/// Wall time and thread CPU time of the timed loop of a streaming benchmark.
class StreamClock {
 public:
  StreamClock() : m_start(SteadyClock::now()), m_cpuStart(threadCpuSeconds()) {}
  /// Sets the rate and CPU counters; returns the samples per second.
  double report(benchmark::State& state, std::size_t samples) const {
    const double cpu = threadCpuSeconds() - m_cpuStart;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    if (samples > 0) state.counters["cpu_ns/sample"] = 1e9 * cpu / static_cast<double>(samples);
    return static_cast<double>(samples) / secondsSince(m_start);
  }

 private:
  SteadyClock::time_point m_start;
  double m_cpuStart;
};

std::size_t demodSamples(const CoreNodeTree& tree) {
  std::size_t samples = 0;
  for (const auto& entry : tree) {
    const auto* node = dynamic_cast<const quelmar::qmData<quelmar::qmDemodSample>*>(entry.second.get());
    if (node == nullptr) continue;
    for (const auto& chunk : node->chunks()) samples += chunk->samples.size();
  }
  return samples;
}

void BM_PlainCount(benchmark::State& state) {
  PlainStreamReader reader(replayServer().port());
  reader.count(kSamplesPerIteration);  // the stream flows before the clock starts
  std::size_t samples = 0;
  const StreamClock clock;
  for (auto _ : state) samples += reader.count(kSamplesPerIteration);
  clock.report(state, samples);
}

void BM_PlainColumns(benchmark::State& state) {
  PlainStreamReader reader(replayServer().port());
  DemodColumns columns(kColumnRows);
  reader.readColumns(kSamplesPerIteration, columns);
  std::size_t samples = 0;
  const StreamClock clock;
  for (auto _ : state) samples += reader.readColumns(kSamplesPerIteration, columns);
  gPlainColumnsPerSecond = clock.report(state, samples);
  benchmark::DoNotOptimize(columns.x.data());
  // Not a timing check: a step other than the stream's own means the server is broken.
  if (reader.timestampGaps() != 0) state.SkipWithError("the replay stream has timestamp gaps");
}

void BM_SessionPoll(benchmark::State& state) {
  CoreServer session;
  session.open("127.0.0.1", replayServer().port(), quelmar::QM_API_V6);
  session.subscribe(kStreamPath);
  // A second of polls before the clock starts: the session keeps a path's storage for
  // its next poll, and a long measurement runs on that, not on the first polls' growth.
  const auto warmEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < warmEnd) {
    CoreNodeTree warm;
    session.poll(kPollSeconds, kPollTimeoutMs, warm, 0, 1);
  }
  std::size_t samples = 0;
  const StreamClock clock;
  for (auto _ : state) {
    // Made and freed in the loop, as a user's poll result is.
    CoreNodeTree tree;
    session.poll(kPollSeconds, kPollTimeoutMs, tree, 0, 1);
    samples += demodSamples(tree);
  }
  const double perSecond = clock.report(state, samples);
  if (gPlainColumnsPerSecond > 0) state.counters["of_plain"] = perSecond / gPlainColumnsPerSecond;
}

/// A request sent again and again over a plain socket, each time with the next reference.
class PlainPingPong {
 public:
  PlainPingPong(MessageCode code, const std::vector<uint8_t>& value)
      : m_client(replayServer().port()), m_request(quelmar::replay::requestFrame(code, 1, kRatePath, value)) {}
  void roundTrip() {
    m_ref = static_cast<uint16_t>(m_ref % 0xFFFF + 1);  // 0 is the reference of streamed data
    quelmar::replay::setFrameRef(m_request, m_ref);
    // Both replies end with the value message, written together with the frame before it.
    m_client.roundTrip(m_request, m_ref, MessageCode::NodeValue);
  }

 private:
  PlainClient m_client;
  std::vector<uint8_t> m_request;
  uint16_t m_ref = 0;
};

std::vector<uint8_t> encodedDouble(double value) {
  std::vector<uint8_t> bytes;
  quelmar::appendLE<double>(bytes, value);
  return bytes;
}

/// Seconds per iteration of a round-trip loop, and the counter against its reference.
void reportRoundTrip(benchmark::State& state, SteadyClock::time_point start, double reference, double* keep) {
  const double perTrip = secondsSince(start) / static_cast<double>(state.iterations());
  if (keep != nullptr) *keep = perTrip;
  if (reference > 0) state.counters["x_plain"] = perTrip / reference;
}

void BM_PlainGetDouble(benchmark::State& state) {
  PlainPingPong pingPong(MessageCode::GetValue, {});
  const auto start = SteadyClock::now();
  for (auto _ : state) pingPong.roundTrip();
  reportRoundTrip(state, start, 0, &gPlainGetSeconds);
}

void BM_SessionGetDouble(benchmark::State& state) {
  CoreServer session;
  session.open("127.0.0.1", replayServer().port(), quelmar::QM_API_V6);
  double value = 0;
  const auto start = SteadyClock::now();
  for (auto _ : state) session.getDouble(kRatePath, value);
  benchmark::DoNotOptimize(value);
  reportRoundTrip(state, start, gPlainGetSeconds, nullptr);
}

void BM_PlainSetDouble(benchmark::State& state) {
  PlainPingPong pingPong(MessageCode::SetDouble, encodedDouble(1674.0));
  const auto start = SteadyClock::now();
  for (auto _ : state) pingPong.roundTrip();
  reportRoundTrip(state, start, 0, &gPlainSetSeconds);
}

void BM_SessionSetDouble(benchmark::State& state) {
  CoreServer session;
  session.open("127.0.0.1", replayServer().port(), quelmar::QM_API_V6);
  const auto start = SteadyClock::now();
  for (auto _ : state) session.setDouble(kRatePath, 1674.0);
  reportRoundTrip(state, start, gPlainSetSeconds, nullptr);
}

}  // namespace

// Each reference is registered before what is measured against it.
BENCHMARK(BM_PlainCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainColumns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionPoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGetDouble)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SessionGetDouble)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainSetDouble)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SessionSetDouble)->Unit(benchmark::kMicrosecond)->UseRealTime();
