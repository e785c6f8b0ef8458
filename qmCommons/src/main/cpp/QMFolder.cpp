/*
 * Finds the user's home directory. The HOME environment variable is tried first, then the user
 * database entry for the real user id. A QMException is thrown when neither gives a directory. The
 * directory type is only range-checked: every accepted type gets the same home.
 */
#include "QMFolder.h"

#include "QMException.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quelmar {

namespace {

// Home directory of the current user id, "" when the user database has no entry.
std::string homeFromUserDatabase() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no suggestion, and 16384 bytes is used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384u);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // A non-zero return means an error, and a null result means there is no entry. Both lead to "".
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr) {
    return "";
  }
  return result->pw_dir;
}

}  // namespace

std::string QMFolder::getQMFolder(DirectoryType type) {
  if (type > ReservedDirectory) QM_THROW(QMException("Unknown directory type."));
  // A set HOME is returned as is, even when it is empty.
  if (const char* home = std::getenv("HOME")) return home;
  std::string home = homeFromUserDatabase();
  if (home.empty()) {
    QM_THROW(QMException("Could not identify the user directory. Explicit definition of the paths is needed."));
  }
  return home;
}

}  // namespace quelmar
