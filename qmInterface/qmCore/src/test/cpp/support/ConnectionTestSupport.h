#pragma once
// A fake data server and a CoreConnection to it, with helpers that read the server's
// request log and build the frames a script sends.
#include "CoreConnection.h"
#include "FakeServer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct ServerConnection {
  explicit ServerConnection(const FakeServerOptions& options = {}, QMAPIVersion_enum level = QM_API_V6) {
    server = std::make_unique<FakeServer>(options);
    connection = std::make_unique<CoreConnection>("127.0.0.1", server->port(), level);
    connection->connect();
  }
  /// Requests of one decoded name ("get", "setDouble", ...), optionally of one path.
  std::vector<LoggedFrame> requests(const std::string& name, const std::string& path = "") const {
    return server->requests(name, path);
  }
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<CoreConnection> connection;
};

inline FakeServerOptions serverWith(const std::string& script, const std::string& kind = "new",
                                    uint32_t revision = 64471) {
  FakeServerOptions options;
  options.script = script;
  options.kind = kind;
  options.revision = revision;
  return options;
}

inline std::string hexLittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
    out += pair;
  }
  return out;
}

inline std::string hexDouble(double value) {
  uint64_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value), "double is 64 bits");
  std::memcpy(&bits, &value, sizeof(bits));
  return hexLittleEndian(bits, 8);
}

/// Payload hex of a node-value message (type 15): value type, count, path, records.
inline std::string nodeValueHex(uint16_t valueType, uint32_t count, const std::string& path,
                                const std::string& recordsHex) {
  return hexLittleEndian(valueType, 2) + hexLittleEndian(count, 4) + hexLittleEndian(path.size(), 2) + hexOf(path) +
         recordsHex;
}

/// A script frame object sent with reference 0 (as streamed data).
inline std::string streamedFrame(uint16_t valueType, uint32_t count, const std::string& path,
                                 const std::string& recordsHex) {
  return "{\"type\": 15, \"ref\": 0, \"hex\": \"" + nodeValueHex(valueType, count, path, recordsHex) + "\"}";
}

inline std::string asyncReplyHex(uint16_t command, uint16_t result, uint32_t tag) {
  return hexLittleEndian(7, 8) + hexLittleEndian(7, 8) + hexLittleEndian(command, 2) + hexLittleEndian(result, 2) +
         hexLittleEndian(tag, 4);
}

inline std::string readTextFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test
}  // namespace quelmar
