/*
 * Tests QMFolder::getQMFolder. Both directory types in use resolve to HOME. With HOME unset, the
 * user data folder comes from the password database entry, or an exception is thrown when that
 * entry has no directory. An out-of-range type throws.
 */
#include "QMFolder.h"

#include "QMException.h"
#include "TestSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quelmar {
namespace {

// Restores HOME when a test changed it; the shared main pointed it at a temp folder.
class HomeGuard {
 public:
  // Keeps HOME, or empty text when it is unset. The destructor writes it back so later tests see
  // the same value.
  HomeGuard() : m_home(std::getenv("HOME") ? std::getenv("HOME") : "") {}
  ~HomeGuard() { ::setenv("HOME", m_home.c_str(), 1); }

 private:
  std::string m_home;
};

TEST(QMFolder, HomeForUsedTypes) {
  for (const auto type : {QMFolder::ModuleBaseDirectory, QMFolder::UserDataDirectory}) {
    EXPECT_EQ(QMFolder::getQMFolder(type), test::tempHome());
  }
}

TEST(QMFolder, UserDatabaseWhenHomeUnset) {
  HomeGuard guard;
  ::unsetenv("HOME");
  const passwd* entry = ::getpwuid(::getuid());
  // The outcome depends on the machine's user entry, so the test expects whichever result getpwuid
  // implies.
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    test::expectThrowWith<QMException>([] { QMFolder::getQMFolder(QMFolder::UserDataDirectory); },
                                       "Could not identify the user directory.");
  } else {
    EXPECT_EQ(QMFolder::getQMFolder(QMFolder::UserDataDirectory), entry->pw_dir);
  }
}

TEST(QMFolder, UnknownTypeThrows) {
  // Casting 3 yields a type value that the function rejects.
  test::expectThrowWith<QMException>([] { QMFolder::getQMFolder(static_cast<QMFolder::DirectoryType>(3)); },
                                     "Unknown directory type.");
}

}  // namespace
}  // namespace quelmar
