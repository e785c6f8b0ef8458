// Vector-transfer frames as a hostile server streams them for one node: each read by
// the poll path into an event and appended to the node that reassembles the transfer,
// which the session keeps across polls and whose finished vectors it hands over after
// a poll. A finished vector holds whole elements and only bytes the frames carried.
#include "APIDeserialization.h"
#include "CreateEmptyNode.h"
#include "FuzzSupport.h"
#include "QMException.h"
#include "ValueNodes.h"

namespace quelmar {
namespace {

constexpr std::size_t kMaxMessages = 64;
const std::string kPath = "/dev1/vector";

/// The node-value head of one vector frame: value type 67, count 1, the path.
std::string vectorMessage(const std::string& frame) {
  std::string text;
  const auto put = [&text](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(QM_VALUE_VECTOR_DATA, 2);
  put(1, 4);
  put(kPath.size(), 2);
  return text + kPath + frame;
}

/// Hands the finished vectors over as the session does after a poll, and reads them.
void deliver(qmData<CoreVectorData>& source) {
  if (source.allChunksEmpty()) return;
  qmData<CoreVectorData> delivered(true);
  delivered.chunks().splice(delivered.chunks().end(), source.chunks());
  for (const auto& chunk : delivered.chunks()) {
    for (const CoreVectorData& sample : chunk->samples) {
      fuzz::require(sample.vector != nullptr, "a delivered vector without bytes");
      const uint32_t width = vectorElementSize(static_cast<int32_t>(sample.elementType));
      if (sample.flags == 0) {
        fuzz::require(width != 0, "a finished vector of an unknown element type");
        fuzz::require(sample.vector->size() % width == 0, "a finished vector holds part of an element");
      } else {
        fuzz::require(sample.vector->empty(), "a failed vector holds bytes");
      }
      volatile uint8_t sum = 0;
      for (uint8_t byte : *sample.vector) sum = static_cast<uint8_t>(sum + byte);
    }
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
  const uint64_t polls = input.ConsumeIntegral<uint64_t>();  // bit i: a poll ends after frame i
  const std::vector<std::string> frames = fuzz::readMessages(input, kMaxMessages);

  const auto node = std::dynamic_pointer_cast<qmData<CoreVectorData>>(createEmptyNode(QM_VALUE_VECTOR_DATA, level));
  fuzz::require(node != nullptr, "the vector value type does not make a vector node");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string text = vectorMessage(frames[i]);
    try {
      fillPolledEvent(fuzz::nodeValueMessage(text, i), buffer.open());
      node->appendData(buffer.seal());
    } catch (const QMException&) {
      // A frame the reader refuses is thrown to the poller; the transfer state stays.
    }
    if (((polls >> (i % 64)) & 1u) != 0) deliver(*node);
  }
  deliver(*node);
  return 0;
}
