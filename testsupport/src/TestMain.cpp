// Shared main of every C++ test: points HOME and USER at a fresh temporary folder so
// that no test writes into the real user's folders, then runs the tests.
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
std::string g_home;
}

const std::string& quelmar::test::tempHome() { return g_home; }

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qmtest_XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  g_home = dir;
  const std::string user = "qmtest" + std::to_string(::getpid());
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("USER", user.c_str(), 1);
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(g_home, ignored);
  return result;
}
