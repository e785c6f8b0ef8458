#pragma once
// An environment variable set for a scope (HOME, TZ), restored afterwards.
#include <cstdlib>
#include <ctime>
#include <string>

namespace quelmar {
namespace test {

/// Sets the variable for its lifetime and puts back what was there (or unsets it).
/// Calls tzset() both times, as localtime_r reads TZ only when told to. Not for
/// tests that run threads reading the environment meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnvironment() {
    if (m_had) {
      ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
    ::tzset();
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

}  // namespace test
}  // namespace quelmar
