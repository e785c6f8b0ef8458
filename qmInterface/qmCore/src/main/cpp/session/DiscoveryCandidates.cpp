/*
 * Chooses, for one device serial, the discovery record whose address best reaches it, and lists
 * each device seen across data servers once. selectDiscoveryCandidate builds one candidate per
 * server address and orders the candidates with isPreferredCandidate. That ordering falls back on
 * addressRank, bestInterfaceRank and interfaceRank. A device reporting a connected server whose
 * uid appears in the list restricts the candidates to that server's addresses.
 * collectDiscoveredDevices walks the same list and fills in each entry's address from its
 * connected server.
 */
#include "DiscoveryCandidates.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

namespace quelmar {

namespace {

// Consulted only when both devices are connected. Loopback ranks best; an empty address ranks
// better than any other non-loopback one.
int addressRank(const std::string& address) {
  if (address == "127.0.0.1") return 1;
  return address.empty() ? 200 : 255;
}

int bestInterfaceRank(const DiscoveryDeviceRecord& record) {
  // No interfaces at all ranks 200, the same as a single empty name. With interfaces the best one
  // counts, so {"USB", "1GbE"} gives 2.
  int best = 200;
  if (!record.interfaces.empty()) {
    best = 255;
    for (const auto& name : record.interfaces) best = std::min(best, interfaceRank(name));
  }
  return best;
}

/// The first server with this uid in list order, of any type; null when none has it.
const DiscoveryServerRecord* serverWithUid(const std::vector<DiscoveryServerRecord>& servers, const std::string& uid) {
  // Searches all servers, not only data servers, so a device can point to a server of any type.
  for (const auto& server : servers) {
    if (server.uid == uid) return &server;
  }
  return nullptr;
}

void addCandidates(std::vector<DiscoveryDeviceRecord>& candidates, const DiscoveryDeviceRecord& device,
                   const DiscoveryServerRecord& server) {
  // One copy of the device per address. A server without addresses adds no candidate, so a device
  // seen only there is not selectable.
  for (const auto& address : server.addresses) {
    candidates.push_back(device);
    candidates.back().address = address;
  }
}

}  // namespace

int interfaceRank(const std::string& name) {
  if (name == "PCIe") return 1;
  if (name == "USB") return 2;
  if (name == "1GbE") return 3;
  return name.empty() ? 200 : 255;
}

bool isPreferredCandidate(const DiscoveryDeviceRecord& a, const DiscoveryDeviceRecord& b) {
  const bool aUid = !a.connectedServerUid.empty();
  const bool bUid = !b.connectedServerUid.empty();
  // Each tier returns false for equal ranks, which keeps this a strict weak ordering; ties keep
  // their discovery order through stable_sort.
  if (aUid != bUid) return aUid;
  const bool aConnected = !a.connected.empty();
  const bool bConnected = !b.connected.empty();
  if (aConnected != bConnected) return aConnected;
  if (aConnected) return addressRank(a.address) < addressRank(b.address);
  return bestInterfaceRank(a) < bestInterfaceRank(b);
}

std::optional<DiscoveryDeviceRecord> selectDiscoveryCandidate(const std::string& deviceId,
                                                              const std::vector<DiscoveryServerRecord>& servers) {
  std::vector<DiscoveryDeviceRecord> candidates;
  bool connectedServerFound = false;
  for (const auto& server : servers) {
    if (!server.isDataServer()) continue;
    for (const auto& device : server.devices) {
      if (!boost::iequals(device.serial, deviceId)) continue;
      const DiscoveryServerRecord* connected =
          device.connectedServerUid.empty() ? nullptr : serverWithUid(servers, device.connectedServerUid);
      // A uid that names no listed server counts as no connected server, so such a device competes
      // through the server that announced it.
      if (connected != nullptr) {
        // The server the device is connected to is the only way to reach it.
        candidates.clear();
        addCandidates(candidates, device, *connected);
        connectedServerFound = true;
      } else if (!connectedServerFound) {
        addCandidates(candidates, device, server);
      }
    }
    // The walk stops after the server in which the connected server was found, so later servers
    // add nothing.
    if (connectedServerFound) break;
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), isPreferredCandidate);
  return candidates.front();
}

std::vector<DiscoveryDeviceRecord> collectDiscoveredDevices(const std::vector<DiscoveryServerRecord>& servers) {
  std::vector<DiscoveryDeviceRecord> entries;
  for (const auto& server : servers) {
    if (!server.isDataServer()) continue;
    for (const auto& device : server.devices) {
      auto entry = std::find_if(entries.begin(), entries.end(),
                                [&device](const DiscoveryDeviceRecord& e) { return e.serial == device.serial; });
      // The first record seen for a serial is kept whole. Later duplicates can only overwrite its
      // address, and only from a connected server that has addresses.
      if (entry == entries.end()) entry = entries.insert(entries.end(), device);
      if (device.connectedServerUid.empty()) continue;
      const DiscoveryServerRecord* connected = serverWithUid(servers, device.connectedServerUid);
      if (connected != nullptr && !connected->addresses.empty()) entry->address = connected->addresses.front();
    }
  }
  return entries;
}

}  // namespace quelmar
