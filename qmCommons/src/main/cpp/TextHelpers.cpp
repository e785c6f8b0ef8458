/*
 * Text helpers used across the code: natural-order comparison, list splitting, node-path checks
 * and normalisation, wildcard-to-regex conversion for case-insensitive path matching, listing of
 * local IPv4 addresses, and thin wrappers over boost trim, replace and regex functions. It also
 * offers ASCII lower-casing and UTF-8 encoding. Only WildcardPathMatcher keeps state: a regex
 * compiled once in its constructor and reused by matches.
 */
#include "TextHelpers.h"

#include <boost/algorithm/string.hpp>
#include <boost/regex.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <cctype>
#include <cstring>
#include <set>

namespace quelmar {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits as a number modulo 2^64 and advances past it.
uint64_t readNumber(const char*& p) {
  // Called only where *p is a digit, so at least one digit is consumed.
  uint64_t value = 0;
  while (isDigit(*p)) {
    value = value * 10u + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  return value;
}

}  // namespace

// Runs of digits compare by numeric value, so "dev9" comes before "dev10" and the result is
// positive for ("dev10", "dev9"). Only the sign of the result is meaningful. Equal numbers
// continue the scan, so "a01" and "a1" compare equal. A digit sorts before a non-digit, and a
// shorter prefix sorts first ("a" against "ab" gives -1).
int64_t naturalCompare(const std::string& a, const std::string& b) {
  const char* pa = a.c_str();
  const char* pb = b.c_str();
  for (;;) {
    if (*pa == '\0') return *pb == '\0' ? 0 : -1;
    if (*pb == '\0') return 1;
    const bool da = isDigit(*pa);
    const bool db = isDigit(*pb);
    if (da && db) {
      const uint64_t na = readNumber(pa);
      const uint64_t nb = readNumber(pb);
      if (na != nb) return static_cast<int64_t>(na - nb);
      continue;
    }
    if (da) return -1;
    if (db) return 1;
    if (*pa != *pb) return static_cast<int64_t>(static_cast<signed char>(*pa)) - static_cast<signed char>(*pb);
    ++pa;
    ++pb;
  }
}

// Commas and newlines separate items, and empty items are dropped after trimming, so "a, b\n\n,c
// ," gives {"a", "b", "c"}.
std::vector<std::string> splitTrimmedList(const std::string& text) {
  std::vector<std::string> tokens;
  boost::split(tokens, text, boost::is_any_of(",\n"), boost::token_compress_on);
  std::vector<std::string> result;
  for (auto& token : tokens) {
    boost::trim(token);
    if (!token.empty()) result.push_back(std::move(token));
  }
  return result;
}

// Only letters, digits, '/', '_' and '*' are allowed after trimming. Empty and all-whitespace
// texts pass.
bool isValidPathText(const std::string& text) {
  const std::string trimmed = boost::trim_copy(text);
  for (const char c : trimmed) {
    if (!(c == '/' || c == '_' || c == '*' || std::isalnum(static_cast<unsigned char>(c)))) return false;
  }
  return true;
}

bool containsComma(const std::string& text) { return text.find(',') != std::string::npos; }

// " dev1/demods/ " becomes "/DEV1/DEMODS". Empty or all-slash text gives "". Only one trailing
// slash is removed.
std::string normalizeNodePath(const std::string& text) {
  std::string path = boost::trim_copy(text);
  if (path.find_first_not_of('/') == std::string::npos) return std::string();
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() == '/') path.pop_back();
  boost::to_upper(path);
  return path;
}

// Assumes a leading '/', so index 0 is skipped: "/DEV1/DEMODS" gives "DEV1".
std::string firstPathLevel(const std::string& path) {
  if (path.size() < 2) return std::string();
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string wildcardToRegex(const std::string& pattern) {
  std::string result = pattern;
  if (result.empty()) return result;
  boost::replace_all(result, "*/", "[^/]+/");
  boost::replace_all(result, "*", "[^/]*");
  if (result.back() == '*') result.back() = '+';
  return result;
}

struct WildcardPathMatcher::Regex {
  boost::regex expression;
};

WildcardPathMatcher::WildcardPathMatcher(const std::string& pattern)
    : m_regex(new Regex{boost::regex("^(" + wildcardToRegex(pattern) + ")(/.*)?",
                                     boost::regex::perl | boost::regex::icase)}) {}
WildcardPathMatcher::~WildcardPathMatcher() = default;
WildcardPathMatcher::WildcardPathMatcher(WildcardPathMatcher&&) noexcept = default;
WildcardPathMatcher& WildcardPathMatcher::operator=(WildcardPathMatcher&&) noexcept = default;

bool WildcardPathMatcher::matches(const std::string& path) const { return boost::regex_match(path, m_regex->expression); }

// Only IPv4 interfaces are listed, as numeric text. `kinds` is a bit mask of the loopback and
// other kinds. The std::set removes duplicates and orders the result by kind, then by text. A
// failing getifaddrs gives an empty list, and addresses that getnameinfo cannot convert are
// skipped.
std::vector<std::pair<int32_t, std::string>> getLocalAddresses(int32_t kinds) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::set<std::pair<int32_t, std::string>> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const int32_t kind = (entry->ifa_flags & IFF_LOOPBACK) != 0 ? kLocalAddressLoopback : kLocalAddressOther;
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) {
      text[0] = '\0';
    }
    if ((kind & kinds) != 0 && text[0] != '\0') found.emplace(kind, text);
  }
  ::freeifaddrs(list);
  return {found.begin(), found.end()};
}

// The expression is compiled on every call. An invalid one throws boost::regex_error.
bool regexMatch(const std::string& text, const std::string& expression) {
  return boost::regex_match(text, boost::regex(expression));
}

bool regexSearch(const std::string& text, const std::string& expression) {
  return boost::regex_search(text, boost::regex(expression));
}

std::string trimWhitespace(const std::string& text) { return boost::trim_copy(text); }
std::string trimLeftWhitespace(const std::string& text) { return boost::trim_left_copy(text); }
std::string trimRightWhitespace(const std::string& text) { return boost::trim_right_copy(text); }

void replaceAllInPlace(std::string& text, const std::string& search, const std::string& replacement) {
  boost::replace_all(text, search, replacement);
}

std::string replaceAllCopy(const std::string& text, const std::string& search, const std::string& replacement) {
  return boost::replace_all_copy(text, search, replacement);
}

void toUpperInPlace(std::string& text) { boost::to_upper(text); }

// Only A to Z change, so bytes of 128 and up, including UTF-8 sequences, pass unchanged.
std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// 0xE9 appends C3 A9, and 0x20AC appends E2 82 AC. Values above 0x10FFFF append nothing.
void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace quelmar
