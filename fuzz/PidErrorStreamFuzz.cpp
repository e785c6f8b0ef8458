// Polled node-value messages as a hostile server sends them, read into an event and
// measured by the PID advisor's tuner as samples of the error stream it subscribed.
// Bad messages may throw QMException, nothing else. The event's bytes past what the
// message carried are poisoned, so a count beyond the bytes is never read; the samples
// taken stay within what was wanted, what the event declares and what it holds.
#include "APIDeserialization.h"
#include "FuzzSupport.h"
#include "QMException.h"
#include "TunerErrorSamples.h"

#include <cmath>
#include <string>
#include <vector>

namespace quelmar {
namespace pid_error_stream_fuzz {

/// More messages per input add length, not new behaviour.
constexpr std::size_t kMaxMessages = 64;
constexpr const char* kStreamPath = "/dev1/pids/0/stream/error";

}  // namespace pid_error_stream_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::pid_error_stream_fuzz;
  fuzz::setUpQuietLogging();
  static fuzz::EventBuffer buffer;
  FuzzedDataProvider input(data, size);
  const uint64_t wanted = input.ConsumeIntegral<uint16_t>();
  const std::vector<std::string> messages = fuzz::readMessages(input, kMaxMessages);

  ErrorStatistics stats;
  for (std::size_t i = 0; i < messages.size() && stats.taken < wanted; ++i) {
    const SessionRawSeqRD_t message = fuzz::nodeValueMessage(messages[i], i);
    // The poll path hands scope frames to their tracker, never to a stream's reader.
    if (message.size >= 2 && message.payload[0] == QM_VALUE_SCOPE_WAVE && message.payload[1] == 0) continue;
    try {
      fillPolledEvent(message, buffer.open());
    } catch (const QMException&) {
      continue;  // what a bad message may cause; the next one is read as usual
    }
    const QMEvent& event = buffer.seal();
    const uint64_t before = stats.taken;
    const uint64_t took = takeErrorSamples(event, kStreamPath, wanted - before, stats);
    fuzz::require(stats.taken == before + took, "the statistics counted other samples than were taken");
    fuzz::require(took <= wanted - before, "more samples taken than wanted");
    fuzz::require(took <= event.count, "more samples taken than the event declares");
    fuzz::require(took * 8 <= event.dataSize, "more samples taken than the event holds");
  }
  fuzz::require(stats.taken <= wanted, "more samples taken than wanted");
  if (stats.taken == 0) fuzz::require(std::isnan(stats.cost()), "a cost without a sample");
  return 0;
}
