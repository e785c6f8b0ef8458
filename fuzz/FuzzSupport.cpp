/*
 * Implements the helpers every fuzz target shares: one-time logging whose console output goes to a
 * stream buffer that discards it, findings that print and abort, message lists cut from the
 * fuzzer's bytes, an event record that AddressSanitizer guards past its valid data, and a
 * per-process work folder. The event buffer needs its calls in order: open() lifts the poison the
 * previous seal() set, the caller fills the record, and seal() checks the record and poisons the
 * unused tail again. Writing to the record after seal() and before the next open() is reported by
 * AddressSanitizer.
 */
#include "FuzzSupport.h"

#include "MessageCodes.h"
#include "QMLog.h"

#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <system_error>

namespace quelmar {
namespace fuzz {

namespace {

/// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  // Returning a non-EOF value tells the stream the write worked, so std::clog never enters a
  // failed state and later log lines are still composed.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

void setUpQuietLogging() {
  // The lambda in a static initializer runs only on the first call, even when calls race.
  static const bool done = [] {
    // The sink is static so it outlives std::clog's pointer to it until the process ends.
    static NullBuffer sink;
    setupLogging("qmFuzz", "", false);
    setLogLevel(logging::trace);
    std::clog.rdbuf(&sink);
    return true;
  }();
  (void)done;
}

void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  // Aborting makes libFuzzer save the input as it would for a crash.
  std::abort();
}

std::vector<std::string> readMessages(FuzzedDataProvider& input, std::size_t maxMessages) {
  std::vector<std::string> messages;
  // Zero remaining bytes gives an empty list; a list stops at maxMessages even when bytes remain.
  while (input.remaining_bytes() > 0 && messages.size() < maxMessages) {
    messages.push_back(input.ConsumeRandomLengthString());
  }
  return messages;
}

SessionRawSeqRD_t nodeValueMessage(const std::string& text, uint64_t sequence) {
  SessionRawSeqRD_t message;
  message.type = wireCode(MessageCode::NodeValue);
  message.size = static_cast<uint32_t>(text.size());
  // An empty text gets a null payload, so a size of 0 always goes with a null pointer.
  message.payload = text.empty() ? nullptr : reinterpret_cast<const uint8_t*>(text.data());
  message.sequence = sequence;
  return message;
}

namespace {
/// Bytes poisoned behind an event's valid data. An overrun reads on from the valid bytes,
/// so this window catches it; poisoning all 4 MiB, twice per event, slowed the targets
/// several times over.
constexpr std::size_t kPoisonWindow = 64 * 1024;
}  // namespace

EventBuffer::EventBuffer() : m_event(std::make_unique<QMEvent>()) {}

// The whole record is unpoisoned first, so no poison set by seal() remains on the memory handed
// back to the allocator.
EventBuffer::~EventBuffer() { ASAN_UNPOISON_MEMORY_REGION(m_event.get(), sizeof(QMEvent)); }

QMEvent& EventBuffer::open() {
  // This unpoisons only the window the last seal() set; before the first seal() the size is 0 and
  // nothing changes.
  ASAN_UNPOISON_MEMORY_REGION(m_event->data + m_poisonedBegin, m_poisonedSize);
  m_poisonedSize = 0;
  return *m_event;
}

const QMEvent& EventBuffer::seal() {
  QMEvent& event = *m_event;
  require(event.dataSize <= kQMEventDataSize, "event dataSize beyond the data area");
  require(event.value == event.data, "event value does not point at its data");
  m_poisonedBegin = event.dataSize;
  // The window is capped at the rest of the data area: with dataSize 100 the poison covers 64 KiB
  // starting at byte 100, and with dataSize equal to kQMEventDataSize it covers nothing.
  m_poisonedSize = std::min(kPoisonWindow, kQMEventDataSize - event.dataSize);
  ASAN_POISON_MEMORY_REGION(event.data + m_poisonedBegin, m_poisonedSize);
  return event;
}

QMAPIVersion_enum consumeApiLevel(FuzzedDataProvider& input) {
  static constexpr QMAPIVersion_enum kLevels[] = {QM_API_V1, QM_API_V4, QM_API_V5, QM_API_V6};
  return input.PickValueInArray(kLevels);
}

namespace work_folder_detail {

struct WorkFolder {
  explicit WorkFolder(const std::string& target)
      : path(std::filesystem::temp_directory_path() / (target + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~WorkFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing while the process exits.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace work_folder_detail

const std::filesystem::path& workFolder(const std::string& target) {
  // The static is built on the first call only, so later target names do not change the path.
  static const work_folder_detail::WorkFolder folder(target);
  return folder.path;
}

}  // namespace fuzz
}  // namespace quelmar
