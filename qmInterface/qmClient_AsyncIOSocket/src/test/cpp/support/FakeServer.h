#pragma once
// Starts the fake data server (a Python program) for one test, tells its port and
// reads back what it received. The process is killed when the object goes, and by the
// kernel when the thread that made the object ends (so also when the test crashes):
// make it on a thread that outlives its use, such as the test's own.
#include "ServerProcess.h"

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct FakeServerOptions {
  std::string kind = "new";  ///< "new" (qmDataServer) or "old" (qmServer)
  uint32_t revision = 64471;
  std::string script;        ///< JSON script text (hello, ack, nodes, rules); empty for none
  /// How long the server may take to report its port; shorter only in the tests of a
  /// failed start.
  std::chrono::milliseconds startLimit = kServerStartLimit;
};

/// One received frame as the server's log recorded it; decoded holds the fields the
/// server decoded with Python's struct (paths, values, flags).
struct LoggedFrame {
  int connection = 0;
  uint16_t type = 0;
  uint16_t ref = 0;
  uint32_t length = 0;
  std::string payloadHex;
  boost::property_tree::ptree decoded;
  std::string decodeError;
};

class FakeServer {
 public:
  /// Starts the server and waits for its port; throws std::runtime_error, with the
  /// server's output and error output, when it does not start within options.startLimit.
  explicit FakeServer(const FakeServerOptions& options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return m_port; }
  /// Every frame received so far, in order.
  std::vector<LoggedFrame> frames() const;
  /// The frames of one decoded request ("get", "setBytes", ...), optionally of one path.
  std::vector<LoggedFrame> requests(const std::string& name, const std::string& path = "") const;
  /// Every complete protocol line (up to its line feed) received so far.
  std::vector<std::string> protocolLines() const;
  /// Number of connections accepted so far.
  int connections() const;
  /// Waits until at least n frames are logged; false after the time-out.
  bool waitForFrames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::vector<boost::property_tree::ptree> records() const;
  void removeFiles() const;

  std::string m_logPath;
  std::string m_stderrPath;  ///< the server's error output
  std::string m_scriptPath;
  std::unique_ptr<ServerProcess> m_process;
  uint16_t m_port = 0;
};

/// A local TCP port on which nothing listens (bound once, then closed).
uint16_t unusedPort();

/// Lower-case hex of the bytes of a text, for building expected payloads.
std::string hexOf(const std::string& bytes);

}  // namespace test
}  // namespace quelmar
