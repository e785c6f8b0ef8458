#pragma once
// The replay server's answers to requests, kept apart from the socket so that the
// answers can be looked at without one.
#include "ReplayWire.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace replay {

/// Answers the requests of one client from a small node table of the simulated device
/// (server revision, clock bases, a demodulator rate and enable, an output amplitude)
/// and keeps whether the client subscribed to the stream. Enough for a session to open,
/// subscribe, poll, get and set, and to upload a vector (every well-formed block is
/// acknowledged and dropped); every other request gets an error reply, so that no
/// client waits for an answer that never comes. One per connection, used by its thread.
class ReplayResponder {
 public:
  ReplayResponder();

  /// Appends the frames that answer request to out (none for the asynchronous
  /// subscription codes and for subscriptions sent with reference 0).
  void answer(const WireFrame& request, std::vector<uint8_t>& out);
  /// Whether the stream is to flow: subscribed and not unsubscribed since.
  bool streaming() const { return m_streaming; }

 private:
  /// A node holds a double (value type 1) or an integer (value type 2).
  struct Node {
    uint16_t valueType;
    double value;
  };

  void get(const WireFrame& request, std::vector<uint8_t>& out);
  void set(const WireFrame& request, uint16_t valueType, std::vector<uint8_t>& out);
  void subscription(const WireFrame& request, std::vector<uint8_t>& out);
  void vectorChunk(const WireFrame& request, std::vector<uint8_t>& out);
  void appendValue(const std::string& path, uint16_t valueType, double value, uint16_t ref,
                   std::vector<uint8_t>& out) const;

  std::map<std::string, Node> m_nodes;  ///< by lower-case path
  bool m_streaming = false;
};

}  // namespace replay
}  // namespace quelmar
