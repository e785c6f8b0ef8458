#pragma once
// A fake data server and a session connected to it, for the request tests.
#include "ConnectionState.h"
#include "FakeServer.h"

#include <memory>
#include <string>

namespace quelmar {
namespace test {

struct ConnectedSession {
  /// script: the fake server's JSON script; kind "new" connects at level 6, "old" at 1.
  explicit ConnectedSession(const std::string& script = "", const std::string& kind = "new") {
    FakeServerOptions options;
    options.script = script;
    options.kind = kind;
    server = std::make_unique<FakeServer>(options);
    session = createConnectionState();
    session->connect("127.0.0.1", server->port(), kind == "new" ? QM_API_V6 : QM_API_V1);
  }
  /// The last frame the server received (an empty record when none).
  LoggedFrame last() const {
    const auto frames = server->frames();
    return frames.empty() ? LoggedFrame{} : frames.back();
  }
  double getDouble(const char* path) {
    double value = 0;
    session->getDoubleData(path, value);
    return value;
  }
  int64_t getInteger(const char* path) {
    int64_t value = 0;
    session->getIntegerData(path, value);
    return value;
  }

  std::unique_ptr<FakeServer> server;
  std::unique_ptr<ConnectionState> session;
};

}  // namespace test
}  // namespace quelmar
