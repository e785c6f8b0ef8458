/*
 * Reads the levels of slash-separated node paths. It can return the numeric index found at a given
 * level, or the first device level ("dev" plus a digit, in any case) in lower case. Empty levels
 * from leading, doubled or trailing slashes are dropped before counting, so level 0 of
 * "/dev123/demods/4" is "dev123". A missing or non-numeric level raises a QMAPIException through
 * throwApiException, with the level and path in the message.
 */
#include "PathLevels.h"

#include "QMClientException.h"
#include "TextHelpers.h"

#include <boost/algorithm/string.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <locale>
#include <utility>
#include <vector>

namespace quelmar {

namespace {

// "/a//b/" gives {"a", "b"}, so no returned level is ever empty.
std::vector<std::string> nonEmptyLevels(const std::string& path) {
  std::vector<std::string> parts;
  boost::split(parts, path, boost::is_any_of("/"));
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  return parts;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Only the first four characters are checked, so "Dev2x" counts as a device level and "devx" does
// not.
bool isDeviceLevel(const std::string& level) {
  const std::locale locale;
  return level.size() >= 4 && std::toupper(level[0], locale) == 'D' && std::toupper(level[1], locale) == 'E' &&
         std::toupper(level[2], locale) == 'V' && isAsciiDigit(level[3]);
}

[[noreturn]] void throwIndexError(const char* pattern, uint64_t level, const std::string& path, const char* function,
                                  int line) {
  throwApiException(QMAPIException((boost::format(pattern) % level % path).str()), function, __FILE__, line);
}

}  // namespace

// For "/dev1/demods/12/rate", level 2 gives 12. Level 1 ("demods") throws the invalid-index error,
// and level 4 throws not-found. Only the digits 0 to 9 are accepted, so a sign or a space fails.
uint64_t extractIndexFromPathLevel(const std::string& path, uint64_t level) {
  const std::vector<std::string> levels = nonEmptyLevels(path);
  if (level >= levels.size()) {
    throwIndexError("Index not found at level %d in path %s", level, path, BOOST_CURRENT_FUNCTION, __LINE__);
  }
  const std::string& text = levels[static_cast<std::size_t>(level)];
  if (!std::all_of(text.begin(), text.end(), isAsciiDigit)) {
    throwIndexError("Invalid index string at level %d in path %s", level, path, BOOST_CURRENT_FUNCTION, __LINE__);
  }
  return boost::lexical_cast<uint64_t>(text);
}

std::string lowerCasePath(std::string path) { return asciiLowerCase(std::move(path)); }

// Returns the first matching level in path order, lower-cased, or "" when there is none.
std::string getDeviceFromPath(const std::string& path) {
  for (const auto& level : nonEmptyLevels(path)) {
    if (isDeviceLevel(level)) return lowerCasePath(level);
  }
  return "";
}

}  // namespace quelmar
