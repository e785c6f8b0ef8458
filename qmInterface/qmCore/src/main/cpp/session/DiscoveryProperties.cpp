/*
 * Turns discovery results into the record stored per device. applyDiscoveryRecord copies one
 * device record, plus the version data of the server it names, into a DeviceRequestInfo and
 * replaces its flags. makeDiscoveryProperty builds the CoreDiscoveryProperty from such an info,
 * using family defaults for address, port, API level and interfaces when the flags say a field is
 * absent. Only an info that has passed through applyDiscoveryRecord carries FROM_DISCOVERY and so
 * gets the discovered fields copied.
 */
#include "DiscoveryProperties.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace quelmar {

namespace {
using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;

/// One option per line; the line feeds that open and close the text are no options.
std::vector<std::string> splitOptions(const std::string& text) {
  // Only line feeds are trimmed, not other white space; an empty text, or one of line feeds only,
  // still yields one empty option, because boost::split returns one token for empty input.
  const std::string trimmed = boost::trim_copy_if(text, [](char c) { return c == '\n'; });
  std::vector<std::string> options;
  // Inner empty lines stay as empty options: "\na\n\nb\n" trims to "a\n\nb" and splits into "a",
  // "" and "b".
  boost::split(options, trimmed, [](char c) { return c == '\n'; });
  return options;
}

// deviceFamily is only looked at when HAS_FAMILY is set, so a leftover family value without that
// flag never matches.
bool hasFamily(const Info& info, DeviceFamily_enum family) {
  return (info.flags & Info::HAS_FAMILY) != 0 && info.deviceFamily == family;
}
}  // namespace

std::vector<std::string> defaultInterfaces(DeviceFamily_enum family) {
  switch (family) {
    case PX2: return {"USB"};
    case LQ: return {"PCIe"};
    case VRZ:
    case TORVA:
    case BRM:
    case OXLT: return {"USB", "1GbE"};
    default: return {};
  }
}

void applyDiscoveryRecord(Info& info, const DiscoveryDeviceRecord& record,
                          const std::vector<DiscoveryServerRecord>& servers) {
  // The flags are assigned, not combined, so HAS_PORT is cleared even though port keeps its value;
  // makeDiscoveryProperty then falls back to the default port.
  info.flags = Info::HAS_FAMILY | Info::HAS_HOST | Info::FROM_DISCOVERY;
  info.host = record.address;
  info.deviceType = record.type;
  info.deviceFamily = deviceFamilyFromString(record.type);
  info.interfaces = record.interfaces;
  info.connected = record.connected;
  info.available = record.available;
  info.owner = record.owner;
  info.status = record.status;
  info.options = splitOptions(record.options);
  // There is no break, so when several servers share the uid the last one wins; without a match,
  // serverVersion and minClientRev keep what info held before.
  for (const auto& server : servers) {
    if (server.uid == record.connectedServerUid) {
      info.serverVersion = server.serverVersion;
      info.minClientRev = server.minClientRev;
    }
  }
  info.firmwareRev = record.firmwareRev;
  info.minServerRev = record.minServRev;
}

CoreDiscoveryProperty makeDiscoveryProperty(const std::string& deviceId, const Info& info) {
  CoreDiscoveryProperty property;
  property.deviceid = deviceId;
  // Address order: an explicit host first, then an LQ device's host name built from its serial
  // (serial 42 gives "lq-dev42"), then loopback.
  if ((info.flags & Info::HAS_HOST) != 0) {
    property.serveraddress = info.host;
  } else if (hasFamily(info, LQ)) {
    property.serveraddress = "lq-dev" + std::to_string(info.serialNumber);  // the device's own host name
  } else {
    property.serveraddress = "127.0.0.1";
  }
  const bool px2 = hasFamily(info, PX2);
  if ((info.flags & Info::HAS_PORT) != 0) {
    property.serverport = info.port;
  } else {
    // Without a port the default is 8005 for PX2 and 8004 for every other family; the API level is
    // likewise 1 for PX2 and 6 otherwise.
    property.serverport = px2 ? 8005 : 8004;
  }
  property.apilevel = px2 ? 1 : 6;
  // A discovered interface list is taken even when it is empty; family defaults apply only without
  // discovery, and with neither flag the property keeps its own default.
  if ((info.flags & Info::FROM_DISCOVERY) != 0) {
    property.interfaces = info.interfaces;
  } else if ((info.flags & Info::HAS_FAMILY) != 0) {
    property.interfaces = defaultInterfaces(info.deviceFamily);
  }
  if ((info.flags & Info::FROM_DISCOVERY) != 0) {
    property.serverversion = info.serverVersion;
    property.minclientrev = info.minClientRev;
    property.discoverable = true;
    property.devicetype = info.deviceType;
    property.connected = info.connected;
    property.available = info.available;
    property.owner = info.owner;
    property.status = info.status;
    property.options = info.options;
    property.firmwarerev = info.firmwareRev;
    property.minserverrev = info.minServerRev;
  }
  return property;
}

}  // namespace quelmar
