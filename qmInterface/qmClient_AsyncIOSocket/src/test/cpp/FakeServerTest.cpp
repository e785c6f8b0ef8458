// The fake data server of the tests must never outlive the test that started it, and a
// start that fails must say why.
#include "FakeServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelmar {
namespace {

bool somethingListensOn(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

/// Reads fd until its end; false when it is still open after the time-out.
bool readsToTheEnd(int fd, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return true;
  }
}

TEST(FakeServer, CrashedTestLeavesNoServerBehind) {
  // A test that crashed (no destructor ran) once left its server running, with the
  // test's output as the server's error output: ctest, reading that output until every
  // writer closed it, then waited for ever. The "test" here is a child process that
  // starts a server with its output on a pipe, then dies at once.
  int output[2];
  int portPipe[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(portPipe, O_CLOEXEC), 0);
  const pid_t crashing = ::fork();
  ASSERT_GE(crashing, 0);
  if (crashing == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    try {
      test::FakeServer server;
      const uint16_t port = server.port();
      if (::write(portPipe[1], &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port))) ::_exit(2);
      ::kill(::getpid(), SIGKILL);
    } catch (...) {
    }
    ::_exit(2);
  }
  ::close(output[1]);
  ::close(portPipe[1]);
  uint16_t port = 0;
  const bool started = ::read(portPipe[0], &port, sizeof(port)) == static_cast<ssize_t>(sizeof(port));
  ::close(portPipe[0]);
  int status = 0;
  ::waitpid(crashing, &status, 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_TRUE(readsToTheEnd(output[0], std::chrono::seconds(30))) << "the server still holds the test's output";
  ::close(output[0]);
  // The kernel ends the server once its parent is gone; wait for that, not for a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (somethingListensOn(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(somethingListensOn(port)) << "the server outlived its test";
}

TEST(FakeServer, FailedStartSaysWhyWithTheServersErrorOutput) {
  // A start on a busy machine once failed with an empty error output and no word of why.
  struct Case {
    const char* name;
    test::FakeServerOptions options;
    std::vector<const char*> fragments;
  };
  test::FakeServerOptions refused;
  refused.kind = "bogus";
  test::FakeServerOptions hurried;
  hurried.startLimit = std::chrono::milliseconds(0);
  const Case cases[] = {
      {"exits at once", refused,
       {"fake server exited with status 2 before it started", "its error output: ", "invalid choice: 'bogus'"}},
      {"not started within the limit", hurried, {"fake server did not start within 0 s", "its output: ''"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    try {
      test::FakeServer server(c.options);
      ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    for (const char* fragment : c.fragments) EXPECT_NE(message.find(fragment), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quelmar
