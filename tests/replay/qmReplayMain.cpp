// qmReplay: the replay data server and its plain reader from the command line, for
// benchmarks that run in another process (the Python poll benchmark).
//
//   qmReplay serve [--stdin-lifeline]
//       Serves on 127.0.0.1 and prints "PORT <n>" once it accepts. Runs until SIGINT
//       or SIGTERM, and with --stdin-lifeline also until its standard input closes, so
//       that it goes with the process that started it.
//   qmReplay read --port P [--seconds S] [--columns]
//       Reads the stream for S seconds (default 2) with the plain reader, counting the
//       samples or, with --columns, transposing them into preallocated columns, and
//       prints "samples_per_second", "cpu_ns_per_sample" and "timestamp_gaps" lines.
#include "DemodColumns.h"
#include "PlainStreamReader.h"
#include "ReplayServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using quelmar::replay::DemodColumns;
using quelmar::replay::PlainStreamReader;
using quelmar::replay::ReplayServer;

/// Samples per read call: small enough to look at the clock often.
constexpr std::size_t kSamplesPerRead = 1u << 16;
/// Rows of the column arrays: beyond the caches, as the arrays of a real poll are.
constexpr std::size_t kColumnRows = 1u << 20;

int usage() {
  std::cerr << "usage: qmReplay serve [--stdin-lifeline]\n"
               "       qmReplay read --port P [--seconds S] [--columns]\n";
  return 2;
}

int serve(bool stdinLifeline) {
  // Blocked before any thread starts, so that every thread inherits the mask and the
  // signals arrive only through the descriptor.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::cerr << "qmReplay: signalfd: " << std::strerror(errno) << std::endl;
    return 1;
  }
  ReplayServer server;
  std::cout << "PORT " << server.port() << std::endl;
  pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinLifeline ? STDIN_FILENO : -1, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "qmReplay: poll: " << std::strerror(errno) << std::endl;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      char discard[256];
      if (::read(STDIN_FILENO, discard, sizeof discard) <= 0) break;
    }
  }
  server.stop();
  ::close(signalFd);
  return 0;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int read(uint16_t port, double seconds, bool columns) {
  PlainStreamReader reader(port);
  DemodColumns target(columns ? kColumnRows : 1);
  auto readSome = [&] {
    return columns ? reader.readColumns(kSamplesPerRead, target) : reader.count(kSamplesPerRead);
  };
  readSome();  // the stream is flowing and the buffers are warm before the clock starts
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  std::size_t samples = 0;
  double elapsed = 0;
  do {
    samples += readSome();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  const double cpu = cpuSeconds() - cpuStart;
  std::cout << "samples_per_second " << static_cast<double>(samples) / elapsed << "\n"
            << "cpu_ns_per_sample " << 1e9 * cpu / static_cast<double>(samples) << "\n"
            << "timestamp_gaps " << reader.timestampGaps() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  try {
    if (args[0] == "serve") {
      bool lifeline = false;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--stdin-lifeline") return usage();
        lifeline = true;
      }
      return serve(lifeline);
    }
    if (args[0] == "read") {
      long port = 0;
      double seconds = 2.0;
      bool columns = false;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--columns") {
          columns = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
          port = std::strtol(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
          seconds = std::strtod(args[++i].c_str(), nullptr);
        } else {
          return usage();
        }
      }
      if (port <= 0 || port > 65535 || !(seconds > 0)) return usage();
      return read(static_cast<uint16_t>(port), seconds, columns);
    }
  } catch (const std::exception& e) {
    std::cerr << "qmReplay: " << e.what() << std::endl;
    return 1;
  }
  return usage();
}
