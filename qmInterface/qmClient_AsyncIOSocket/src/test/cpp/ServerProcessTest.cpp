// A test server that never starts ends its test with what it printed, instead of hanging
// it or failing with nothing to read. The shared test support has no program of its own;
// its server starter is tested here, beside the fake data server that uses it most.
#include "ServerProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelmar {
namespace {

using test::ServerProcess;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// A server made of a shell script; it tells its process id on its error output first.
std::vector<std::string> shellServer(const std::string& script) {
  return {"/bin/sh", "-c", "echo \"pid $$\" >&2; " + script};
}

/// The process id the server told, read from a message quoting its error output.
pid_t toldPid(const std::string& message) {
  const std::size_t at = message.find("pid ");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(message.substr(at + 4)));
}

std::string errorPath() { return test::tempHome() + "/server-process.stderr"; }

/// Waits until the file holds text: what a server printed before it is waited for must be
/// there however slowly a busy machine started it.
bool fileHolds(const std::string& path, const std::string& text) {
  const auto deadline = Clock::now() + test::kServerStartLimit;
  for (;;) {
    std::ifstream in(path);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (held.find(text) != std::string::npos) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

struct FailedStart {
  const char* name;
  std::vector<std::string> argv;
  milliseconds limit;
  const char* printedFirst;  ///< on its error output before the wait begins; empty for none
  std::vector<const char*> fragments;
};

TEST(ServerProcess, FailedStartSaysWhyWithTheServersOutput) {
  const milliseconds brief(300);
  const FailedStart cases[] = {
      {"silent until the limit", shellServer("printf 'half a line'; echo starting >&2; exec sleep 600"), brief,
       "starting",
       {"test server did not start within 0.3 s", "its output: 'half a line'", "its error output: pid ", "starting"}},
      {"exits at once with an error",
       shellServer("printf partial; echo 'no such device' >&2; exit 3"), test::kServerStartLimit, "",
       {"test server exited with status 3 before it started", "its output: 'partial'", "no such device"}},
      {"ended by a signal", shellServer("echo dying >&2; kill -KILL $$"), test::kServerStartLimit, "",
       {"test server was ended by signal 9 before it started", "its output: ''", "dying"}},
      {"another first line", shellServer("echo 'usage: server'; exec sleep 600"), test::kServerStartLimit, "",
       {"test server printed a first line that does not begin with 'PORT '", "its output: 'usage: server\n'"}},
      {"closes its output and stays", shellServer("exec >&-; echo closed >&2; exec sleep 600"), brief, "closed",
       {"test server closed its output and did not start within 0.3 s"}},
      {"no such program", {"/nonexistent/server"}, test::kServerStartLimit, "",
       {"test server exited with status 127 before it started", "cannot execute /nonexistent/server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server("test server", c.argv, errorPath());
    if (*c.printedFirst != '\0') {
      ASSERT_TRUE(fileHolds(errorPath(), c.printedFirst));
    }
    const auto start = Clock::now();
    std::string message;
    try {
      server.awaitReadyLine("PORT ", c.limit);
      ADD_FAILURE() << "the start did not fail";
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    // A server that ended is told at once, not after the limit.
    EXPECT_LT(Clock::now() - start, test::kServerStartLimit / 2) << message;
    for (const char* fragment : c.fragments) EXPECT_NE(message.find(fragment), std::string::npos) << message;
    // Nothing is left of the server that failed to start.
    const pid_t pid = toldPid(message);
    if (pid > 0) {
      EXPECT_EQ(::kill(pid, 0), -1) << message;
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

TEST(ServerProcess, ReadyLineGivesWhatFollowsThePrefix) {
  ServerProcess server("test server", shellServer("echo 'PORTS 4711 4712'; exec sleep 600"), errorPath());
  EXPECT_EQ(server.awaitReadyLine("PORTS "), "4711 4712");
}

TEST(ServerProcess, ServerWithInputIsAskedToGoAndWaitedFor) {
  // The discovery responder writes its log until it has read the end of its input.
  const std::string marker = test::tempHome() + "/server-process-gone";
  ServerProcess server("test server",
                       shellServer("echo 'PORT 1'; while read line; do :; done; echo gone > '" + marker + "'"),
                       errorPath(), true);
  EXPECT_EQ(server.awaitReadyLine("PORT "), "1");
  server.stop();
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "stop() did not wait for the server to finish";
}

}  // namespace
}  // namespace quelmar
