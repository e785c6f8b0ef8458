// Node-value messages as a hostile server sends them, read by the poll path or the get
// path into an event and appended to the node of their path and value type, as the
// session files them: every value type, every API level, with the sample-loss options
// the user may have set. Bad values may throw QMException, nothing else; the event's
// bytes past what the message carried are poisoned, so no node reads stale bytes.
#include "APIDeserialization.h"
#include "CreateEmptyNode.h"
#include "FuzzSupport.h"
#include "QMException.h"
#include "qmNode.h"

#include <map>
#include <utility>

namespace quelmar {
namespace {

/// More messages per input add length, not new behaviour.
constexpr std::size_t kMaxMessages = 64;

enum Options : uint8_t { kPolled = 1, kFillHoles = 2, kDetectLoss = 4, kThrowOnLoss = 8, kEquisampled = 16 };

void exercise(const qmNode& node) {
  // The readers the Python conversion starts with; what they return is not checked here.
  try {
    (void)node.allChunksEmpty();
    (void)node.chunkCount();
    (void)node.getLastTimestamp();
    (void)node.clone();
    (void)node.getLastValue();
  } catch (const QMException&) {
    // A node without a numeric last value says so.
  }
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  static fuzz::EventBuffer buffer;
  FuzzedDataProvider input(data, size);
  const QMAPIVersion_enum level = fuzz::consumeApiLevel(input);
  const uint8_t options = input.ConsumeIntegral<uint8_t>();
  const std::vector<std::string> messages = fuzz::readMessages(input, kMaxMessages);

  std::map<std::pair<std::string, uint32_t>, qmNode::Ptr_t> nodes;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const SessionRawSeqRD_t message = fuzz::nodeValueMessage(messages[i], i);
    try {
      QMEvent& event = buffer.open();
      if ((options & kPolled) != 0) {
        // The poll path hands scope frames to their tracker (the scope target's part).
        if (message.size >= 2 && message.payload[0] == QM_VALUE_SCOPE_WAVE && message.payload[1] == 0) continue;
        fillPolledEvent(message, event);
      } else {
        APIDeserializer::fillEvent(message, event);
      }
      buffer.seal();
      qmNode::Ptr_t& node = nodes[{event.path, event.valueType}];
      if (!node) {
        node = createEmptyNode(static_cast<QMValueType_enum>(event.valueType), level);
        node->setFillHoles((options & kFillHoles) != 0);
        node->setDetectSampleLoss((options & kDetectLoss) != 0);
        node->setThrowOnSampleLoss((options & kThrowOnLoss) != 0);
        node->setEquisampled((options & kEquisampled) != 0);
      }
      node->appendData(event);
    } catch (const QMException&) {
      // What a bad message may cause; the next one is read as usual.
    }
  }
  for (const auto& entry : nodes) {
    if (entry.second) exercise(*entry.second);
  }
  return 0;
}
