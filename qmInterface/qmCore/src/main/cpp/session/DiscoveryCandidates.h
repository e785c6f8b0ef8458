#pragma once
// Choosing, from the answers of one discovery run, the data server through which a
// device is best reached, and listing every announced device once.
#include "DiscoveryRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace quelmar {

/// Rank of an interface name (smaller is better): "PCIe" 1, "USB" 2, "1GbE" 3, "" 200,
/// anything else 255; letter case counts.
int interfaceRank(const std::string& name);

/// True when candidate a goes before b: a device with a connected-server uid first, then
/// a connected device, then (both connected) the address "127.0.0.1", else (neither
/// connected) the better interface.
bool isPreferredCandidate(const DiscoveryDeviceRecord& a, const DiscoveryDeviceRecord& b);

/// The device record of deviceId (serial compared ignoring case) whose address is the
/// best data-server address to reach it; none when no data server offers the device.
std::optional<DiscoveryDeviceRecord> selectDiscoveryCandidate(const std::string& deviceId,
                                                              const std::vector<DiscoveryServerRecord>& servers);

/// One entry per serial (exact comparison) over the data servers' devices, in walk order;
/// an entry whose connected server is known takes that server's first address.
std::vector<DiscoveryDeviceRecord> collectDiscoveredDevices(const std::vector<DiscoveryServerRecord>& servers);

}  // namespace quelmar
