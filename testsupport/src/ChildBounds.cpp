/*
 * Runs a test body in a forked child with caps on its address space and CPU time, and reads the
 * body's result back over a pipe as one tag letter followed by text. It then reaps the child with
 * wait4 to record its CPU seconds, page faults and peak resident size. expectWithinBounds compares
 * those figures against limits the test passes in. Sanitized builds run the body in this process
 * instead and record nothing, so the checks are skipped.
 */
#include "ChildBounds.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// With this defined, runInChild runs the body in-process and measuresInChild returns false.
#define QM_CHILD_BOUNDS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_CHILD_BOUNDS_SANITIZED 1
#endif

namespace quelmar {
namespace test {

namespace {

// Reads the kiB figure on the VmRSS line, so "VmRSS: 2048 kB" gives 2097152; returns 0 when no
// such line is found.
[[maybe_unused]] uint64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// Catches only std::exception; anything else propagates to the caller.
[[maybe_unused]] ChildOutcome runHere(const std::function<std::string()>& body) {
  ChildOutcome outcome;
  try {
    outcome.text = body();
  } catch (const std::exception& e) {
    outcome.threw = true;
    outcome.text = e.what();
  }
  return outcome;
}

// Resumes after partial writes and retries on EINTR, but gives up silently on any other error or a
// zero-byte write.
[[maybe_unused]] void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Scales the CPU limit into a wall-clock deadline, so a 2 s CPU limit allows 20 s of waiting.
[[maybe_unused]] constexpr double kWallTimesCpuLimit = 10.0;

[[maybe_unused]] double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

bool measuresInChild() {
#ifdef QM_CHILD_BOUNDS_SANITIZED
  return false;
#else
  return true;
#endif
}

ChildOutcome runInChild(const std::function<std::string()>& body, double cpuLimitSeconds, uint64_t addressSpaceBytes) {
#ifdef QM_CHILD_BOUNDS_SANITIZED
  (void)cpuLimitSeconds;
  (void)addressSpaceBytes;
  return runHere(body);
#else
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  ChildOutcome outcome;
  // Taken before the fork, since the child starts with the parent's resident pages.
  outcome.baselineBytes = residentBytes();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The child sets both limits before running the body, so the body runs under them.
    const rlimit limit{addressSpaceBytes, addressSpaceBytes};
    ::setrlimit(RLIMIT_AS, &limit);
    // Rounds the soft CPU limit up to whole seconds, so 1.5 becomes 2 with a hard limit of 3;
    // crossing the soft limit raises SIGXCPU.
    const auto cpuLimit = static_cast<rlim_t>(std::ceil(cpuLimitSeconds));
    const rlimit cpu{cpuLimit, cpuLimit + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string answer;
    try {
      // 'R' marks a returned value and 'T' a thrown message; the parent splits on this first
      // character.
      answer = "R" + body();
    } catch (const std::exception& e) {
      answer = std::string("T") + e.what();
    } catch (...) {
      answer = "Tunknown exception";
    }
    writeAll(fds[1], answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  // Runaway work ends at its CPU limit whatever the load; the wall clock only catches a
  // child that waits without working, and a busy machine may stretch its work many times.
  const double wallSeconds = kWallTimesCpuLimit * cpuLimitSeconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
  bool timedOut = false;
  // Reads until end of file, which comes once the child exits and its write end closes; each poll
  // waits at most for the time left.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd waiting{fds[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout returns to the top, where the recomputed time left ends the loop.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Whether or not the child was killed, wait4 reaps it here and fills usage.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    ADD_FAILURE() << "the child gave no answer within " << wallSeconds << " s";
    return outcome;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    ADD_FAILURE() << "the child ran past its limit of " << cpuLimitSeconds << " s of CPU";
    return outcome;
  }
  // Covers a nonzero exit, any other signal, and a child that wrote nothing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
    ADD_FAILURE() << "the child ended without an answer (status " << status << ")";
    return outcome;
  }
  outcome.threw = answer[0] == 'T';
  outcome.text = answer.substr(1);
  outcome.measured = true;
  outcome.userSeconds = seconds(usage.ru_utime);
  outcome.kernelSeconds = seconds(usage.ru_stime);
  outcome.pageFaults = static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt);
  // Linux reports ru_maxrss in kiB.
  outcome.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return outcome;
#endif
}

// Unmeasured outcomes from sanitized builds pass without checks.
void expectWithinBounds(const ChildOutcome& outcome, double userSeconds, uint64_t addedBytes) {
  if (!outcome.measured) return;
  EXPECT_LE(outcome.userSeconds, userSeconds)
      << "user CPU seconds of the child (" << outcome.kernelSeconds << " s in the kernel)";
  const uint64_t pageBytes = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Allows two faults per page of baseline plus allowed bytes; with 4096-byte pages, 40 MiB plus 8
  // MiB gives 24576.
  EXPECT_LE(outcome.pageFaults, 2 * (outcome.baselineBytes + addedBytes) / pageBytes) << "page faults of the child";
  EXPECT_LE(outcome.addedBytes(), addedBytes)
      << "resident bytes the child added (peak " << outcome.peakBytes << ", baseline " << outcome.baselineBytes << ")";
}

}  // namespace test
}  // namespace quelmar
