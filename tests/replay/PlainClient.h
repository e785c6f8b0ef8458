#pragma once
// The data-server protocol from the client side in plain socket calls and raw bytes:
// the reference that the library's session is measured against.
#include "MessageCodes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace replay {

/// A blocking TCP connection to a server on 127.0.0.1 that has done the handshake
/// (hello line, protocol line, acceptance frame) and nothing else. Every receive gives
/// up after a few seconds, so a server that stops answering cannot hang a benchmark.
/// Failures throw QMIOException. One thread at a time.
class PlainClient {
 public:
  explicit PlainClient(uint16_t port);
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;
  ~PlainClient();

  void send(const std::vector<uint8_t>& bytes);
  /// Receives at most capacity bytes into buffer (at least one); throws on close or timeout.
  std::size_t receive(uint8_t* buffer, std::size_t capacity);
  /// Sends request (a whole frame with reference ref) and reads until the frame of
  /// type last with that reference has come; the other frames that come with it are
  /// dropped.
  void roundTrip(const std::vector<uint8_t>& request, uint16_t ref, MessageCode last);
  /// Sends bytes (whole frames) while reading what comes back, until replies frames of
  /// type reply have come; other frames are dropped. Reading as it writes, so a server
  /// that answers every frame never fills the socket and stops taking the rest.
  void sendCounting(const std::vector<uint8_t>& bytes, MessageCode reply, std::size_t replies);

 private:
  int m_socket = -1;
  std::vector<uint8_t> m_input;  ///< received bytes not yet cut into frames
};

/// A request frame as the library writes it: header, then a text field with path,
/// then the given value bytes.
std::vector<uint8_t> requestFrame(MessageCode code, uint16_t ref, const std::string& path,
                                  const std::vector<uint8_t>& value = {});

/// Sets the reference of an encoded frame, so that one request can be sent many times.
void setFrameRef(std::vector<uint8_t>& frame, uint16_t ref);

}  // namespace replay
}  // namespace quelmar
