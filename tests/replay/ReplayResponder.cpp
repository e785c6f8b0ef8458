/*
 * Builds the replay server's reply frames for one client's requests. The constructor fills a
 * path-keyed table from kNodeRows. answer dispatches on the request's message code to get, set,
 * subscription or vectorChunk; each one parses the body with readText and appends frames to out.
 * Get and set first append a match count and then, on a match, a NodeValue frame built by
 * appendValue. Subscriptions only change m_streaming, which callers read through streaming(). A
 * body that fails to parse, or a code not handled here, ends in one Error frame with status 0x8000
 * under the request's reference.
 */
#include "ReplayResponder.h"

#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "QMException.h"
#include "ReplayDevice.h"
#include "TextHelpers.h"

#include <cmath>
#include <fnmatch.h>

namespace quelmar {
namespace replay {

namespace {

/// The status of a request the server cannot serve.
constexpr uint16_t kStatusGeneral = 0x8000;

// One starting node: its wire value type and its value, held as a double even for integer nodes.
struct NodeRow {
  const char* path;
  uint16_t valueType;
  double value;
};

const NodeRow kNodeRows[] = {
    {"/qm/about/revision", QM_VALUE_INTEGER, static_cast<double>(kServerRevision)},
    {"/qm/clockbase", QM_VALUE_DOUBLE, kClockBase},
    {"/dev1234/clockbase", QM_VALUE_DOUBLE, kClockBase},
    {"/dev1234/system/properties/timebase", QM_VALUE_DOUBLE, 1.0 / kClockBase},
    {"/dev1234/demods/0/rate", QM_VALUE_DOUBLE, kClockBase / static_cast<double>(kTimestampStep)},
    {"/dev1234/demods/0/enable", QM_VALUE_INTEGER, 1},
    {"/dev1234/sigouts/0/amplitudes/0", QM_VALUE_DOUBLE, 0.5},
};

/// Whether a subscription path names the stream: the path itself in any letter case,
/// or a pattern whose "*" covers it within one path level.
bool namesStream(const std::string& path) {
  const std::string lower = asciiLowerCase(path);
  return lower == kStreamPath || fnmatch(lower.c_str(), kStreamPath, FNM_PATHNAME) == 0;
}

}  // namespace

ReplayResponder::ReplayResponder() {
  for (const NodeRow& row : kNodeRows) m_nodes[row.path] = Node{row.valueType, row.value};
}

void ReplayResponder::answer(const WireFrame& request, std::vector<uint8_t>& out) {
  // A malformed body is answered like an unknown request: the connection stays in step.
  try {
    switch (static_cast<MessageCode>(request.type)) {
      case MessageCode::ListNodes:
        // Nothing is listed: the client then leaves out its usage report.
        appendFrame(out, MessageCode::ListText, request.ref, {0});
        return;
      case MessageCode::GetValue:
        get(request, out);
        return;
      case MessageCode::SetDouble:
        set(request, QM_VALUE_DOUBLE, out);
        return;
      case MessageCode::SetInteger:
        set(request, QM_VALUE_INTEGER, out);
        return;
      case MessageCode::Subscribe:
      case MessageCode::SubscribeAsync:
      case MessageCode::Unsubscribe:
      case MessageCode::UnsubscribeAsync:
        subscription(request, out);
        return;
      case MessageCode::Sync:
        appendFrame(out, MessageCode::Synced, request.ref, {});
        return;
      case MessageCode::Update:
        appendFrame(out, MessageCode::Updated, request.ref, {});
        return;
      case MessageCode::VectorChunk:
        vectorChunk(request, out);
        return;
      default:
        break;
    }
  } catch (const QMIOException&) {
  }
  // Both an unhandled code and a caught QMIOException end here. The shown handlers all throw
  // before appending anything, so the request gets only this frame, with the same status whatever
  // went wrong.
  std::vector<uint8_t> status;
  appendLE<uint16_t>(status, kStatusGeneral);
  appendFrame(out, MessageCode::Error, request.ref, status);
}

void ReplayResponder::get(const WireFrame& request, std::vector<uint8_t>& out) {
  std::size_t at = 0;
  // The lookup ignores letter case and needs an exact path, with no wildcards. Bytes after the
  // path are ignored.
  const std::string path = asciiLowerCase(readText(request.body, request.size, at));
  const auto found = m_nodes.find(path);
  std::vector<uint8_t> count;
  appendLE<uint32_t>(count, found == m_nodes.end() ? 0 : 1);
  appendFrame(out, MessageCode::MatchCount, request.ref, count);
  if (found != m_nodes.end()) appendValue(path, found->second.valueType, found->second.value, request.ref, out);
}

void ReplayResponder::set(const WireFrame& request, uint16_t valueType, std::vector<uint8_t>& out) {
  std::size_t at = 0;
  const std::string path = asciiLowerCase(readText(request.body, request.size, at));
  // readText leaves at no greater than size, so this subtraction cannot wrap. The value must be
  // exactly 8 bytes.
  if (request.size - at != 8) {
    QM_THROW(QMIOException("set value of " + std::to_string(request.size - at) + " bytes, expected 8"));
  }
  // The message code decides how the 8 bytes are read, not the node's own type.
  const double value = valueType == QM_VALUE_DOUBLE ? readLE<double>(request.body + at)
                                                    : static_cast<double>(readLE<int64_t>(request.body + at));
  const auto found = m_nodes.find(path);
  std::vector<uint8_t> count;
  appendLE<uint32_t>(count, found == m_nodes.end() ? 0 : 1);
  appendFrame(out, MessageCode::SetCount, request.ref, count);
  // An unknown path gets a count of 0 and no value frame. The table never grows.
  if (found == m_nodes.end()) return;
  Node& node = found->second;
  // An integer node truncates toward zero. For example, SetDouble 2.7 on an integer node stores 2,
  // and the echo below is sent as the double 2.0, because it uses the request's value type.
  node.value = node.valueType == QM_VALUE_INTEGER ? std::trunc(value) : value;
  appendValue(path, valueType, node.value, request.ref, out);
}

void ReplayResponder::subscription(const WireFrame& request, std::vector<uint8_t>& out) {
  std::size_t at = 0;
  // The path is not lowered here: namesStream lowers it itself, but the "*" test below is exact.
  const std::string path = readText(request.body, request.size, at);
  const auto code = static_cast<MessageCode>(request.type);
  const bool subscribe = code == MessageCode::Subscribe || code == MessageCode::SubscribeAsync;
  if (subscribe && namesStream(path)) m_streaming = true;
  // A bare "*" stops the stream on unsubscribe, even though subscribing to "*" does not start it.
  if (!subscribe && (path == "*" || namesStream(path))) m_streaming = false;
  // The streaming state has already changed, so a silent request still takes effect.
  if (request.ref == 0 || code == MessageCode::SubscribeAsync || code == MessageCode::UnsubscribeAsync) return;
  appendFrame(out, subscribe ? MessageCode::Subscribed : MessageCode::Unsubscribed, request.ref, {});
}

void ReplayResponder::vectorChunk(const WireFrame& request, std::vector<uint8_t>& out) {
  std::size_t at = 0;
  // The path is read only to move at past it.
  readText(request.body, request.size, at);
  // total (u64), offset (u64), count (u32), element type (u8), then the elements.
  constexpr std::size_t kFields = 8 + 8 + 4 + 1;
  if (request.size - at < kFields) {
    QM_THROW(QMIOException("vector block of " + std::to_string(request.size - at) + " bytes after its path"));
  }
  const uint64_t total = readLE<uint64_t>(request.body + at);
  const uint64_t offset = readLE<uint64_t>(request.body + at + 8);
  const uint32_t count = readLE<uint32_t>(request.body + at + 16);
  // The type byte is the last of the 21 fixed bytes, at offset 8 + 8 + 4.
  const uint32_t elementSize = vectorElementSize(request.body[at + 20]);
  const std::size_t elements = request.size - at - kFields;
  // A zero element size rejects an unknown type. The product is taken in 64 bits, so it cannot
  // overflow. Testing offset first lets total - offset stand in for offset + count without
  // wrapping. Example: total 100, offset 90, count 20 gives 20 > 10, so the block is rejected.
  if (elementSize == 0 || elements != uint64_t{count} * elementSize || offset > total || count > total - offset) {
    QM_THROW(QMIOException("vector block of " + std::to_string(count) + " elements at " + std::to_string(offset) +
                           " of " + std::to_string(total) + " does not match its " + std::to_string(elements) +
                           " bytes"));
  }
  // The elements themselves are not kept.
  appendFrame(out, MessageCode::VectorAck, request.ref, {});
}

void ReplayResponder::appendValue(const std::string& path, uint16_t valueType, double value, uint16_t ref,
                                  std::vector<uint8_t>& out) const {
  // The block is: u16 value type, u32 count 1, the path as a text field, then the 8-byte value.
  std::vector<uint8_t> block;
  appendLE<uint16_t>(block, valueType);
  appendLE<uint32_t>(block, 1);
  appendText(block, path);
  if (valueType == QM_VALUE_INTEGER) {
    appendLE<int64_t>(block, static_cast<int64_t>(value));
  } else {
    appendLE<double>(block, value);
  }
  appendFrame(out, MessageCode::NodeValue, ref, block);
}

}  // namespace replay
}  // namespace quelmar
