/*
 * Builds device and server records from the property-tree nodes of a discovery answer. Each field
 * is read leniently through the helpers in the anonymous namespace: a missing key, or a text that
 * does not convert, yields an empty text, 0 or false rather than an error. The server record
 * builds its nested devices with the device constructor. Also here are the data-server test and
 * the debug logging of version mismatches.
 */
#include "DiscoveryRecords.h"

#include "DiscoveryMessage.h"
#include "QMLog.h"

#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <limits>
#include <locale>
#include <sstream>

namespace quelmar {

namespace {

using boost::property_tree::ptree;

// The key names a direct child, not a dotted path; an object or array node has empty data, so it
// reads as an empty text.
std::string textOf(const ptree& node, const char* key) {
  const auto found = node.find(key);
  return found == node.not_found() ? std::string() : found->second.data();
}

/// Stream extraction of an unsigned number that must fill the text (white space
/// around it allowed); anything else, a sign included, gives 0.
template <class T>
T unsignedOf(const ptree& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.not_found()) return 0;
  std::istringstream stream(found->second.data());
  stream.imbue(std::locale::classic());
  // Extraction goes into the widest unsigned type and is range-checked against T afterwards:
  // "70000" read as a uint16_t port gives 0.
  unsigned long long value = 0;
  const std::string& text = stream.str();
  const auto firstNonBlank = text.find_first_not_of(" \t\n\r\f\v");
  // Stream extraction wraps a leading minus around; such a text is no unsigned number.
  if (firstNonBlank == std::string::npos || text[firstNonBlank] == '-') return 0;
  if (!(stream >> value)) return 0;
  stream >> std::ws;
  // Trailing characters make the whole text invalid: "12abc" gives 0, and so does "0x10", since
  // extraction stops after the leading "0".
  if (!stream.eof()) return 0;
  // For uint64_t this check never fires, because value cannot exceed the largest unsigned long
  // long.
  if (value > std::numeric_limits<T>::max()) return 0;
  return static_cast<T>(value);
}

bool booleanOf(const ptree& node, const char* key) {
  const auto found = node.find(key);
  if (found == node.not_found()) return false;
  const std::string& text = found->second.data();
  // The first pass accepts only "0" or "1" as numbers, the second only "true" or "false" in the
  // classic locale; "2" or "yes" fail both passes and give false.
  for (const bool words : {false, true}) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    bool value = false;
    if (words) stream >> std::boolalpha;
    if (!(stream >> value)) continue;
    stream >> std::ws;
    if (stream.eof()) return value;
  }
  return false;
}

std::vector<std::string> textListOf(const ptree& node, const char* key) {
  std::vector<std::string> list;
  const auto found = node.find(key);
  if (found == node.not_found()) return list;
  // Each child's own data is taken, so array elements that are objects add empty texts, and a
  // scalar value with no children yields an empty list.
  for (const auto& child : found->second) list.push_back(child.second.data());
  return list;
}

}  // namespace

DiscoveryDeviceRecord::DiscoveryDeviceRecord(const ptree& node)
    : serial(textOf(node, "serial")),
      type(textOf(node, "type")),
      address(textOf(node, "address")),
      interfaces(textListOf(node, "interfaces")),
      connected(textOf(node, "connected")),
      connectedServerUid(textOf(node, "connectedServerUid")),
      available(booleanOf(node, "available")),
      owner(textOf(node, "owner")),
      status(textOf(node, "status")),
      statusFlags(unsignedOf<uint32_t>(node, "statusFlags")),
      options(textOf(node, "options")),
      firmwareRev(unsignedOf<uint32_t>(node, "firmwareRev")),
      minServRev(unsignedOf<uint32_t>(node, "minServRev")),
      lastRefresh(unsignedOf<uint64_t>(node, "lastRefresh")) {}

DiscoveryServerRecord::DiscoveryServerRecord(const ptree& node)
    : uid(textOf(node, "uid")),
      type(textOf(node, "type")),
      addresses(textListOf(node, "addresses")),
      port(unsignedOf<uint16_t>(node, "port")),
      apiVersion(unsignedOf<uint32_t>(node, "apiVersion")),
      serverVersion(textOf(node, "serverVersion")),
      minClientRev(unsignedOf<uint32_t>(node, "minClientRev")) {
  // Without a "devices" key the server record has no devices; each child goes through the same
  // lenient device constructor.
  const auto found = node.find("devices");
  if (found == node.not_found()) return;
  for (const auto& child : found->second) devices.emplace_back(child.second);
}

bool DiscoveryServerRecord::isDataServer() const {
  static const std::string kDataServer = "dataserver";
  // The length check comes first, so the loop indexes both texts only within their common length.
  if (type.size() != kDataServer.size()) return false;
  // A default-constructed std::locale is the global locale, so the case folding follows whatever
  // global locale the program has set.
  const std::locale locale;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (std::toupper(type[i], locale) != std::toupper(kDataServer[i], locale)) return false;
  }
  return true;
}

// Only logs; nothing here rejects an answer whatever its version.
void checkDiscoveryAnswerVersion(uint32_t version) {
  if (version < kDiscoveryVersion) {
    QM_LOG(logging::debug) << "Discovery answer sent by an outdated server";
  } else if (version > kDiscoveryVersion) {
    QM_LOG(logging::debug) << "Discovery answer sent by a newer server. Please upgrade client.";
  }
}

}  // namespace quelmar
