/*
 * Creates folders with an access check, names the grid fields of chunk headers and builds the
 * per-user data path. createDirectories makes the folder, then requires one permission class with
 * full access, and throws code kSaveDirectoryErrorCode otherwise. makeUserDataPath joins its parts
 * with single slashes through appendPathPart.
 */
#include "SaveHelpers.h"

#include "QMException.h"
#include "QMFolder.h"

#include <boost/filesystem.hpp>

#include <sstream>

namespace quelmar {

namespace {
std::string quotedPath(const std::string& folder) {
  // The file-system library's own rendering of a path: in double quotes, '&' escaping.
  std::ostringstream text;
  text << boost::filesystem::path(folder);
  return text.str();
}

bool someClassHasFullAccess(boost::filesystem::perms permissions) {
  using boost::filesystem::perms;
  const auto all = [permissions](perms bits) { return (permissions & bits) == bits; };
  // True when owner, group or others hold read, write and execute together: 0700 and 0755 pass,
  // 0664 does not.
  return all(perms::owner_all) || all(perms::group_all) || all(perms::others_all);
}

void appendPathPart(std::string& path, const std::string& part) {
  if (part.empty()) return;
  // No slash is added at the start or where one side already has one, so "" followed by "Solvane"
  // gives "Solvane"; an empty part is skipped.
  if (path.empty() || path.back() == '/' || part.front() == '/') {
    path += part;
  } else {
    path += "/" + part;
  }
}
}  // namespace

void createDirectories(const std::string& folder) {
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);
  if (error) {
    QM_THROW(QMException("Could not create directory '" + quotedPath(folder) + "'. " + error.message(),
                         kSaveDirectoryErrorCode));
  }
  const boost::filesystem::file_status status = boost::filesystem::status(folder, error);
  const bool unknown = error && status.permissions() == boost::filesystem::perms_not_known;
  if (unknown || !someClassHasFullAccess(status.permissions())) {
    QM_THROW(QMException("Could not access directory '" + quotedPath(folder) + "'.", kSaveDirectoryErrorCode));
  }
}

std::string gridModeToString(int32_t mode) {
  switch (mode) {
    case 0: return "off";
    case 2: return "linear";
    case 3: return "lanczos";
    case 4: return "exact";
    // 1 and every value not listed give "nearest".
    default: return "nearest";
  }
}

std::string gridOperationToString(int32_t operation) {
  switch (operation) {
    case 0: return "replace";
    case 1: return "average";
    default: return "nearest";
  }
}

std::string gridDirectionToString(int32_t direction) {
  switch (direction) {
    case 1: return "reverse";
    case 2: return "bidirectional";
    default: return "forward";
  }
}

std::string defaultSaveTemplateFolder() {
  return makeUserDataPath("DedUzazaz", QMFolder::getQMFolder(QMFolder::UserDataDirectory), "");
}

std::string makeUserDataPath(const std::string& application, const std::string& base, const std::string& subFolder) {
  // The base is cut at its first NUL, so "/data" followed by a NUL and more bytes still counts as
  // the system base and gives "/data/Solvane/<application>".
  std::string path = base.substr(0, base.find('\0'));
  const bool systemBase = path == "/data" || path == "/settings";
  if (!systemBase) appendPathPart(path, "Quelmar");
  appendPathPart(path, "Solvane");
  appendPathPart(path, application);
  appendPathPart(path, subFolder);
  return path;
}

}  // namespace quelmar
