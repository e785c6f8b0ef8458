#pragma once
// The device and server records carried by discovery answers, the test that tells a
// data server from other servers, and the check of an answer's protocol version.
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

/// One device object of a discovery answer. Every member that is missing or does not
/// convert takes its default; building never fails on content.
struct DiscoveryDeviceRecord {
  DiscoveryDeviceRecord() = default;
  /// From the property-tree node of one device object.
  explicit DiscoveryDeviceRecord(const boost::property_tree::ptree& node);

  std::string serial;
  std::string type;
  std::string address;  // replaced by the sender's address for an answer's top-level devices
  std::vector<std::string> interfaces;
  std::string connected;
  std::string connectedServerUid;  // matched against DiscoveryServerRecord::uid
  bool available = false;
  std::string owner;
  std::string status;
  uint32_t statusFlags = 0;
  std::string options;  // one text; its lines are the device options
  uint32_t firmwareRev = 0;
  uint32_t minServRev = 0;
  uint64_t lastRefresh = 0;
};

/// One server object of a discovery answer, with the devices it lists.
struct DiscoveryServerRecord {
  DiscoveryServerRecord() = default;
  explicit DiscoveryServerRecord(const boost::property_tree::ptree& node);

  /// True when the type is "dataserver" in any letter case.
  bool isDataServer() const;

  std::string uid;
  std::string type;
  std::vector<std::string> addresses;  // replaced by the sender's address for an answer's top-level servers
  uint16_t port = 0;
  uint32_t apiVersion = 0;
  std::string serverVersion;
  uint32_t minClientRev = 0;
  std::vector<DiscoveryDeviceRecord> devices;
};

/// Logs (severity debug) an answer version other than the client's discovery version;
/// the answer is taken whatever its version.
void checkDiscoveryAnswerVersion(uint32_t version);

}  // namespace quelmar
