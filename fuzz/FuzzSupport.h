#pragma once
// What every fuzz target shares: quiet logging that still composes every log line, the
// reading of a list of messages from the fuzzer's bytes, an event buffer whose stale
// bytes are poisoned for AddressSanitizer, and the finding that is not a crash (a
// broken promise of the code under test).
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "SessionRawSeqRD.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace fuzz {

/// Sets logging up once per process at the lowest threshold, with the console sink
/// writing nowhere: every log line the input provokes is composed (and so checked by
/// the sanitizers) without flooding the fuzzer's output.
void setUpQuietLogging();

/// A folder of this process for the files a target reads back, below the system's
/// temporary folder and named after the target and the process: made on the first call,
/// removed when the process ends. One target per process: later names are ignored.
const std::filesystem::path& workFolder(const std::string& target);

/// Aborts with the message: libFuzzer then saves the input like any crash. For promises
/// the sanitizers cannot see (a decoded length, two decodings that must agree).
[[noreturn]] void finding(const std::string& what);
inline void require(bool condition, const char* what) {
  if (!condition) finding(what);
}

/// Messages are cut from the fuzzer's bytes as FuzzedDataProvider cuts strings: each ends
/// at a backslash followed by any other byte, two backslashes stand for one. A mutation
/// inside one message thereby never shifts the others. Reads until the bytes run out or
/// maxMessages are read.
std::vector<std::string> readMessages(FuzzedDataProvider& input, std::size_t maxMessages);

/// A node-value message (type 15, reference 0) whose payload is text; text must outlive
/// the message.
SessionRawSeqRD_t nodeValueMessage(const std::string& text, uint64_t sequence);

/// The event record every target reuses (it is over 4 MiB). Once filled, the bytes just
/// past dataSize are poisoned, so a reader that trusts a declared count beyond the bytes
/// the event carries is reported by AddressSanitizer instead of reading stale data.
class EventBuffer {
 public:
  EventBuffer();
  ~EventBuffer();
  EventBuffer(const EventBuffer&) = delete;
  EventBuffer& operator=(const EventBuffer&) = delete;

  /// Unpoisons the record for a filling function to write.
  QMEvent& open();
  /// Poisons the bytes past dataSize; dataSize beyond the data area is a finding.
  const QMEvent& seal();

 private:
  std::unique_ptr<QMEvent> m_event;
  std::size_t m_poisonedBegin = 0;  // the poisoned part of data
  std::size_t m_poisonedSize = 0;
};

/// The API levels a session can agree to, chosen by one byte of the input.
QMAPIVersion_enum consumeApiLevel(FuzzedDataProvider& input);

}  // namespace fuzz
}  // namespace quelmar
