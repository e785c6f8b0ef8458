// Parsing of the device addresses that users type: IPv4 address with port, device
// serial with optional family prefix, domain and port, or host name with optional port.
#include "CoreDefaultDeviceConnectivity.h"

#include "QMClientException.h"
#include "QMLog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/current_function.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include <utility>

namespace quelmar {

namespace {

using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;
// Error code carried by every parse failure raised through fail.
constexpr int32_t kDeviceNotFound = 0x801B;

// parseDeviceAddress tries the patterns in this order. host accepts any text without a colon plus
// an optional numeric port, so it only catches what the first two reject. For example,
// "lq-dev1234.lan:8004" matches serial with prefix "lq-", number "1234", domain ".lan" and port
// "8004".
struct AddressPatterns {
  boost::regex ipv4{R"(^((?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::([0-9]+))?$)"};
  boost::regex serial{R"(^(px2-|vrz-|lq-|torva-|brm-|oxlt-)?(dev)([0-9]+)(\.[^:]*)?(?::([0-9]+))?$)",
                      boost::regex::perl | boost::regex::icase};
  boost::regex host{R"(^([^:]+)(?::([0-9]+))?$)", boost::regex::perl | boost::regex::icase};
};

const AddressPatterns& patterns() {
  // Compiled once on first use; the initialization of a function-local static is thread-safe in
  // C++11 and later.
  static const AddressPatterns compiled;
  return compiled;
}

[[noreturn]] void fail(const std::string& message, const char* function, int line) {
  // The reported function and line are the caller's, passed in, so the message points to the check
  // that failed.
  throwApiException(QMAPIException(message, kDeviceNotFound), function, __FILE__, line);
}

DeviceFamily_enum familyOfPrefix(const std::string& prefix) {
  const std::pair<const char*, DeviceFamily_enum> prefixes[] = {
      {"lq-", LQ}, {"torva-", TORVA}, {"px2-", PX2}, {"brm-", BRM}, {"oxlt-", OXLT}};
  for (const auto& [text, family] : prefixes) {
    // The comparison ignores case, matching the icase pattern; "TORVA-" gives TORVA.
    if (boost::iequals(prefix, text)) return family;
  }
  return VRZ;  // the only prefix the pattern admits beside those above
}

/// Family by serial number range; 0 above the ranges, which no prefix-less serial
/// reaches on its own.
DeviceFamily_enum familyOfNumber(uint32_t number) {
  // For example, 2500 gives VRZ and 8000 gives TORVA. 12000 and above give the value-initialized
  // enum, which parseSerial treats as no family.
  if (number <= 1999) return PX2;
  if (number <= 2999) return VRZ;
  if (number <= 7999) return LQ;
  if (number <= 9999) return TORVA;
  if (number <= 11999) return BRM;
  return DeviceFamily_enum{};
}

Info parseSerial(const boost::smatch& match, const char* function) {
  Info info;
  info.flags = Info::HAS_FAMILY | Info::HAS_SERIAL;
  // The digits are unbounded in the pattern; a number too large for 32 bits makes lexical_cast
  // throw bad_lexical_cast instead of a device-not-found error.
  info.serialNumber = boost::lexical_cast<uint32_t>(match[3].str());
  if (match[1].matched) {
    info.deviceFamily = familyOfPrefix(match[1].str());
  } else {
    info.deviceFamily = familyOfNumber(info.serialNumber);
    // Without a known family only HAS_SERIAL remains, so deviceFamily is not to be read.
    if (info.deviceFamily == DeviceFamily_enum{}) info.flags = Info::HAS_SERIAL;
  }
  if (match[4].matched) {
    // A domain part needs the family prefix. The host is rebuilt from the groups as typed, so
    // "Lq-Dev12.lan" keeps its letter case and drops only the port.
    if (!match[1].matched) fail("Use prefixed device name (e.g. 'lq-devNNN') in hostname context.", function, __LINE__);
    info.flags |= Info::HAS_HOST;
    info.host = match[1].str() + match[2].str() + match[3].str() + match[4].str();
  }
  if (match[5].matched) {
    info.flags |= Info::HAS_PORT;
    // A port above 65535 makes lexical_cast throw bad_lexical_cast.
    info.port = boost::lexical_cast<uint16_t>(match[5].str());
  }
  return info;
}

}  // namespace

CoreDefaultDeviceConnectivity::DeviceRequestInfo CoreDefaultDeviceConnectivity::parseDeviceAddress(
    const std::string& address) const {
  const AddressPatterns& compiled = patterns();
  boost::smatch match;
  if (boost::regex_match(address, match, compiled.ipv4)) {
    if (!match[2].matched) fail("Plain IP should be provided with explicit port number.", BOOST_CURRENT_FUNCTION, __LINE__);
    Info info;
    info.flags = Info::HAS_HOST | Info::HAS_PORT;
    info.host = match[1].str();
    info.port = boost::lexical_cast<uint16_t>(match[2].str());
    return info;
  }
  if (boost::regex_match(address, match, compiled.serial)) return parseSerial(match, BOOST_CURRENT_FUNCTION);
  // For example, "myhost:8004" gives host "myhost" with HAS_PORT. "myhost:abc" and the empty
  // string match no pattern and reach the failure below.
  if (boost::regex_match(address, match, compiled.host)) {
    Info info;
    info.flags = Info::HAS_HOST;
    info.host = match[1].str();
    if (match[2].matched) {
      QM_LOG(logging::debug) << "Port is specified. Will force port.";
      info.flags |= Info::HAS_PORT;
      info.port = boost::lexical_cast<uint16_t>(match[2].str());
    }
    return info;
  }
  fail("No valid device serial string.", BOOST_CURRENT_FUNCTION, __LINE__);
}

}  // namespace quelmar
