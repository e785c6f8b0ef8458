/*
 * Resolves device addresses into discovery properties stored in m_properties, keyed by device id.
 * find parses one address and uses multicast discovery only when the address has no host. findAll
 * discovers every server and stores each device they report. get looks up an id upper-cased, so it
 * finds a device once find or findAll has stored it under that id.
 */
#include "CoreDefaultDeviceConnectivity.h"

#include "DiscoveryCandidates.h"
#include "DiscoveryMessage.h"
#include "DiscoveryProperties.h"
#include "MulticastDiscovery.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

#include <algorithm>
#include <cctype>
#include <locale>

namespace quelmar {

namespace {
using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;

// Upper-cases byte by byte with the global locale, so ids match regardless of case across find,
// findAll and get; multibyte characters are not folded as a whole.
std::string upperCase(std::string text) {
  const std::locale locale;
  for (char& c : text) c = std::toupper(c, locale);
  return text;
}
}  // namespace

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity() = default;

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(DiscoverySettings settings)
    : m_settings(std::move(settings)) {}

// A serial takes precedence over a host: an address with serial 1234 gives "DEV1234" whatever host
// it names. Without a serial, the upper-cased host is the id.
std::string CoreDefaultDeviceConnectivity::deviceIdOf(const Info& info) {
  if ((info.flags & Info::HAS_SERIAL) != 0) return "DEV" + std::to_string(info.serialNumber);
  return upperCase(info.host);
}

void CoreDefaultDeviceConnectivity::find(const std::string& address, std::string& deviceId) {
  Info info = parseDeviceAddress(address);
  deviceId = deviceIdOf(info);
  if ((info.flags & Info::HAS_HOST) == 0) {
    // Only a bare serial needs the network to find out where the device is served.
    try {
      MulticastDiscovery discovery(m_settings.addressKinds, m_settings.findPorts, m_settings.hops);
      discovery.discover(kDiscoveryFlagServers, {deviceId}, {}, m_settings.timeoutMs);
      const std::vector<DiscoveryServerRecord> servers = discovery.servers();
      // With no candidate selected, info keeps only what the address gave, and the device is still
      // stored below.
      if (const auto candidate = selectDiscoveryCandidate(deviceId, servers)) {
        applyDiscoveryRecord(info, *candidate, servers);
      }
    } catch (const std::exception& e) {
      // The failure is logged rather than thrown, so the device is stored from the parsed address
      // alone.
      QM_LOG(logging::warning) << "Discovery failed. Will fall back to access device by name resolution. "
                               << e.what();
    }
  }
  storeDeviceProperty(deviceId, info);
}

void CoreDefaultDeviceConnectivity::findAll(std::vector<std::string>& serials) {
  std::vector<DiscoveryServerRecord> servers;
  {
    // Unlike find, a discovery failure here propagates to the caller, and nothing is stored or
    // appended.
    MulticastDiscovery discovery(m_settings.addressKinds, m_settings.findAllPorts, m_settings.hops);
    discovery.discover(kDiscoveryFlagServers, {}, {}, m_settings.timeoutMs);
    servers = discovery.servers();
  }
  const std::vector<DiscoveryDeviceRecord> entries = collectDiscoveredDevices(servers);
  // New serials are appended to whatever the vector already holds, and the whole vector, old
  // entries included, is then sorted. Appended serials keep the case the server reported.
  serials.reserve(serials.size() + entries.size());
  for (const auto& entry : entries) {
    Info info;
    applyDiscoveryRecord(info, entry, servers);
    // Stored under the id that get() looks up, whatever case the server reported.
    storeDeviceProperty(upperCase(entry.serial), info);
    serials.push_back(entry.serial);
  }
  std::sort(serials.begin(), serials.end());
}

void CoreDefaultDeviceConnectivity::get(const std::string& deviceId, CoreDiscoveryProperty& property) const {
  const auto found = m_properties.find(upperCase(deviceId));
  if (found == m_properties.end()) {
    // A missing id is reported through throwApiException before property is touched.
    throwApiException(QMAPIException("Device not found.", 0x801B), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  property = found->second;
}

void CoreDefaultDeviceConnectivity::storeDeviceProperty(const std::string& deviceId, const Info& info) {
  // operator[] replaces any earlier property for the same id, so the latest find or findAll wins.
  m_properties[deviceId] = makeDiscoveryProperty(deviceId, info);
}

}  // namespace quelmar
