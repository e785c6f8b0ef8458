#pragma once
// One client of the replay server, served by one thread.
#include "DemodStreamRing.h"
#include "ReplayResponder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {
namespace replay {

/// Serves one accepted socket from the hello line to the client's close or the
/// server's stop: answers requests and, while the client is subscribed, writes the
/// stream as fast as the socket takes it. Replies and stream chunks go out whole, one
/// after the other, so the client only ever sees whole frames. Owns the socket.
class ReplayConnection {
 public:
  /// stopFd becomes readable when the server stops; stream is copied at the first
  /// subscription and must outlive the connection.
  ReplayConnection(int socket, int stopFd, const DemodStreamRing& stream);
  ReplayConnection(const ReplayConnection&) = delete;
  ReplayConnection& operator=(const ReplayConnection&) = delete;
  ~ReplayConnection();

  /// The thread body. Returns when the client closes, the socket fails or the server
  /// stops; reports unexpected failures on stderr and never throws.
  void run() noexcept;

 private:
  /// What a wait saw; all false when it timed out.
  struct Ready {
    bool stopped = false;
    bool readable = false;  ///< data, the client's close or an error: a read will not block
    bool writable = false;
  };

  void serve();
  bool handshake();
  /// Waits until the socket is readable (or writable, when asked), the server stops
  /// or timeoutMs passes (-1: no limit).
  Ready waitFor(bool writable, int timeoutMs);
  /// Reads what the socket has and answers each complete request; false once the
  /// client has closed.
  bool readRequests();
  /// Writes until the socket would block or the piece in flight is done; false once
  /// the client is gone.
  bool writeSome();
  bool wantsToWrite() const;

  int m_socket;
  int m_stopFd;
  const DemodStreamRing& m_prototype;
  std::unique_ptr<DemodStreamRing> m_stream;  ///< this client's copy, from its first subscription
  ReplayResponder m_responder;
  std::vector<uint8_t> m_received;     ///< the read buffer
  std::vector<uint8_t> m_input;        ///< received bytes not yet cut into requests
  std::vector<uint8_t> m_replies;      ///< replies waiting for the piece in flight to finish
  std::vector<uint8_t> m_outgoing;     ///< the replies in flight
  const uint8_t* m_pending = nullptr;  ///< unsent rest of the piece in flight (replies or a stream chunk)
  std::size_t m_pendingSize = 0;
};

}  // namespace replay
}  // namespace quelmar
