/*
 * Tests how device addresses and discovery answers become connection properties, and how one
 * discovered server is chosen for a device. An address string goes through
 * CoreDefaultDeviceConnectivity::parseDeviceAddress into a DeviceRequestInfo. applyDiscoveryRecord
 * may then merge a device record and the server list into that info. makeDiscoveryProperty turns
 * the info into a CoreDiscoveryProperty. Server lists are written as JSON text and parsed in array
 * order, and several cases depend on that order because the first or the last match wins.
 */
#include "DiscoveryProperties.h"

#include "CoreDefaultDeviceConnectivity.h"
#include "DiscoveryCandidates.h"
#include "JsonTree.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace quelmar {
namespace {

using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;
using Strings = std::vector<std::string>;

// Builds one DiscoveryServerRecord per element of the top-level JSON array, keeping array order so
// that first-wins and last-wins cases stay meaningful.
std::vector<DiscoveryServerRecord> serversOf(const std::string& json) {
  std::vector<DiscoveryServerRecord> servers;
  for (const auto& child : test::parseJson(json)) servers.emplace_back(child.second);
  return servers;
}

// Expected property values for one address string parsed without any discovery data.
struct DefaultsCase {
  const char* address;
  const char* serverAddress;
  uint16_t port;
  uint32_t apiLevel;
  Strings interfaces;
};

// An explicit port always replaces the family's default port. Family names without a dot resolve
// to loopback, except the dev3000 forms, which resolve to the host lq-dev3000. For example,
// "px2-dev5000:9000" gets port 9000 but keeps the px2 API level 1.
TEST(DiscoveryProperties, AddressFormsWithoutDiscoveryTakeFamilyDefaults) {
  const DefaultsCase cases[] = {
      {"myhost:8005", "myhost", 8005, 6, {}},
      {"10.1.2.3:8004", "10.1.2.3", 8004, 6, {}},
      {"MyHost", "MyHost", 8004, 6, {}},
      {"dev1000", "127.0.0.1", 8005, 1, {"USB"}},
      {"lq-dev3000", "lq-dev3000", 8004, 6, {"PCIe"}},
      {"dev3000", "lq-dev3000", 8004, 6, {"PCIe"}},
      {"dev0", "127.0.0.1", 8005, 1, {"USB"}},
      {"dev2000", "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"torva-dev9", "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"brm-dev10000", "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"oxlt-dev12345", "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"px2-dev5000:9000", "127.0.0.1", 9000, 1, {"USB"}},
      {"dev12000", "127.0.0.1", 8004, 6, {}},
      {"dev12000:8010", "127.0.0.1", 8010, 6, {}},
      {"vrz-dev2000.local", "vrz-dev2000.local", 8004, 6, {"USB", "1GbE"}},
      {"vrz-dev2000.local:8123", "vrz-dev2000.local", 8123, 6, {"USB", "1GbE"}},
  };
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& c : cases) {
    // Tags each failure with the address under test, since every case runs in one loop.
    SCOPED_TRACE(c.address);
    const Info info = connectivity.parseDeviceAddress(c.address);
    const CoreDiscoveryProperty property = makeDiscoveryProperty("ID", info);
    EXPECT_EQ(property.deviceid, "ID");
    EXPECT_EQ(property.serveraddress, c.serverAddress);
    EXPECT_EQ(property.serverport, c.port);
    EXPECT_EQ(property.apilevel, c.apiLevel);
    EXPECT_EQ(property.interfaces, c.interfaces);
    // Without a discovery record, the timestamp stays 0 and both flags stay false.
    EXPECT_EQ(property.timestamp, 0u);
    EXPECT_FALSE(property.discoverable);
    EXPECT_FALSE(property.available);
    EXPECT_TRUE(property.devicetype.empty() && property.serverversion.empty() && property.connected.empty() &&
                property.owner.empty() && property.status.empty() && property.options.empty());
  }
}

// Three servers. Two share the uid srvA, so a lookup by that uid should see the later 19.06 entry.
// The entry with an empty uid is what a device record with no connectedServerUid matches.
const char* const kRunServers = R"([
  {"uid": "srvA", "type": "dataserver", "addresses": ["192.168.1.5"], "serverVersion": "19.05", "minClientRev": "60000"},
  {"uid": "", "type": "other", "serverVersion": "anon", "minClientRev": "7"},
  {"uid": "srvA", "type": "dataserver", "serverVersion": "19.06", "minClientRev": "61000"}
])";

TEST(DiscoveryProperties, DiscoveryRecordFillsEveryDiscoveredField) {
  DiscoveryDeviceRecord record(test::parseJson(R"({"serial": "DEV2000", "type": "VRZLI", "address": "10.0.0.9",
      "interfaces": ["USB", "1GbE"], "connected": "1GbE", "connectedServerUid": "srvA", "available": "true",
      "owner": "alice", "status": "ok", "options": "\nMF\nPID\n", "firmwareRev": "70000", "minServRev": "60001"})"));
  Info info = CoreDefaultDeviceConnectivity().parseDeviceAddress("dev2000:8010");
  applyDiscoveryRecord(info, record, serversOf(kRunServers));
  // The expected flags carry no port bit even though the address had ":8010". After discovery, the
  // server port comes from the device type, which is 8004 below, not from the address.
  EXPECT_EQ(info.flags, Info::HAS_FAMILY | Info::HAS_HOST | Info::FROM_DISCOVERY);
  EXPECT_EQ(info.port, 8010);  // kept, but no longer used
  EXPECT_EQ(info.serialNumber, 2000u);

  const CoreDiscoveryProperty property = makeDiscoveryProperty("DEV2000", info);
  // The server address comes from the record's address, not the loopback default of the dev2000
  // family.
  EXPECT_EQ(property.serveraddress, "10.0.0.9");
  EXPECT_EQ(property.serverport, 8004);
  EXPECT_EQ(property.apilevel, 6u);
  EXPECT_EQ(property.devicetype, "VRZLI");
  EXPECT_EQ(property.interfaces, (Strings{"USB", "1GbE"}));
  EXPECT_EQ(property.connected, "1GbE");
  EXPECT_TRUE(property.available);
  EXPECT_TRUE(property.discoverable);
  EXPECT_EQ(property.owner, "alice");
  EXPECT_EQ(property.status, "ok");
  // The leading and trailing line feeds of "\nMF\nPID\n" produce no empty entries.
  EXPECT_EQ(property.options, (Strings{"MF", "PID"}));
  EXPECT_EQ(property.serverversion, "19.06");  // the last server with the uid wins
  EXPECT_EQ(property.minclientrev, 61000u);
  EXPECT_EQ(property.firmwarerev, 70000u);
  EXPECT_EQ(property.minserverrev, 60001u);
}

// Unknown types, including the empty one, are logged and fall back to port 8004 and level 6. The
// record's interfaces pass through unchanged.
TEST(DiscoveryProperties, DeviceTypeDecidesPortLevelAndUnknownTypesAreLogged) {
  struct Case {
    const char* type;
    uint16_t port;
    uint32_t level;
    bool logged;
  };
  const Case cases[] = {{"PX2LI", 8005, 1, false}, {"LQLI", 8004, 6, false}, {"QQ9", 8004, 6, true}, {"", 8004, 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    DiscoveryDeviceRecord record;
    record.type = c.type;
    record.interfaces = {"PCIe"};
    Info info;
    // Created before applyDiscoveryRecord so that the capture sees any warning logged while the
    // type is applied.
    test::LogCapture capture;
    applyDiscoveryRecord(info, record, {});
    EXPECT_EQ(capture.contains(std::string("Unknown device type '") + c.type + "'."), c.logged) << capture.text();
    const CoreDiscoveryProperty property = makeDiscoveryProperty("X", info);
    EXPECT_EQ(property.serverport, c.port);
    EXPECT_EQ(property.apilevel, c.level);
    EXPECT_EQ(property.interfaces, Strings{"PCIe"});
  }
}

TEST(DiscoveryProperties, OptionsSplitAtLineFeedsAndServerVersionNeedsMatchingUid) {
  // Empty lines between entries are kept, but edge line feeds are dropped. Both "" and "\n\n\n"
  // give a single empty string, never an empty list.
  const std::pair<const char*, Strings> options[] = {
      {"a\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"", {""}}, {"\n\n\n", {""}}, {"single", {"single"}}};
  for (const auto& [text, expected] : options) {
    SCOPED_TRACE(text);
    DiscoveryDeviceRecord record;
    record.options = text;
    Info info;
    applyDiscoveryRecord(info, record, {});
    EXPECT_EQ(info.options, expected);
  }
  const auto servers = serversOf(kRunServers);
  DiscoveryDeviceRecord unknownUid;
  unknownUid.connectedServerUid = "gone";
  // The same info is reused, so the next apply must overwrite the server fields, not only fill
  // blanks.
  Info info;
  applyDiscoveryRecord(info, unknownUid, servers);
  // A uid that matches no server leaves the server version empty and the minimum client revision
  // at 0.
  EXPECT_EQ(info.serverVersion, "");
  EXPECT_EQ(info.minClientRev, 0u);
  DiscoveryDeviceRecord emptyUid;  // matches a server whose uid is empty as well
  applyDiscoveryRecord(info, emptyUid, servers);
  EXPECT_EQ(info.serverVersion, "anon");
  EXPECT_EQ(info.minClientRev, 7u);
}

// find writes a normalized id. Plain hosts are upper-cased, and family hostnames shrink to their
// DEV serial. get looks ids up case-insensitively.
TEST(DiscoveryProperties, FindWithoutDiscoveryStoresUnderTheIdAndGetIgnoresCase) {
  CoreDefaultDeviceConnectivity connectivity;
  // Filled in advance to show that find replaces the id rather than appending to it.
  std::string id = "previous content";
  connectivity.find("myhost:8005", id);
  EXPECT_EQ(id, "MYHOST");
  connectivity.find("10.1.2.3:8004", id);
  EXPECT_EQ(id, "10.1.2.3");
  connectivity.find("vrz-dev2000.local", id);
  EXPECT_EQ(id, "DEV2000");

  CoreDiscoveryProperty property;
  connectivity.get("myhost", property);
  EXPECT_EQ(property.deviceid, "MYHOST");
  EXPECT_EQ(property.serveraddress, "myhost");
  EXPECT_EQ(property.serverport, 8005);
  connectivity.get("Dev2000", property);
  EXPECT_EQ(property.serveraddress, "vrz-dev2000.local");
  connectivity.get("10.1.2.3", property);
  EXPECT_EQ(property.serverport, 8004);

  // An id never stored makes get throw a QMAPIException with this message and code.
  try {
    connectivity.get("dev9999", property);
    ADD_FAILURE() << "found";
  } catch (const QMAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Device not found.");
    EXPECT_EQ(e.code(), 0x801B);
  }
  // A bare address is refused with a message about an explicit port. Because it throws, id keeps
  // the value from the previous find.
  test::expectThrowWith<QMAPIException>([&] { connectivity.find("10.0.0.1", id); }, "explicit port");
  EXPECT_EQ(id, "DEV2000");  // a refused address changes nothing
}

// --- candidate selection -----------------------------------------------------------

struct SelectionCase {
  const char* name;
  const char* deviceId;
  const char* servers;
  // Both strings are compared only when an address is expected.
  const char* address;  // nullptr: nothing selected
  // The interface the chosen record reports as connected, or empty.
  const char* connected;
};

// Cases are checked in order: only servers of type dataserver (in any case) answer, and serials
// match regardless of case. A connected server's address replaces the answering server's, and a
// connected server listing loopback gives 127.0.0.1. A connected server with no addresses yields
// nothing at all, even when a later server also lists the device. Otherwise the better interface
// rank wins, and on a tie the first answer wins.
TEST(DiscoveryCandidates, SelectionPrefersConnectedServersLoopbackAndBetterInterfaces) {
  const SelectionCase cases[] = {
      {"PCIe wins over USB", "DEV2000", R"([
         {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"DEV2000","interfaces":["USB"]}]},
         {"uid":"u2","type":"dataserver","addresses":["10.0.0.2"],"devices":[{"serial":"DEV2000","interfaces":["USB","PCIe"]}]}])",
       "10.0.0.2", ""},
      {"equal interfaces: first answer wins", "DEV2000", R"([
         {"uid":"u1","type":"DataServer","addresses":["10.0.0.1"],"devices":[{"serial":"DEV2000","interfaces":["1GbE"]}]},
         {"uid":"u2","type":"dataserver","addresses":["10.0.0.2"],"devices":[{"serial":"DEV2000","interfaces":["1GbE"]}]}])",
       "10.0.0.1", ""},
      {"serial case ignored, other types skipped", "DEV2000", R"([
         {"uid":"w","type":"webserver","addresses":["10.0.0.7"],"devices":[{"serial":"DEV2000"}]},
         {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"dev2000"}]}])",
       "10.0.0.1", ""},
      {"connected server only, loopback preferred", "DEV2000", R"([
         {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"DEV2000","interfaces":["PCIe"]}]},
         {"uid":"u2","type":"dataserver","addresses":["10.0.0.2"],"devices":[{"serial":"DEV2000","connected":"USB","connectedServerUid":"u3"}]},
         {"uid":"u3","type":"webserver","addresses":["10.0.0.3","127.0.0.1"]}])",
       "127.0.0.1", "USB"},
      {"connected server without addresses ends the walk", "DEV2000", R"([
         {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"DEV2000","connectedServerUid":"u9"}]},
         {"uid":"u9","type":"dataserver"},
         {"uid":"u2","type":"dataserver","addresses":["10.0.0.2"],"devices":[{"serial":"DEV2000"}]}])",
       nullptr, ""},
      {"unknown connected uid: the answering server counts", "DEV2000", R"([
         {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"DEV2000","connectedServerUid":"nobody"}]}])",
       "10.0.0.1", ""},
      {"device not listed", "DEV2000", R"([{"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[{"serial":"DEV3000"}]}])",
       nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns an empty optional when no server lists the device or the walk ends early.
    const auto selected = selectDiscoveryCandidate(c.deviceId, serversOf(c.servers));
    if (c.address == nullptr) {
      EXPECT_FALSE(selected.has_value());
      continue;
    }
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->address, c.address);
    EXPECT_EQ(selected->connected, c.connected);
  }
}

TEST(DiscoveryCandidates, PreferenceOrderAndInterfaceRanks) {
  // Ranks are case-sensitive: "pcie" is not PCIe. An empty name ranks 200, between the known
  // interfaces and unknown names at 255.
  EXPECT_EQ(interfaceRank("PCIe"), 1);
  EXPECT_EQ(interfaceRank("USB"), 2);
  EXPECT_EQ(interfaceRank("1GbE"), 3);
  EXPECT_EQ(interfaceRank(""), 200);
  EXPECT_EQ(interfaceRank("pcie"), 255);
  DiscoveryDeviceRecord plain, connected, withUid, noInterfaces, oddInterface;
  plain.interfaces = {"USB"};
  connected.connected = "USB";
  withUid.connectedServerUid = "u";
  oddInterface.interfaces = {"Thunderbolt"};
  // Preference falls through in this order: a connected server uid, then a connected interface,
  // then the best interface rank, then the address.
  EXPECT_TRUE(isPreferredCandidate(withUid, connected));
  EXPECT_FALSE(isPreferredCandidate(connected, withUid));
  EXPECT_TRUE(isPreferredCandidate(connected, plain));
  EXPECT_TRUE(isPreferredCandidate(plain, noInterfaces));       // 2 < 200
  EXPECT_TRUE(isPreferredCandidate(noInterfaces, oddInterface));  // 200 < 255
  DiscoveryDeviceRecord loop = connected, other = connected, none = connected;
  loop.address = "127.0.0.1";
  other.address = "10.0.0.1";
  // At this point loopback beats another address, and an empty address also beats 10.0.0.1.
  EXPECT_TRUE(isPreferredCandidate(loop, other));
  EXPECT_TRUE(isPreferredCandidate(none, other));
  // The comparison is strict, so a record is never preferred over an equal one.
  EXPECT_FALSE(isPreferredCandidate(other, other));
}

// Serials are deduplicated case-sensitively, in order of first appearance, so dev10 and DEV10 stay
// separate. The server of type "web" is skipped, so DEV77 is absent.
TEST(DiscoveryCandidates, CollectionListsEachSerialOnceWithItsConnectedServerAddress) {
  const auto entries = collectDiscoveredDevices(serversOf(R"([
      {"uid":"u1","type":"dataserver","addresses":["10.0.0.1"],"devices":[
          {"serial":"DEV2","address":"10.0.0.1"},{"serial":"dev10","address":"10.0.0.1"}]},
      {"uid":"u2","type":"dataserver","addresses":["10.0.0.2","127.0.0.1"],"devices":[
          {"serial":"DEV2","connectedServerUid":"u2"},{"serial":"DEV10","address":"10.0.0.2"}]},
      {"uid":"w","type":"web","devices":[{"serial":"DEV77"}]}])"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].serial, "DEV2");
  EXPECT_EQ(entries[0].address, "10.0.0.2");  // the first address of its connected server
  EXPECT_EQ(entries[0].connectedServerUid, "");  // the first record is kept
  EXPECT_EQ(entries[1].serial, "dev10");
  EXPECT_EQ(entries[2].serial, "DEV10");
}

}  // namespace
}  // namespace quelmar
