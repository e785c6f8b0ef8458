// The frame decoder fed the bytes of a server stream cut into read buffers where the
// input says. However the stream is cut, the decoder must emit the same messages as
// from one buffer, point only into the buffer it was given or into its own temporary
// storage, and never keep a pointer into a buffer it has finished with: each buffer is
// freed right after its messages were read, as the session recycles read buffers.
#include "FuzzSupport.h"
#include "QMException.h"
#include "StateEngineRD_SessionRaw.h"

#include <algorithm>
#include <optional>

namespace quelmar {
namespace {

/// At most this many cuts per input: more add nothing that fewer cannot reach.
constexpr std::size_t kMaxCuts = 24;

struct Decoded {
  uint16_t type;
  uint16_t ref;
  std::string path;
  std::vector<uint8_t> block;
  bool operator==(const Decoded& o) const {
    return type == o.type && ref == o.ref && path == o.path && block == o.block;
  }
};

struct Run {
  std::vector<Decoded> messages;
  std::optional<std::string> error;  // what the decoder threw, if it did
};

/// Reads the messages of one process() call while they are valid, checks where they
/// point, and releases them as the session does.
void takeMessages(StateEngineRD_SessionRaw& engine, SessionRawSeqRDQueue& queue, const std::vector<uint8_t>& buffer,
                  bool held, Run& run) {
  const uint8_t* begin = buffer.data();
  const uint8_t* end = begin + buffer.size();
  for (const SessionRawSeqRD_t& m : queue) {
    fuzz::require((m.size == 0) == (m.payload == nullptr), "payload pointer and size disagree");
    if (m.size > 0) {
      if (m.bufferIndex >= TemporaryBuffers::kBase) {
        const std::vector<uint8_t>& slot = engine.temporaryBuffers().slot(m.bufferIndex);
        fuzz::require(m.payload == slot.data() && m.size == slot.size(), "message does not match its temporary buffer");
      } else {
        fuzz::require(m.payload >= begin && m.payload + m.size <= end, "payload outside the buffer just decoded");
        fuzz::require(held, "a message points into a buffer the decoder did not report as held");
      }
    }
    run.messages.push_back({m.type, m.ref, m.path, std::vector<uint8_t>(m.payload, m.payload + m.size)});
    if (m.bufferIndex >= TemporaryBuffers::kBase) engine.releaseTemporary(m.bufferIndex);
  }
  queue.clear();
}

Run decode(const std::vector<std::vector<uint8_t>>& pieces) {
  StateEngineRD_SessionRaw engine;
  SessionRawSeqRDQueue queue;
  Run run;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A copy of its own per buffer, freed once read: a pointer kept into it is then a
    // use after free that AddressSanitizer reports.
    const std::vector<uint8_t> buffer = pieces[i];
    DecodeBuffer b{buffer.data(), buffer.size(), 0};
    bool held = false;
    try {
      held = engine.process(b, queue, i % TemporaryBuffers::kBase);
    } catch (const QMException& e) {
      takeMessages(engine, queue, buffer, true, run);
      run.error = e.what();
      return run;
    }
    fuzz::require(b.readPosition == b.size, "the decoder left bytes of its buffer unread");
    takeMessages(engine, queue, buffer, held, run);
  }
  return run;
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, kMaxCuts));
  for (auto& cut : cuts) cut = input.ConsumeIntegral<uint16_t>();
  const std::vector<uint8_t> stream = input.ConsumeRemainingBytes<uint8_t>();

  std::vector<std::vector<uint8_t>> pieces;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    const std::size_t n = std::min(cut % (stream.size() + 1), stream.size() - at);
    pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());

  const Run whole = decode({stream});
  const Run split = decode(pieces);
  fuzz::require(whole.messages == split.messages, "cutting the stream changed the decoded messages");
  fuzz::require(whole.error.has_value() == split.error.has_value(), "cutting the stream changed whether it throws");
  return 0;
}
