/*
 * Implements stateless text and path helpers for the modules: lenient boost formats, "$name$"
 * placeholder lists, absolute device node paths, case-insensitive device-identifier tests and the
 * reading of channel numbers. Placeholder lists built by setTemplateVariable are filled through
 * substitutePlaceholders, and the channel helpers share one parser, parseChannelIndex, which
 * parseChannelListing wraps so that an unreadable child name is reported with its path.
 */
#include "ModuleHelpers.h"

#include "CoreConnection.h"
#include "PathLevels.h"
#include "Placeholders.h"
#include "QMException.h"
#include "TextHelpers.h"

#include <boost/algorithm/string.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include <charconv>
#include <system_error>

namespace quelmar {

boost::format makeLenientFormat(const std::string& formatText) {
  boost::format format(formatText);
  // The XOR clears only the two argument-count bits from all_error_bits, so a malformed directive
  // still throws, while a text with fewer or more directives than arguments formats without error.
  format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
  return format;
}

std::string formatLenient(const std::string& formatText, const std::string& first, const std::string& second,
                          const std::string& third) {
  boost::format format = makeLenientFormat(formatText);
  // Always three arguments are fed; a text with a single directive uses the first and silently
  // drops the other two.
  format % first % second % third;
  return format.str();
}

void setTemplateVariable(PlaceholderList& variables, const std::string& name, const std::string& value) {
  // The name is wrapped in dollar signs, so "device" becomes the key "$device$" that templates
  // such as "/$device$/relativepath" contain.
  const std::string key = "$" + name + "$";
  // A linear search keeps one entry per key: setting an existing name replaces its value in place
  // and keeps its position, and only a new name is appended.
  for (auto& variable : variables) {
    if (variable.first == key) {
      variable.second = value;
      return;
    }
  }
  variables.emplace_back(key, value);
}

void setTemplateVariable(PlaceholderList& variables, const std::string& name, int32_t value) {
  setTemplateVariable(variables, name, std::to_string(value));
}

void setTemplateVariable(PlaceholderList& variables, const std::string& name, uint64_t value) {
  setTemplateVariable(variables, name, std::to_string(value));
}

PlaceholderList makePathPlaceholder(const std::string& name, const std::string& value) {
  PlaceholderList variables;
  setTemplateVariable(variables, name, value);
  return variables;
}

PlaceholderList makePathPlaceholder(const std::string& name, int32_t value) {
  return makePathPlaceholder(name, std::to_string(value));
}

PlaceholderList makePathPlaceholder(const std::string& name, uint64_t value) {
  return makePathPlaceholder(name, std::to_string(value));
}

std::string makeAbsoluteNodePath(const std::string& path, const std::string& device) {
  // Absolute paths and the empty path skip substitution; a relative one is prefixed, so "demods/0"
  // with device "dev8" gives "/dev8/demods/0" before lowerCasePath.
  if (path.empty() || path.front() == '/') return lowerCasePath(path);
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "relativepath", path);
  return lowerCasePath(substitutePlaceholders(variables, "/$device$/$relativepath$"));
}

std::string removeDevicePrefix(const std::string& path) {
  static const boost::regex prefix("^/dev[0-9]+/", boost::regex::perl | boost::regex::icase);
  // The "^" anchor with format_first_only removes just the leading prefix, slash included, so
  // "/DEV12/demods/0" becomes "demods/0"; "/dev/x" stays unchanged, as at least one digit is
  // needed.
  return boost::regex_replace(path, prefix, "", boost::format_first_only);
}

bool isDeviceId(const std::string& text) {
  static const boost::regex deviceId("dev[0-9]+", boost::regex::perl | boost::regex::icase);
  // regex_match needs the whole text to match, so "dev12" passes while "/dev12" and "dev" alone do
  // not.
  return boost::regex_match(text, deviceId);
}

bool containsDeviceId(const std::string& text) {
  static const boost::regex deviceId("dev[0-9]+", boost::regex::perl | boost::regex::icase);
  return boost::regex_search(text, deviceId);
}

bool tryLexicalCastToULong(const std::string& text, uint64_t& result) {
  uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // from_chars takes no sign or white space, reports errc::result_out_of_range beyond 2^64 - 1 and
  // stops at the first non-digit, so "12a" fails on the end check while "12" gives 12.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return false;
  result = value;
  return true;
}

bool allAreDeviceIds(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    // A padded entry such as " Dev3 " from a comma list still counts after trimming and
    // lower-casing.
    if (!isDeviceId(lowerCasePath(trimWhitespace(text)))) return false;
  }
  return true;
}

bool isDeviceIdList(const std::string& text) {
  std::vector<std::string> parts;
  // Runs of commas are merged, so "dev1,,dev2" passes; an empty text gives no parts and therefore
  // true.
  return allAreDeviceIds(splitTextAtAnyOf(parts, text, ",", true));
}

std::vector<std::string>& splitTextAtAnyOf(std::vector<std::string>& output, const std::string& text,
                                           const std::string& separators, bool compress) {
  output.clear();
  // boost::algorithm::split would yield one empty part for an empty text; returning first gives
  // zero parts instead.
  if (text.empty()) return output;
  boost::algorithm::split(output, text, boost::algorithm::is_any_of(separators),
                          compress ? boost::algorithm::token_compress_on : boost::algorithm::token_compress_off);
  return output;
}

DeviceFamily_enum readDeviceType(CoreConnection& connection, const std::string& deviceId) {
  std::string text;
  // The node path is built by plain concatenation, so deviceId is expected without slashes, such
  // as "dev8".
  connection.getString("/" + deviceId + "/features/devtype", text);
  return deviceFamilyFromString(text);
}

namespace {

uint64_t parseChannelIndex(const std::string& name) {
  // front() requires a non-empty name, which is why both callers skip empty names first; "-1"
  // reads 1 and negates modulo 2^64 to 18446744073709551615, and "+5" gives 5.
  const bool negative = name.front() == '-';
  const std::size_t start = (negative || name.front() == '+') ? 1 : 0;
  const uint64_t value = boost::lexical_cast<uint64_t>(name.substr(start));
  return negative ? uint64_t{0} - value : value;
}

}  // namespace

std::vector<uint64_t> parseChannelIndices(const std::vector<std::string>& names) {
  std::vector<uint64_t> indices;
  for (const auto& name : names) {
    if (!name.empty()) indices.push_back(parseChannelIndex(name));
  }
  return indices;
}

std::vector<uint64_t> parseChannelListing(const std::string& path, const std::vector<std::string>& names) {
  std::vector<uint64_t> indices;
  for (const auto& name : names) {
    if (name.empty()) continue;
    // Only bad_lexical_cast is turned into a QMException naming the path and the unreadable name;
    // any other exception passes through unchanged.
    try {
      indices.push_back(parseChannelIndex(name));
    } catch (const boost::bad_lexical_cast&) {
      // The cast's own text names neither the reply nor the value that was unreadable.
      QM_THROW(QMException("The server listed '" + name + "' below " + path + ", which is no channel number."));
    }
  }
  return indices;
}

}  // namespace quelmar
