#pragma once
// A fake data server and a client session opened on it, with helpers that read back
// what the session sent (usage records among it) and check JSON texts with Python.
#include "CoreServer.h"
#include "CoreServerImpl.h"
#include "ConnectionTestSupport.h"
#include "FakeServer.h"
#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct ServerSession {
  explicit ServerSession(const FakeServerOptions& options = {}, QMAPIVersion_enum level = QM_API_V6)
      : server(options) {
    CoreServer::setClientKind("Python");
    session.open("127.0.0.1", server.port(), level);
  }
  impl::CoreServerImpl& impl() { return session.implementation(); }

  /// Requests of one decoded name ("get", "setBytes", ...), optionally of one path.
  std::vector<LoggedFrame> requests(const std::string& name, const std::string& path = "") const {
    return server.requests(name, path);
  }

  /// The texts written to the server's usage node, in order.
  std::vector<std::string> usageRecords() const {
    std::vector<std::string> out;
    for (const auto& frame : requests("setBytes", "/QM/RAW/SYSTEM/USAGEEVENT")) {
      out.push_back(fromHex(frame.decoded.get<std::string>("value")));
    }
    return out;
  }

  static std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }

  FakeServer server;
  CoreServer session;
};

/// The JSON text as Python's json.loads reads it, written back by json.dumps with sorted
/// keys; "ERROR ..." when Python refuses it.
inline std::string pythonJson(const std::string& text) {
  const std::string file = tempHome() + "/json-check.txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      "/usr/bin/python3 -c \"import json,sys\n"
      "try:\n  print(json.dumps(json.loads(open(sys.argv[1], encoding='utf-8').read()), sort_keys=True))\n"
      "except ValueError as e:\n  print('ERROR', e)\" " +
      file;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "ERROR popen";
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace test
}  // namespace quelmar
