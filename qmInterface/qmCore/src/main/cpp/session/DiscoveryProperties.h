#pragma once
// Filling a parsed device address from a discovery answer, and the record that is
// stored for a device id, with the defaults that apply without discovery data.
#include "CoreDefaultDeviceConnectivity.h"
#include "CoreDiscoveryProperty.h"
#include "DiscoveryRecords.h"

#include <string>
#include <vector>

namespace quelmar {

/// Fills info from one device record of a discovery run and that run's server list:
/// flags become HAS_FAMILY | HAS_HOST | FROM_DISCOVERY, the host the record's address,
/// the family that of the device type; version data comes from the server whose uid the
/// record names as its connected server. The serial number and port are kept.
void applyDiscoveryRecord(CoreDefaultDeviceConnectivity::DeviceRequestInfo& info,
                          const DiscoveryDeviceRecord& record, const std::vector<DiscoveryServerRecord>& servers);

/// The record stored for deviceId: server address, port and API level from info or from
/// the family defaults, and the discovered fields when info came from discovery.
CoreDiscoveryProperty makeDiscoveryProperty(const std::string& deviceId,
                                            const CoreDefaultDeviceConnectivity::DeviceRequestInfo& info);

/// Interfaces a device of the family offers when discovery did not say: "USB" for PX2,
/// "PCIe" for LQ, "USB" and "1GbE" for VRZ, TORVA, BRM and OXLT, none otherwise.
std::vector<std::string> defaultInterfaces(DeviceFamily_enum family);

}  // namespace quelmar
