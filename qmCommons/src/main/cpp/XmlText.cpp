#include "XmlText.h"

#include "TextHelpers.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include <cstdint>

namespace quelmar {

namespace {

const boost::regex& bareAmpersandPattern() {
  static const boost::regex pattern("&(?![gl]t;|amp;|quot;|#[0-9]+;|#x[0-9a-fA-F]+;)", boost::regex::perl);
  return pattern;
}

const boost::regex& numericReferencePattern() {
  static const boost::regex pattern("&#x[0-9a-fA-F]+;|&#[0-9]+;", boost::regex::perl);
  return pattern;
}

constexpr int64_t kTooLarge = -1;  // beyond a signed 32-bit number
constexpr int64_t kMaxCodePoint = 0x10FFFF;

// Value of a matched "&#...;" or "&#x...;"; kTooLarge when it does not fit 32 bits signed.
int64_t referenceValue(const std::string& reference) {
  const bool hex = reference[2] == 'x';
  int64_t value = 0;
  for (std::size_t i = hex ? 3 : 2; i + 1 < reference.size(); ++i) {
    const char c = reference[i];
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + digit;
    if (value > INT32_MAX) return kTooLarge;
  }
  return value;
}

bool isSurrogate(int64_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// Appends the UTF-8 form of a code point; nothing for values outside Unicode.
void appendCodePoint(std::string& out, int64_t value) {
  if (value < 0 || value > kMaxCodePoint) return;
  appendUtf8(out, static_cast<uint32_t>(value));
}

using Iterator = std::string::const_iterator;

// Pass 1: references to UTF-8, surrogate pairs joined (the first of two adjacent
// surrogates taken as the high half).
std::string decodeReferences(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Iterator position = text.cbegin();
  boost::smatch first;
  while (boost::regex_search(position, text.cend(), first, numericReferencePattern())) {
    out.append(position, first[0].first);
    const int64_t c1 = referenceValue(first.str(0));
    if (!isSurrogate(c1)) {
      appendCodePoint(out, c1);
      position = first[0].second;
      continue;
    }
    boost::smatch second;
    if (!boost::regex_search(first[0].second, text.cend(), second, numericReferencePattern())) {
      out.append(first[0].first, first[0].second);
      position = first[0].second;
      continue;
    }
    const int64_t c2 = referenceValue(second.str(0));
    if (!isSurrogate(c2)) {
      out.append(first[0].first, second[0].first);
      appendCodePoint(out, c2);
    } else if (second[0].first == first[0].second) {
      appendCodePoint(out, c1 * 1024 + c2 - 56613888);
    } else {
      out.append(first[0].first, second[0].second);
    }
    position = second[0].second;
  }
  out.append(position, text.cend());
  return out;
}

// Pass 2: references that would stand for control codes or lone surrogates are not
// valid XML; their "&" is escaped so they read as text.
std::string escapeInvalidReferences(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Iterator position = text.cbegin();
  boost::smatch match;
  while (boost::regex_search(position, text.cend(), match, numericReferencePattern())) {
    out.append(position, match[0].first);
    const int64_t value = referenceValue(match.str(0));
    if ((value >= 0 && value < 32) || isSurrogate(value)) out += "&amp;";
    else out += '&';
    out.append(match[0].first + 1, match[0].second);
    position = match[0].second;
  }
  out.append(position, text.cend());
  return out;
}

}  // namespace

void escapeXml(std::string& text) {
  text = boost::regex_replace(text, bareAmpersandPattern(), "&amp;", boost::regex_constants::format_literal);
  boost::algorithm::replace_all(text, "<", "&lt;");
  boost::algorithm::replace_all(text, ">", "&gt;");
}

void decodeNumericEntities(std::string& text) { text = escapeInvalidReferences(decodeReferences(text)); }

}  // namespace quelmar
