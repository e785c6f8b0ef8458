#include "DiscoveryMessage.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include <cstdlib>
#include <locale>
#include <sstream>

namespace quelmar {

namespace {
using boost::property_tree::ptree;

/// Leading white space skipped, digits up to the first other character; a text that
/// does not begin with a number, or one too large for 32 bits, gives 0.
uint32_t leadingUnsigned(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> std::ws;
  if (stream.peek() == '-' || stream.peek() == '+') return 0;
  unsigned long value = 0;
  if (!(stream >> value) || value > 0xFFFFFFFFul) return 0;
  return static_cast<uint32_t>(value);
}

/// A list member: an array of the non-empty texts, or the empty string when none remains
/// (the form the data servers expect for an empty list).
void putTextList(ptree& tree, const char* key, const std::vector<std::string>& texts) {
  ptree list;
  for (const auto& text : texts) {
    if (!text.empty()) list.push_back(ptree::value_type("", ptree(text)));
  }
  tree.add_child(key, list);
}

}  // namespace

const std::string kDiscoveryGroupAddress = "239.253.1.1";
const std::string kDiscoveryRequestName = "qm-discovery-request";
const std::string kDiscoveryAnswerName = "qm-discovery-answer";
const std::string kDiscoveryIdentifyName = "qm-discovery-identify";

template <class D, class S>
DiscoveryMessage<D, S>::DiscoveryMessage(uint32_t version_, std::string id_, uint32_t flags_,
                                         std::vector<D> devices_, std::vector<S> servers_)
    : requestName(kDiscoveryRequestName),
      version(version_),
      id(std::move(id_)),
      flags(flags_),
      devices(std::move(devices_)),
      servers(std::move(servers_)) {}

template <class D, class S>
void DiscoveryMessage<D, S>::writeHeader(ptree& tree) const {
  tree.put("request", requestName);
  tree.put("version", std::to_string(version));
  tree.put("id", id);
  if (minDiscoveryVersion != 0) tree.put("minDiscoveryVersion", std::to_string(minDiscoveryVersion));
}

template <class D, class S>
void DiscoveryMessage<D, S>::readHeader(const ptree& tree) {
  // Direct children only: a key is never read as a dotted path.
  const auto text = [&tree](const char* key, const char* fallback) {
    const auto found = tree.find(key);
    return found == tree.not_found() ? std::string(fallback) : found->second.data();
  };
  requestName = text("request", "");
  version = leadingUnsigned(text("version", "0"));
  id = text("id", "");
  minDiscoveryVersion = leadingUnsigned(text("minDiscoveryVersion", "0"));
}

template <>
std::string DiscoveryRequest::toJson() const {
  ptree tree;
  writeHeader(tree);
  if ((flags & kDiscoveryFlagDevices) != 0) putTextList(tree, "devices", devices);
  if ((flags & kDiscoveryFlagServers) != 0) putTextList(tree, "servers", servers);
  std::ostringstream stream;
  boost::property_tree::write_json(stream, tree, false);
  return stream.str();
}

template <>
void DiscoveryAnswer::readAnswer(const ptree& tree) {
  readHeader(tree);
  devices.clear();
  servers.clear();
  const auto foundDevices = tree.find("devices");
  if (foundDevices != tree.not_found()) {
    for (const auto& child : foundDevices->second) devices.emplace_back(child.second);
  }
  const auto foundServers = tree.find("servers");
  if (foundServers != tree.not_found()) {
    for (const auto& child : foundServers->second) servers.emplace_back(child.second);
  }
}

template struct DiscoveryMessage<std::string, std::string>;
template struct DiscoveryMessage<DiscoveryDeviceRecord, DiscoveryServerRecord>;

bool readDiscoveryDatagram(const std::string& text, DiscoveryAnswer& answer) {
  ptree tree;
  try {
    std::istringstream stream(escapeNewlinesInStrings(text));
    boost::property_tree::read_json(stream, tree);
  } catch (const boost::property_tree::json_parser_error&) {
    return false;  // not JSON, or cut at the buffer size
  }
  // Only an object named as an answer is one; anything else is skipped, so that a
  // stray object cannot end the run.
  const auto name = tree.find("request");
  if (name == tree.not_found() || name->second.data() != kDiscoveryAnswerName) return false;
  answer.readAnswer(tree);
  return true;
}

std::string escapeNewlinesInStrings(const std::string& text) {
  static const boost::regex kQuoted("\"([^\"]*)\"");
  std::string result;
  result.reserve(text.size());
  auto position = text.begin();
  for (boost::sregex_iterator it(text.begin(), text.end(), kQuoted), end; it != end; ++it) {
    const auto& match = (*it)[0];
    result.append(position, match.first);
    for (auto c = match.first; c != match.second; ++c) {
      if (*c == '\n') {
        result += "\\n";
      } else {
        result += *c;
      }
    }
    position = match.second;
  }
  result.append(position, text.end());
  return result;
}

}  // namespace quelmar
