// Answers requests on stdin with the library's register maps, node path lookup and
// node value encodings on stdout, one line each, so a Python test can hold them
// against a generator of its own and Python's float and struct arithmetic.
//   dump <map>                      the whole map as one JSON object:
//                                   {"key": [address, type, direct 0/1, directAddress], ...}
//   resolve <map> <path> <awgIndex> key, written-here flag and record of a node write
//   encode <type> <double bits>     the words of a compile-time value
// <map> is vantrel or dobrek; paths and keys are hex digits of their bytes ("-" for the
// empty text); doubles the 16 hex digits of their bits.
// Answers: "ok <json>"; "ok <key> <local> <address> <type> <direct> <directAddress>";
// "ok <count> <word0> <word1> <warnings>" with the number of warnings sent (each must be
// catalog message 179, or the answer is an error). Failures: "error node <message>"
// for a lookup the library refuses, "error bad_request <reason>".
#include "ProbeText.h"

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "ErrorMessages.h"
#include "NodeAddressMap.h"
#include "Value.h"

namespace regmapProbe {

using namespace quelmar::probe_text;

using quelmar::NodeAddress;
using quelmar::NodeAddressMap;
using quelmar::NodeValueType;

const NodeAddressMap& namedMap(const std::string& name) {
  static const NodeAddressMap vantrel = quelmar::fillNodeAddressMapVantrel();
  static const NodeAddressMap dobrek = quelmar::fillNodeAddressMapDobrek();
  if (name == "vantrel") return vantrel;
  if (name == "dobrek") return dobrek;
  throw BadRequest("unknown map " + name);
}

uint64_t unsignedNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw BadRequest("not a number: " + text);
  }
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    throw BadRequest("not a number: " + text);
  }
}

std::string record(const NodeAddress& node) {
  return std::to_string(node.address) + " " + std::to_string(static_cast<uint32_t>(node.type)) + " " +
         (node.direct ? "1" : "0") + " " + std::to_string(node.directAddress);
}

std::string json(const NodeAddressMap& map) {
  std::string out = "{";
  for (const auto& entry : map) {
    if (out.size() > 1) out += ", ";
    // Keys hold letters, digits, "_" and "/" only; nothing needs escaping.
    const NodeAddress& node = entry.second;
    out += "\"" + entry.first + "\": [" + std::to_string(node.address) + ", " +
           std::to_string(static_cast<uint32_t>(node.type)) + ", " + (node.direct ? "1" : "0") + ", " +
           std::to_string(node.directAddress) + "]";
  }
  return out + "}";
}

std::string answer(const std::string& line) {
  std::istringstream tokens(line);
  std::string operation;
  if (!(tokens >> operation)) throw BadRequest("empty request");
  std::string result;
  if (operation == "dump") {
    std::string name;
    if (!(tokens >> name)) throw BadRequest("dump needs a map");
    result = json(namedMap(name));
  } else if (operation == "resolve") {
    std::string name, path, index;
    if (!(tokens >> name >> path >> index)) throw BadRequest("resolve needs a map, a path and a core");
    const quelmar::NodeWrite write = quelmar::resolveNodeWrite(namedMap(name), fromHex(path), unsignedNumber(index));
    result = toHex(write.key) + " " + (write.local ? "1" : "0") + " " + record(write.record);
  } else if (operation == "encode") {
    std::string type, bits;
    if (!(tokens >> type >> bits)) throw BadRequest("encode needs a type and a value");
    const auto number = unsignedNumber(type);
    if (number > UINT32_MAX) throw BadRequest("type out of range: " + type);
    int warnings = 0;
    const std::string expected = quelmar::ErrorMessages::format(179);
    const auto words = quelmar::encodeNodeValue(
        static_cast<NodeValueType>(number), quelmar::Value(doubleFromBits(bits)), [&](const std::string& text) {
          if (text != expected) throw BadRequest("unexpected warning: " + text);
          ++warnings;
        });
    result = std::to_string(words.count) + " " + std::to_string(words.words[0]) + " " +
             std::to_string(words.words[1]) + " " + std::to_string(warnings);
  } else {
    throw BadRequest("unknown operation " + operation);
  }
  requireEnd(tokens);
  return "ok " + result;
}

std::string answerOrError(const std::string& line) {
  try {
    return answer(line);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const quelmar::NodeAddressException& e) {
    return std::string("error node ") + e.what();
  }
}

}  // namespace regmapProbe

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << regmapProbe::answerOrError(line) << std::endl;
  }
  return 0;
}
