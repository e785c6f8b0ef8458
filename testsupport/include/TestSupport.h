#pragma once
// Helpers shared by the C++ unit tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace quelmar {
namespace test {

/// The temporary folder that this test process uses as HOME (USER points at a
/// unique name too), created by the shared test main and removed at exit.
const std::string& tempHome();

/// Runs call and expects an exception of type E whose what() contains fragment.
template <class E, class Call>
void expectThrowWith(Call&& call, const std::string& fragment) {
  try {
    call();
    ADD_FAILURE() << "expected an exception containing '" << fragment << "'";
  } catch (const E& e) {
    EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos)
        << "message '" << e.what() << "' lacks '" << fragment << "'";
  }
}

/// Polls pred every millisecond; false when it stays false for the whole timeout. The
/// default is generous because a passing test returns at once: only a loaded machine (a
/// sanitizer build on two cores) ever waits long.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test
}  // namespace quelmar
