#pragma once
// Runs a piece of a test in a child process of its own and reports what it cost there:
// CPU time, page faults and peak resident memory as the kernel counts them for that
// process alone, so that a bound on memory holds what the work needed, not what the test
// program held before it or what other tests ran beside it.
//
// The time bound holds the work's own user CPU time. The kernel's share is mostly the
// zeroing of pages on their first touch, whose cost per page varies more than tenfold on
// a busy virtual machine; it is bounded by the number of page faults instead, which the
// work alone decides.
#include <cstdint>
#include <functional>
#include <string>

namespace quelmar {
namespace test {

struct ChildOutcome {
  /// The text the body returned (an exception's what() when it threw).
  std::string text;
  bool threw = false;
  /// False in sanitizer builds, where the body runs in this process: the sanitizers'
  /// shadow memory and slower code say nothing about the plain build's costs.
  bool measured = false;
  /// User CPU seconds of the child.
  double userSeconds = 0.0;
  /// CPU seconds the kernel spent for the child: reported, not bounded.
  double kernelSeconds = 0.0;
  /// Minor and major page faults of the child.
  uint64_t pageFaults = 0;
  /// Peak resident bytes of the child, including what it shared with this process when
  /// it began (baselineBytes).
  uint64_t peakBytes = 0;
  /// Resident bytes of this process just before the child was made.
  uint64_t baselineBytes = 0;

  /// What the body itself added to the child's resident memory, at most.
  uint64_t addedBytes() const { return peakBytes > baselineBytes ? peakBytes - baselineBytes : 0; }
};

/// Whether runInChild measures (false in sanitizer builds): work that only proves a
/// bound, such as an input at a limit, may be left out where nothing is measured.
bool measuresInChild();

/// Runs body in a forked child whose address space is limited to addressSpaceBytes, so
/// that a runaway allocation ends there with std::bad_alloc instead of taking the
/// machine, and whose CPU time is limited to cpuLimitSeconds, so that runaway work ends
/// there however busy the machine is. A child that gives no answer within ten times that
/// in wall time is killed. Either fails the test. The body must not need other threads of
/// the test program.
ChildOutcome runInChild(const std::function<std::string()>& body, double cpuLimitSeconds = 60.0,
                        uint64_t addressSpaceBytes = uint64_t(4) << 30);

/// Fails the current test when outcome was measured and exceeds the bounds: user CPU
/// within userSeconds, added resident memory within addedBytes, and page faults within two
/// touches of each page the child may hold (work that keeps freeing and taking large
/// blocks passes the memory bound, not this one).
void expectWithinBounds(const ChildOutcome& outcome, double userSeconds, uint64_t addedBytes);

}  // namespace test
}  // namespace quelmar
