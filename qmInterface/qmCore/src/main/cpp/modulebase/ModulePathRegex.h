#pragma once
// The wildcard pattern of a module parameter path, shared by gets, subscriptions
// and listings.
#include <memory>
#include <string>

namespace quelmar {

/// Compiled once, then read-only: any thread.
class ModulePathRegex {
 public:
  /// Every "*" of key matches one path segment; with matchBelow set, a trailing
  /// wildcard is widened to ".*", else ".*" is appended (a plain prefix match).
  /// Nothing else is escaped: the key's other characters keep their regular-
  /// expression meaning. Case-insensitive. Throws boost::regex_error for an invalid
  /// expression.
  ModulePathRegex(const std::string& key, bool matchBelow);
  ~ModulePathRegex();
  ModulePathRegex(ModulePathRegex&&) noexcept;
  ModulePathRegex& operator=(ModulePathRegex&&) noexcept;

  /// The regular-expression text built from the key.
  const std::string& text() const { return m_text; }
  /// True when the pattern matches the whole key.
  bool matches(const std::string& key) const;

 private:
  struct Compiled;
  std::string m_text;
  std::unique_ptr<Compiled> m_compiled;
};

/// The regular-expression text of a key: see ModulePathRegex.
std::string makePathRegexText(const std::string& key, bool matchBelow);

}  // namespace quelmar
