#pragma once
// Small text, list and path helpers shared by the session, the connection and the
// modules. All reentrant.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// Natural order: runs of digits compare as numbers, so dev9 < dev10. Only the sign counts.
int64_t naturalCompare(const std::string& a, const std::string& b);

/// Cuts at "," and line feeds, trims each token and drops empty ones; keeps the order.
std::vector<std::string> splitTrimmedList(const std::string& text);

/// True when the trimmed text holds only "/", letters, digits, "_" and "*".
bool isValidPathText(const std::string& text);
bool containsComma(const std::string& text);
/// Trimmed, with one leading "/", without one trailing "/", upper case; "" for "" or "/...".
std::string normalizeNodePath(const std::string& text);
/// The characters after the first one up to the next "/": dev123 for /dev123/demods/0.
std::string firstPathLevel(const std::string& path);

/// "*/" becomes "[^/]+/", other "*" become "[^/]*", a trailing "*" becomes "+".
std::string wildcardToRegex(const std::string& pattern);

/// Case-insensitive matcher of a path pattern with "*" wildcards; a pattern also
/// matches every node below the paths it names. Throws the regular-expression
/// library's error for an invalid pattern.
class WildcardPathMatcher {
 public:
  explicit WildcardPathMatcher(const std::string& pattern);
  ~WildcardPathMatcher();
  WildcardPathMatcher(WildcardPathMatcher&&) noexcept;
  WildcardPathMatcher& operator=(WildcardPathMatcher&&) noexcept;
  bool matches(const std::string& path) const;

 private:
  struct Regex;
  std::unique_ptr<Regex> m_regex;
};

/// Kinds of local addresses.
constexpr int32_t kLocalAddressLoopback = 1;
constexpr int32_t kLocalAddressOther = 8;

/// The machine's IPv4 addresses whose kind bit is in the mask, sorted by kind then
/// text, each once; empty when the system cannot list its interfaces.
std::vector<std::pair<int32_t, std::string>> getLocalAddresses(int32_t kinds);

/// Whole-text match of a regular expression (Perl syntax).
bool regexMatch(const std::string& text, const std::string& expression);
/// Match anywhere in the text.
bool regexSearch(const std::string& text, const std::string& expression);
std::string trimWhitespace(const std::string& text);
std::string trimLeftWhitespace(const std::string& text);
std::string trimRightWhitespace(const std::string& text);
void replaceAllInPlace(std::string& text, const std::string& search, const std::string& replacement);
std::string replaceAllCopy(const std::string& text, const std::string& search, const std::string& replacement);
void toUpperInPlace(std::string& text);
/// A-Z to a-z, every other byte as it is (no locale).
std::string asciiLowerCase(std::string text);
/// Appends the UTF-8 bytes of one code point; nothing for values above U+10FFFF.
/// Surrogates are encoded as they stand: callers that must not pass them on skip them.
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace quelmar
