#pragma once
// Helpers shared by the C++ unit tests.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace test
}  // namespace quelmar
