#pragma once
// The one simulated device behind the replay server: its stream and clock, shared by
// the server, the plain client and the benchmarks.
#include <cstddef>
#include <cstdint>

namespace quelmar {
namespace replay {

/// The revision the server reports in its hello line and under /qm/about/revision.
constexpr int64_t kServerRevision = 64471;
/// The streamed node; requests name it in any letter case.
constexpr const char* kStreamPath = "/dev1234/demods/0/sample";
/// The device root the client derives the node's time base from.
constexpr const char* kDeviceRoot = "/dev1234/";
/// Ticks per second of the device clock.
constexpr double kClockBase = 60e6;
/// Ticks between two samples: every step is this one, so no sample loss is ever seen.
constexpr uint64_t kTimestampStep = 448;
/// Samples per streamed frame, as a device sends them at high rates.
constexpr std::size_t kSamplesPerFrame = 256;
/// Bytes of one demodulator sample on the wire.
constexpr std::size_t kDemodRecordBytes = 64;

}  // namespace replay
}  // namespace quelmar
