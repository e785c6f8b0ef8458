#pragma once
// Test helpers for discovery on the network. Every such test runs again inside a user
// and network namespace that holds nothing but loopback, so that no datagram can leave
// the machine; where namespaces are refused the test is skipped, never run unconfined.
// A scripted Python responder answers the requests inside the namespace.
#include "ServerProcess.h"
#include "TestSupport.h"
#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quelmar {
namespace test {

constexpr const char* kConfinedVariable = "QM_DISCOVERY_LOOPBACK_NAMESPACE";

inline bool insideLoopbackNamespace() {
  const char* value = std::getenv(kConfinedVariable);
  return value != nullptr && std::string(value) == "1";
}

/// True when every local IPv4 address is a loopback one (and there is one).
inline bool onlyLoopbackAddresses() {
  const auto addresses = getLocalAddresses(0x7FFFFFFF);
  if (addresses.empty()) return false;
  for (const auto& entry : addresses) {
    if (entry.first != kLocalAddressLoopback) return false;
  }
  return true;
}

inline std::string findProgram(const std::vector<const char*>& candidates) {
  for (const char* path : candidates) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

/// Runs argv with the confinement variable set; returns the exit status, or -1 when it
/// did not exit normally. quiet sends its output to /dev/null.
inline int runProgram(const std::vector<std::string>& argv, bool quiet) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::setenv(kConfinedVariable, "1", 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class ConfinedOutcome { Refused, Passed, Failed };

/// Runs the current test again in a fresh user and network namespace with loopback up.
inline ConfinedOutcome rerunCurrentTestConfined() {
  const std::string unshare = findProgram({"/usr/bin/unshare", "/bin/unshare"});
  const std::string ip = findProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
  if (unshare.empty() || ip.empty()) return ConfinedOutcome::Refused;
  const std::string script = "\"$0\" link set lo up && exec \"$1\" \"--gtest_filter=$2\"";
  // A probe first, so that a refused namespace is told apart from a failing test.
  if (runProgram({unshare, "-rn", "/bin/sh", "-c", "\"$0\" link set lo up", ip}, true) != 0) {
    return ConfinedOutcome::Refused;
  }
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return ConfinedOutcome::Refused;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const int status = runProgram({unshare, "-rn", "/bin/sh", "-c", script, ip, std::string(self, length), filter}, false);
  return status == 0 ? ConfinedOutcome::Passed : ConfinedOutcome::Failed;
}

}  // namespace test
}  // namespace quelmar

/// First statement of a test that sends discovery datagrams: outside the namespace it
/// reruns the test inside one (or skips) and returns; inside it makes sure that only
/// loopback is there before anything is sent.
#define QM_RUN_IN_LOOPBACK_NAMESPACE()                                                         \
  do {                                                                                         \
    if (!::quelmar::test::insideLoopbackNamespace()) {                                         \
      const auto outcome = ::quelmar::test::rerunCurrentTestConfined();                        \
      if (outcome == ::quelmar::test::ConfinedOutcome::Refused) {                              \
        GTEST_SKIP() << "user and network namespaces are not available; not run unconfined"; \
      }                                                                                        \
      EXPECT_EQ(outcome, ::quelmar::test::ConfinedOutcome::Passed) << "the confined run failed"; \
      return;                                                                                  \
    }                                                                                          \
    ASSERT_TRUE(::quelmar::test::onlyLoopbackAddresses()) << "the namespace is not loopback-only"; \
  } while (0)

namespace quelmar {
namespace test {

/// The scripted responder (tests/discovery/discovery_responder.py) as a child process;
/// it ends when this object closes its standard input.
class DiscoveryResponder {
 public:
  /// ports, replies: the members of the responder's script (its "log" is added here).
  /// Throws std::runtime_error, with the responder's output and error output, when it
  /// does not report its ports within startLimit.
  DiscoveryResponder(const std::string& ports, const std::string& replies,
                     std::chrono::milliseconds startLimit = kServerStartLimit) {
    static int counter = 0;
    const std::string base = tempHome() + "/responder" + std::to_string(counter++);
    m_logPath = base + ".log";
    const std::string config = base + ".json";
    {
      std::ofstream script(config);
      script << "{\"ports\": " << ports << ", \"replies\": " << replies << ", \"log\": \"" << m_logPath << "\"}";
    }
    m_process = std::make_unique<ServerProcess>(
        "discovery responder", std::vector<std::string>{"/usr/bin/python3", "-B", responderScript(), config},
        base + ".stderr", true);
    std::istringstream words(m_process->awaitReadyLine("PORTS ", startLimit));
    for (unsigned port = 0; words >> port;) m_ports.push_back(static_cast<uint16_t>(port));
  }
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  const std::vector<uint16_t>& ports() const { return m_ports; }
  /// One JSON line per request received so far.
  std::vector<std::string> requestLog() const {
    std::vector<std::string> lines;
    std::ifstream log(m_logPath);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Given by the build: a path taken from __FILE__ breaks wherever the compiler is
  // handed relative source paths (a compiler cache with a base folder does that).
  static std::string responderScript() { return QM_DISCOVERY_RESPONDER; }

  std::unique_ptr<ServerProcess> m_process;
  std::string m_logPath;
  std::vector<uint16_t> m_ports;
};

}  // namespace test
}  // namespace quelmar
