/*
 * Turns a slash-separated path into named levels, each paired with the number of the numeric level
 * just before it; a trailing number becomes a level named value.
 */
#include "Mattree.h"

#include <boost/algorithm/string.hpp>

#include <algorithm>
#include <cctype>
#include <locale>

namespace quelmar {

namespace {

bool isDigitLevel(const std::string& level) {
  return std::all_of(level.begin(), level.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII digits count, whatever the locale thinks of other bytes.
    return byte < 0x80 && std::isdigit(c, std::locale());
  });
}

}  // namespace

// Example with numericLevels: "a/3/b/7" gives (a,0), (b,3), (value,7). Empty levels from doubled
// slashes are skipped, and of two numbers in a row only the later is kept.
MattreePath parseMattreePath(const std::string& path, bool numericLevels, bool dotsToUnderscores) {
  std::vector<std::string> levels;
  boost::split(levels, path, boost::is_any_of("/"));
  MattreePath parts;
  uint64_t pendingIndex = 0;
  bool lastWasNumber = false;
  for (auto& level : levels) {
    if (level.empty()) continue;
    if (numericLevels && isDigitLevel(level)) {
      // std::stoull reports a number beyond 64 bits as std::out_of_range.
      pendingIndex = std::stoull(level, nullptr, 10);
      lastWasNumber = true;
      continue;
    }
    if (dotsToUnderscores) std::replace(level.begin(), level.end(), '.', '_');
    parts.emplace_back(level, pendingIndex);
    pendingIndex = 0;
    lastWasNumber = false;
  }
  if (lastWasNumber) parts.emplace_back("value", pendingIndex);
  return parts;
}

}  // namespace quelmar
