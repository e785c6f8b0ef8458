#pragma once
// Small helpers shared by the module framework and the module kinds: lenient
// message formats, device node paths and device identifiers, text splitting and a
// scope guard. No shared state; any thread.
#include "DeviceFamily.h"
#include "Placeholders.h"

#include <boost/format/format_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class CoreConnection;

/// A format object that raises errors for a malformed text but not for a mismatch
/// between its directives and the arguments supplied (extra ones print nothing).
boost::format makeLenientFormat(const std::string& formatText);

/// Formats text with up to three arguments through makeLenientFormat.
std::string formatLenient(const std::string& formatText, const std::string& first, const std::string& second,
                          const std::string& third);

/// Sets the value of "$name$" in variables, appending the pair when it is new.
void setTemplateVariable(PlaceholderList& variables, const std::string& name, const std::string& value);
/// As above with the decimal text of a number (a channel, core or group number).
void setTemplateVariable(PlaceholderList& variables, const std::string& name, int32_t value);
void setTemplateVariable(PlaceholderList& variables, const std::string& name, uint64_t value);
/// A new placeholder list holding only "$name$" = value, to fill a node-path template
/// such as "/$device$/features/devtype".
PlaceholderList makePathPlaceholder(const std::string& name, const std::string& value);
PlaceholderList makePathPlaceholder(const std::string& name, int32_t value);
PlaceholderList makePathPlaceholder(const std::string& name, uint64_t value);

/// An empty path or one starting with "/" lower-cased; otherwise "/device/path" lower-cased.
std::string makeAbsoluteNodePath(const std::string& path, const std::string& device);
/// Removes a leading "/devN/" (any letter case); other paths are returned unchanged.
std::string removeDevicePrefix(const std::string& path);
/// True when the whole text is "dev" followed by digits, in any letter case.
bool isDeviceId(const std::string& text);
/// True when "dev" followed by digits occurs anywhere in text, in any letter case
/// ("/dev12/demods" and "xdev1" count, unlike for isDeviceId).
bool containsDeviceId(const std::string& text);
/// True when every text, trimmed and lower-cased, is a device identifier (also for none).
bool allAreDeviceIds(const std::vector<std::string>& texts);
/// True for a comma-separated list of device identifiers (an empty text included).
bool isDeviceIdList(const std::string& text);
/// Fills output with the parts of text split at any of the separators (runs of
/// separators merged when compress is set); an empty text gives no parts.
std::vector<std::string>& splitTextAtAnyOf(std::vector<std::string>& output, const std::string& text,
                                           const std::string& separators, bool compress);

/// Reads text as an unsigned 64-bit decimal number into result. False, with result
/// untouched, for an empty text, any character other than a digit (signs and spaces
/// included: a wrapped "-1" must not pass as an index) or a value beyond 2^64 - 1.
bool tryLexicalCastToULong(const std::string& text, uint64_t& result);

/// The device family of deviceId: the family its "features/devtype" text names.
DeviceFamily_enum readDeviceType(CoreConnection& connection, const std::string& deviceId);

/// The channel numbers of child names as a device lists them: empty names skipped,
/// an optional sign taken off, the digits read as unsigned 64-bit (a "-" negates
/// modulo 2^64). Throws boost::bad_lexical_cast for a name that is no number.
std::vector<uint64_t> parseChannelIndices(const std::vector<std::string>& names);

/// As parseChannelIndices for the names the server listed for path, but a name that is
/// no number throws QMException naming the path and the name.
std::vector<uint64_t> parseChannelListing(const std::string& path, const std::vector<std::string>& names);

/// The channel indices below "/device/subTree/" (for example the demodulators of a
/// device), in the server's order; Connection offers listNodes(path, flags). A listing
/// that names no channel numbers throws QMException (parseChannelListing).
template <class Connection>
std::vector<uint64_t> listDeviceChannelIndices(Connection& connection, const std::string& device,
                                               const std::string& subTree) {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  const std::string path = substitutePlaceholders(variables, "/$device$/" + subTree + "/");
  return parseChannelListing(path, connection.listNodes(path, 0));
}

/// Runs its action exactly once when destroyed. The action must not throw.
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> action) : m_action(std::move(action)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (m_action) m_action();
  }

 private:
  std::function<void()> m_action;
};

}  // namespace quelmar
