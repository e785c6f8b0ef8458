/*
 * Encodes reply frames and parses text fields from received bodies, throwing QMIOException when a
 * length does not fit.
 */
#include "ReplayWire.h"

#include "QMException.h"

#include <string>

namespace quelmar {
namespace replay {

void appendFrame(std::vector<uint8_t>& out, MessageCode code, uint16_t ref, const std::vector<uint8_t>& body) {
  FrameHeader header;
  header.type = wireCode(code);
  // The declared length counts the 12-byte header as well as the body.
  header.length = static_cast<uint32_t>(FrameHeader::kSize + body.size());
  header.ref = ref;
  const std::size_t at = out.size();
  // The header is encoded into the grown buffer after the resize, because resizing may move out's
  // data.
  out.resize(at + FrameHeader::kSize);
  header.encode(out.data() + at);
  out.insert(out.end(), body.begin(), body.end());
}

void checkFrameLength(uint32_t length) {
  if (length < FrameHeader::kSize || length > kMaxReplayFrame) {
    QM_THROW(QMIOException("frame length " + std::to_string(length) + " outside [" +
                           std::to_string(FrameHeader::kSize) + ", " + std::to_string(kMaxReplayFrame) + "]"));
  }
}

std::string readText(const uint8_t* body, std::size_t size, std::size_t& at) {
  // Needs the two bytes of the length field at body[at].
  if (size < at + 2) {
    QM_THROW(QMIOException("text length field at " + std::to_string(at) + " past body of " + std::to_string(size)));
  }
  const std::size_t length = loadLE16(body + at);
  // The first check guarantees this subtraction cannot wrap, and the order avoids overflowing at +
  // 2 + length. Example: size 10, at 0, length 9 gives 8 < 9 and throws.
  if (size - at - 2 < length) {
    QM_THROW(QMIOException("text of " + std::to_string(length) + " bytes past body of " + std::to_string(size)));
  }
  std::string text(reinterpret_cast<const char*>(body + at + 2), length);
  at += 2 + length;
  return text;
}

}  // namespace replay
}  // namespace quelmar
