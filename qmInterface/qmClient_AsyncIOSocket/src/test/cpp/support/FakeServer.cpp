#include "FakeServer.h"

#include "TestSupport.h"

#include <boost/property_tree/json_parser.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quelmar {
namespace test {

namespace {

std::string uniqueBase() {
  static std::atomic<int> counter{0};
  return tempHome() + "/fakeserver-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

/// Reads the "PORT <n>" line from the server's stdout, waiting at most 20 s.
uint16_t readPortLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("fake server did not report its port");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c[64];
    const ssize_t n = ::read(fd, c, sizeof(c));
    if (n <= 0) throw std::runtime_error("fake server ended before reporting its port");
    line.append(c, static_cast<std::size_t>(n));
  }
  unsigned port = 0;
  if (std::sscanf(line.c_str(), "PORT %u", &port) != 1) throw std::runtime_error("bad port line: " + line);
  return static_cast<uint16_t>(port);
}

/// Starts the server with its error output in stderrPath; its port line arrives on portFd.
pid_t spawnServer(std::vector<std::string>& args, const std::string& stderrPath, int& portFd) {
  // Everything the child needs is made before the fork: the child of a threaded
  // process may only make system calls until it executes the interpreter.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own error output, not the test's: ctest reads the test's output until every
  // writer has closed it, so a server left with it would keep a crashed test's run open.
  const int errFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) throw std::runtime_error("cannot create " + stderrPath + ": " + std::strerror(errno));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(errFd);
    throw std::runtime_error("pipe failed");
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server dies with the thread that started it, however the test ends (a crash
    // or a sanitizer's abort runs no destructor). The parent may have died before the
    // request took effect; then nobody would send the signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::dup2(pipeFds[1], STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) ::_exit(127);
    ::execve(QM_PYTHON, argv.data(), environ);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(pipeFds[1]);
  ::close(errFd);
  if (pid < 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error(std::string("cannot start the fake server: ") + std::strerror(forkError));
  }
  portFd = pipeFds[0];
  return pid;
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
  int portFd = -1;
  m_pid = spawnServer(args, m_stderrPath, portFd);
  try {
    m_port = readPortLine(portFd);
  } catch (const std::exception& e) {
    ::close(portFd);
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    std::ifstream err(m_stderrPath);
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    std::remove(m_stderrPath.c_str());
    std::remove(m_logPath.c_str());
    if (!m_scriptPath.empty()) std::remove(m_scriptPath.c_str());
    throw std::runtime_error(std::string(e.what()) + "; its error output: " + said);
  }
  ::close(portFd);
}

FakeServer::~FakeServer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  std::remove(m_logPath.c_str());
  std::remove(m_stderrPath.c_str());
  if (!m_scriptPath.empty()) std::remove(m_scriptPath.c_str());
}

std::vector<boost::property_tree::ptree> FakeServer::records() const {
  std::vector<boost::property_tree::ptree> out;
  std::ifstream in(m_logPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || in.eof()) break;  // a line still being written is left for later
    std::istringstream text(line);
    boost::property_tree::ptree record;
    boost::property_tree::read_json(text, record);
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<LoggedFrame> FakeServer::frames() const {
  std::vector<LoggedFrame> out;
  for (const auto& r : records()) {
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
  while (frames().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace test
}  // namespace quelmar
