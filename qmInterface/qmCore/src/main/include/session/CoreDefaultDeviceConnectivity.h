#pragma once
// Turns a device address into the data server to connect to, by multicast discovery on
// the local network where the address does not name a machine, and keeps what was
// learned per device id.
#include "CoreDiscoveryProperty.h"
#include "DeviceFamily.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelmar {

/// Not thread-safe: one thread at a time. find (when it discovers) and findAll block the
/// caller for the collecting time.
class CoreDefaultDeviceConnectivity {
 public:
  /// A device address taken apart, later completed from a discovery answer.
  struct DeviceRequestInfo {
    static constexpr uint64_t HAS_FAMILY = 0x1;
    static constexpr uint64_t HAS_SERIAL = 0x2;
    static constexpr uint64_t HAS_HOST = 0x4;
    static constexpr uint64_t HAS_PORT = 0x8;
    static constexpr uint64_t FROM_DISCOVERY = 0x10;

    uint64_t flags = 0;
    DeviceFamily_enum deviceFamily{};  // meaningful only while HAS_FAMILY is set
    std::string deviceType;
    uint32_t serialNumber = 0;
    std::string host;  // meaningful while HAS_HOST is set
    uint16_t port = 0;  // meaningful while HAS_PORT is set
    std::vector<std::string> interfaces;
    std::string connected;
    bool available = false;
    std::string owner;
    std::string status;
    std::vector<std::string> options;
    std::string serverVersion;
    uint32_t minClientRev = 0;
    uint32_t firmwareRev = 0;
    uint32_t minServerRev = 0;
  };

  /// Where and how long discovery asks. The defaults are the product's; tests pass
  /// loopback-only kinds, their own ports and short times.
  struct DiscoverySettings {
    int32_t addressKinds = 15;
    std::vector<uint16_t> findPorts{8019, 8017};
    std::vector<uint16_t> findAllPorts{8019, 8017, 8018};
    uint64_t hops = 1;
    uint32_t timeoutMs = 2000;
  };

  CoreDefaultDeviceConnectivity();
  explicit CoreDefaultDeviceConnectivity(DiscoverySettings settings);

  /// Parses one address: an IPv4 address with port, a device serial (optionally with a
  /// family prefix, a domain after a prefix, a port) or a host name with optional port.
  /// Throws QMAPIException (status 0x801B) for an address of no known form and
  /// boost::bad_lexical_cast for a number too large for its field. Contacts nothing.
  DeviceRequestInfo parseDeviceAddress(const std::string& address) const;

  /// Parses the address, writes its device id into deviceId, runs discovery for a
  /// serial that names no machine and stores the device's record under the id. Parser
  /// errors propagate; discovery failures are logged as a warning.
  void find(const std::string& address, std::string& deviceId);
  /// Discovers every device that the data servers announce, stores a record for each and
  /// appends the serials (as reported) to serials, which is then sorted. Discovery
  /// failures propagate.
  void findAll(std::vector<std::string>& serials);
  /// Copies the record stored under the id (any letter case) into property; throws
  /// QMAPIException "Device not found." (status 0x801B) when there is none.
  void get(const std::string& deviceId, CoreDiscoveryProperty& property) const;

  /// Builds the record of info and stores it under deviceId, replacing an earlier one.
  void storeDeviceProperty(const std::string& deviceId, const DeviceRequestInfo& info);

  /// The id under which a parsed address is stored: "DEV" and the serial number, or the
  /// host text in upper case.
  static std::string deviceIdOf(const DeviceRequestInfo& info);

 private:
  std::map<std::string, CoreDiscoveryProperty> m_properties;
  DiscoverySettings m_settings;
};

}  // namespace quelmar
