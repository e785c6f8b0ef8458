// The high-level get: a whole subtree in one exchange, returned as nodes.
#include "ConnectionStateImpl.h"

#include "APIDeserialization.h"
#include "EventNodeFactory.h"
#include "PayloadEncoding.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "TextHelpers.h"

#include <algorithm>

namespace quelmar {

namespace {

/// The count only reserves room; a corrupt one must not reserve gigabytes.
constexpr uint32_t kMaxReservedNodes = 4096;

}  // namespace

// Sends the path and flags under a fresh reference, waits for the count reply, then hands the
// reserved vector to collectNodes. Only a time-out on the first reply abandons the get; later
// time-outs in collectNodes do not.
std::vector<std::shared_ptr<qmNode>> ConnectionStateImpl::getNodes(const std::string& path, unsigned int flags) {
  checkConnected();
  const EventNodeFactory factory = eventNodeFactory();
  // collectNodes calls both hooks for each value message, so a missing one is rejected before
  // anything is sent.
  if (factory.create == nullptr || factory.append == nullptr) {
    QM_THROW(QMException("No node factory is installed for getting node data."));
  }
  m_request.clear();
  appendText(m_request, path);
  appendLE<uint32_t>(m_request, flags);
  const uint16_t ref = nextRef();
  send(MessageCode::GetNodes, ref);
  std::vector<std::shared_ptr<qmNode>> nodes;
  {
    // The first reply is read and used only inside this block, before any further read of the
    // session.
    const SessionRawSeqRD_t* first = nullptr;
    try {
      first = &pollAndWaitForMsgRef(ref, kReplyTimeout);
    } catch (const QMAPITimeoutException&) {
      // Tell the server to stop; the request leaves with the next flush.
      m_request.clear();
      // The abandon payload is the 32-bit value 1 followed by the reference of the get that timed
      // out.
      appendLE<uint32_t>(m_request, 1);
      appendLE<uint16_t>(m_request, ref);
      // The abandon request takes its own fresh reference, so nothing that answers it can be
      // mistaken for a reply to the get.
      send(MessageCode::AbandonGet, nextRef(), false);
      throw;
    }
    if (!first->is(MessageCode::GetNodesCount)) reportCommandError(*first);
    const uint8_t* cursor = first->payload;
    // The count only sizes the reservation: a count of 10 reserves 10, a count of 4 000 000 000
    // reserves 4096. readUInt32 is bounded by the payload end.
    nodes.reserve(std::min(readUInt32(cursor, first->payload + first->size), kMaxReservedNodes));
  }
  // The event is made once and reused by every later call as the target that fillEvent overwrites.
  if (!m_nodeEvent) m_nodeEvent = std::make_unique<QMEvent>();
  return collectNodes(ref, factory, std::move(nodes));
}

// Consumes the replies for ref until GetNodesEnd. Consecutive value messages with the same
// lowercased path go into one node, and a new path starts a new node of the event's value type.
// Error replies are logged and only remembered, so the loop still drains every reply up to the end
// before it throws.
std::vector<std::shared_ptr<qmNode>> ConnectionStateImpl::collectNodes(uint16_t ref, const EventNodeFactory& factory,
                                                                       std::vector<std::shared_ptr<qmNode>> nodes) {
  std::string currentPath;
  std::shared_ptr<qmNode> current;
  bool failed = false;
  for (;;) {
    const SessionRawSeqRD_t& message = pollAndWaitForMsgRef(ref, kReplyTimeout);
    if (message.is(MessageCode::NodeValue)) {
      APIDeserializer::fillEvent(message, *m_nodeEvent);
      std::string eventPath = asciiLowerCase(m_nodeEvent->path);
      // The comparison ignores case and looks only at the previous path: paths a, A, b give two
      // nodes, but a, b, a give three.
      if (!current || eventPath != currentPath) {
        current = factory.create(static_cast<QMValueType_enum>(m_nodeEvent->valueType), m_apiLevel);
        nodes.push_back(current);
        currentPath = std::move(eventPath);
      }
      factory.append(*current, *m_nodeEvent);
    } else if (message.is(MessageCode::Error)) {  // a node that failed: status and path
      const uint8_t* cursor = message.payload;
      const uint8_t* end = message.payload + message.size;
      const uint16_t status = readUInt16(cursor, end);
      const std::string failedPath = readLengthPrefixedString(cursor, end);
      QM_LOG(logging::error) << "Getting node '" << asciiLowerCase(failedPath) << "' failed with error " << status << ".";
      failed = true;
    } else if (message.is(MessageCode::GetNodesEnd)) {
      if (failed) {
        QM_THROW(QMException("Getting one or more nodes from the data server failed. Refer to the log file for a "
                             "list of the nodes that failed."));
      }
      return nodes;
    } else {
      QM_THROW(QMException("Unexpected message from the data server while getting node data."));
    }
  }
}

}  // namespace quelmar
