/*
 * Starts the Python fake server as a child process with a per-instance log file, error-output file
 * and optional script file, then reads its port from the "PORT " line. The server writes one JSON
 * record per line; every query re-parses the whole log, so its answer reflects only what was
 * written by the time of the call. requests filters frames, and waitForFrames polls it. unusedPort
 * and hexOf are free helpers.
 */
#include "FakeServer.h"

#include "TestSupport.h"

#include <boost/property_tree/json_parser.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quelmar {
namespace test {

namespace {

std::string uniqueBase() {
  static std::atomic<int> counter{0};
  // The process id together with a process-wide atomic counter keeps file names distinct between
  // test processes and between instances within one process.
  return tempHome() + "/fakeserver-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

FakeServer::FakeServer(const FakeServerOptions& options) {
  const std::string base = uniqueBase();
  m_logPath = base + ".log";
  m_stderrPath = base + ".stderr";
  std::vector<std::string> args = {QM_PYTHON, "-B", QM_FAKE_SERVER_SCRIPT, "--kind", options.kind,
                                   "--revision", std::to_string(options.revision), "--log", m_logPath};
  if (!options.script.empty()) {
    m_scriptPath = base + ".json";
    std::ofstream(m_scriptPath) << options.script;
    args.push_back("--script");
    args.push_back(m_scriptPath);
  }
  try {
    m_process = std::make_unique<ServerProcess>("fake server", args, m_stderrPath);
    const std::string port = m_process->awaitReadyLine("PORT ", options.startLimit);
    unsigned value = 0;
    // The reported port must parse as an unsigned number between 1 and 65535; anything else is
    // treated as a failed start.
    if (std::sscanf(port.c_str(), "%u", &value) != 1 || value == 0 || value > 65535) {
      throw std::runtime_error("fake server reported no port: PORT " + port);
    }
    m_port = static_cast<uint16_t>(value);
  } catch (...) {
    m_process.reset();
    removeFiles();
    throw;
  }
}

FakeServer::~FakeServer() {
  m_process.reset();  // before its files go: it may still be writing its log
  removeFiles();
}

void FakeServer::removeFiles() const {
  std::remove(m_logPath.c_str());
  std::remove(m_stderrPath.c_str());
  if (!m_scriptPath.empty()) std::remove(m_scriptPath.c_str());
}

std::vector<boost::property_tree::ptree> FakeServer::records() const {
  std::vector<boost::property_tree::ptree> out;
  std::ifstream in(m_logPath);
  std::string line;
  while (std::getline(in, line)) {
    // getline sets eof when the final line has no newline yet, so such a line is treated as still
    // incomplete.
    if (line.empty() || in.eof()) break;  // a line still being written is left for later
    std::istringstream text(line);
    boost::property_tree::ptree record;
    boost::property_tree::read_json(text, record);
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<LoggedFrame> FakeServer::requests(const std::string& name, const std::string& path) const {
  std::vector<LoggedFrame> out;
  for (auto& frame : frames()) {
    if (frame.decoded.get<std::string>("request", "") != name) continue;
    // An empty path matches frames for any path.
    if (!path.empty() && frame.decoded.get<std::string>("path", "") != path) continue;
    out.push_back(std::move(frame));
  }
  return out;
}

std::vector<LoggedFrame> FakeServer::frames() const {
  std::vector<LoggedFrame> out;
  for (const auto& r : records()) {
    // get without a default throws if a record has no "event" field.
    if (r.get<std::string>("event") != "frame") continue;
    LoggedFrame f;
    f.connection = r.get<int>("conn");
    f.type = r.get<uint16_t>("type");
    f.ref = r.get<uint16_t>("ref");
    f.length = r.get<uint32_t>("length");
    f.payloadHex = r.get<std::string>("payload");
    if (auto decoded = r.get_child_optional("decoded")) f.decoded = *decoded;
    f.decodeError = r.get<std::string>("decodeError", "");
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> FakeServer::protocolLines() const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    // Only lines the server marked as complete are returned.
    if (r.get<std::string>("event") == "line" && r.get<bool>("complete")) out.push_back(r.get<std::string>("text"));
  }
  return out;
}

int FakeServer::connections() const {
  int n = 0;
  for (const auto& r : records()) n += r.get<std::string>("event") == "connect" ? 1 : 0;
  return n;
}

bool FakeServer::waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Re-reads the log every 5 ms and gives up once the deadline has passed.
  while (frames().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero, so bind lets the kernel choose a free loopback port, which getsockname
  // reads back; the socket is closed before the number is returned.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Writes the high nibble first, two lowercase digits per byte; for example, byte 0x5A becomes
    // "5a".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace test
}  // namespace quelmar
