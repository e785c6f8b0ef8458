#include "ServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quelmar {
namespace test {

namespace {

/// The most of a server's output and of its error output that a failed start quotes:
/// a traceback's end fits, and a server that printed without end cannot swell the
/// message past reading.
constexpr std::size_t kMaxQuotedBytes = 16384;

using Clock = std::chrono::steady_clock;

std::string lastBytes(const std::string& text) {
  if (text.size() <= kMaxQuotedBytes) return text;
  return "[...]" + text.substr(text.size() - kMaxQuotedBytes);
}

std::string lastBytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "(unreadable: " + path + ")";
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > static_cast<std::streamoff>(kMaxQuotedBytes)
                                   ? size - static_cast<std::streamoff>(kMaxQuotedBytes)
                                   : 0;
  in.seekg(start);
  std::ostringstream text;
  text << in.rdbuf();
  return (start > 0 ? "[...]" : "") + text.str();
}

std::string secondsOf(std::chrono::milliseconds limit) {
  std::ostringstream text;
  text << static_cast<double>(limit.count()) / 1000.0 << " s";
  return text.str();
}

/// Waits until pid has ended or the deadline has passed; true with its status once reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    // Only a server that closed its output or input, and so is on its way out, is
    // waited for here: a short nap between looks costs nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ServerProcess::ServerProcess(std::string name, const std::vector<std::string>& argv, std::string errorPath,
                             bool withInput)
    : m_name(std::move(name)), m_errorPath(std::move(errorPath)) {
  // Everything the child needs is made before the fork: the child of a threaded process
  // may only make system calls until it executes the program.
  std::vector<std::string> args = argv;
  std::vector<char*> childArgv;
  for (auto& a : args) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  const std::string execFailed = "cannot execute " + args.at(0) + "\n";
  // Its own error output, not the test's: ctest reads the test's output until every
  // writer has closed it, so a server left with it would keep a crashed test's run open.
  const int errFd = ::open(m_errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) throw std::runtime_error("cannot create " + m_errorPath + ": " + std::strerror(errno));
  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || (withInput && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
    const int error = errno;
    for (int fd : {errFd, outPipe[0], outPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error("cannot make the pipes of the " + m_name + ": " + std::strerror(error));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server dies with the thread that started it, however the test ends (a crash
    // or a sanitizer's abort runs no destructor). The parent may have died before the
    // request took effect; then nobody would send the signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) ::_exit(127);
    if (withInput && ::dup2(inPipe[0], STDIN_FILENO) < 0) ::_exit(127);
    ::execve(childArgv[0], childArgv.data(), environ);
    const ssize_t ignored = ::write(STDERR_FILENO, execFailed.data(), execFailed.size());
    (void)ignored;
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(outPipe[1]);
  ::close(errFd);
  if (withInput) ::close(inPipe[0]);
  if (pid < 0) {
    ::close(outPipe[0]);
    if (withInput) ::close(inPipe[1]);
    throw std::runtime_error("cannot start the " + m_name + ": " + std::strerror(forkError));
  }
  m_pid = pid;
  m_output = outPipe[0];
  m_input = withInput ? inPipe[1] : -1;
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::awaitReadyLine(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string output;
  for (;;) {
    const std::size_t end = output.find('\n');
    if (end != std::string::npos) {
      const std::string line = output.substr(0, end);
      if (line.compare(0, prefix.size(), prefix) != 0) {
        failStart("printed a first line that does not begin with '" + prefix + "'", output);
      }
      // The server prints nothing more that a test reads; a later write of its ends
      // in a broken pipe rather than in a full one it would wait on.
      closeIfOpen(m_output);
      return line.substr(prefix.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) failStart("did not start within " + secondsOf(limit), output);
    pollfd p{m_output, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) failStart(std::string("could not be waited for: ") + std::strerror(errno), output);
    if (ready <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(m_output, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      output = lastBytes(output + std::string(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    // The end of its output: it has ended, or is on its way out.
    int status = 0;
    if (!reapBy(m_pid, deadline, status)) failStart("closed its output and did not start within " + secondsOf(limit), output);
    m_pid = -1;
    if (WIFEXITED(status)) {
      failStart("exited with status " + std::to_string(WEXITSTATUS(status)) + " before it started", output);
    }
    failStart("was ended by signal " + std::to_string(WTERMSIG(status)) + " before it started", output);
  }
}

void ServerProcess::failStart(const std::string& why, const std::string& output) {
  kill();
  closeIfOpen(m_output);
  closeIfOpen(m_input);
  const std::string errors = lastBytesOfFile(m_errorPath);
  throw std::runtime_error(m_name + " " + why + "; its output: '" + output +
                           "'; its error output: " + (errors.empty() ? "(none)" : errors));
}

void ServerProcess::kill() noexcept {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

void ServerProcess::stop() noexcept {
  closeIfOpen(m_output);
  if (m_input >= 0) {
    // Asked to go, it may finish what it writes; one that ignores its closed input is
    // killed after as long as a start may take.
    closeIfOpen(m_input);
    int status = 0;
    if (m_pid > 0 && reapBy(m_pid, Clock::now() + kServerStartLimit, status)) m_pid = -1;
  }
  kill();
}

}  // namespace test
}  // namespace quelmar
