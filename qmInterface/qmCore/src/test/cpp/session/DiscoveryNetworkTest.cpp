// Discovery over real sockets, confined to a loopback-only network namespace.
#include "CoreDefaultDeviceConnectivity.h"
#include "DiscoveryTestHarness.h"
#include "HostName.h"
#include "LogCapture.h"
#include "MulticastDiscovery.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace quelmar {
namespace {

using test::DiscoveryResponder;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Passed as the address-kind selection; with 0 instead, a run finds no address to use and returns
// at once (see the last test of the ports group).
constexpr int32_t kLoopbackOnly = 1;
constexpr uint32_t kShortRun = 600;  // ms; ample for answers over loopback, even on a loaded machine

// Keeps the order of the servers, so comparisons also check ordering.
std::vector<std::string> uidsOf(const std::vector<DiscoveryServerRecord>& servers) {
  Strings uids;
  for (const auto& server : servers) uids.push_back(server.uid);
  return uids;
}

// The responder keeps one log line per request it received, each with a problems list. The count
// checks how many requests were sent, and every list must be empty.
void expectValidRequests(const DiscoveryResponder& responder, std::size_t expected) {
  const auto log = responder.requestLog();
  EXPECT_EQ(log.size(), expected);
  for (const auto& line : log) EXPECT_NE(line.find("\"problems\": []"), std::string::npos) << line;
}

// Builds one reply entry: an answer with a single data server that reports 10.0.0.9. "$ID" stands
// in the place where the tests expect the request's own id, since answers with another id are not
// taken.
std::string server(const std::string& uid, const std::string& extra = "") {
  return R"({"answer": {"request": "qm-discovery-answer", "version": "3", "id": "$ID", "servers": [{"uid": ")" + uid +
         R"(", "type": "dataserver", "addresses": ["10.0.0.9"])" + extra + "}]}}";
}

/// The 36-character lower-case text of a version-4 UUID of the standard variant.
bool isVersion4UuidText(const std::string& text) {
  // Hyphens sit at positions 8, 13, 18 and 23. Position 14 must hold the version digit '4', and
  // position 19 one of 8, 9, a or b; everything else must be lower-case hex.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

// The third constructor argument is the hop count. Each id is the host name, "-", and a fresh
// UUID, so two calls differ; the version-1 text shows the check can fail.
TEST(DiscoveryNetwork, RequestIdIsHostNameAndVersion4Uuid) {
  // Building the engine and making ids sends nothing.
  MulticastDiscovery discovery(kLoopbackOnly, {}, 1);
  const std::string first = discovery.makeRequestId();
  const std::string prefix = getHostName() + "-";
  ASSERT_EQ(first.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(isVersion4UuidText(first.substr(prefix.size()))) << first;
  EXPECT_FALSE(isVersion4UuidText("0123abcd-0000-1000-8000-000000000000"));
  EXPECT_NE(discovery.makeRequestId(), first);
}

// The port list "[-1]" cannot be used, so the responder exits with status 1 and reports
// OverflowError. The constructor is expected to throw runtime_error carrying both texts.
TEST(DiscoveryNetwork, ResponderThatCannotStartSaysWhy) {
  // Binding nothing, it needs no namespace. A responder that failed used to leave its
  // test with no port and no word of why (its error output went into the test's).
  std::string message;
  try {
    DiscoveryResponder responder("[-1]", "[]");
    ADD_FAILURE() << "the responder started";
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("discovery responder exited with status 1 before it started"), std::string::npos) << message;
  EXPECT_NE(message.find("OverflowError"), std::string::npos) << message;
}

// Strays, an answer with another id, one with the request name, and a padded answer for "cut" must
// all be skipped. Answers of versions 2 and 4 are kept, but each is logged.
TEST(DiscoveryNetwork, AnswersAreTakenAndEverythingElseIsSurvived) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  // Strays arrive first: none of them may stop the answers behind them from counting.
  const std::string replies = "[" +
      std::string(R"({"raw": "hello"}, {"raw": ""}, {"raw": "{}"}, {"raw": "[1, 2]"}, {"raw": "{not json"},)") +
      R"({"answer": {"request": "qm-discovery-answer", "version": "3", "id": "other-id", "servers": [{"uid": "wrong-id", "type": "dataserver"}]}},)" +
      R"({"answer": {"request": "qm-discovery-request", "version": "3", "id": "$ID", "servers": [{"uid": "wrong-name", "type": "dataserver"}]}},)" +
      R"({"answer": {"request": "qm-discovery-answer", "version": "3", "id": "$ID", "servers": [{"uid": "cut"}]}, "pad": 5000},)" +
      R"({"answer": {"request": "qm-discovery-answer", "version": "2", "id": "$ID", "servers": [{"uid": "v2"}]}},)" +
      R"({"answer": {"request": "qm-discovery-answer", "version": 4, "id": "$ID", "servers": [{"uid": "v4"}]}},)" +
      R"({"raw": "{\"request\":\"qm-discovery-answer\",\"version\":\"3\",\"id\":\"$ID\",\"devices\":[{\"serial\":\"DEV9\"}],\"servers\":[{\"uid\":\"v3\",\"addresses\":[\"10.0.0.9\",\"10.0.0.8\"],\"devices\":[{\"serial\":\"dev2000\",\"address\":\"10.0.0.7\",\"options\":\"MF\nPID\"}]}]}"}])";
  // One responder port; the port actually in use is read back through ports().
  DiscoveryResponder responder("[0]", replies);
  ASSERT_EQ(responder.ports().size(), 1u);

  const auto previous = getLogLevel();
  setLogLevel(0);
  test::LogCapture capture;
  MulticastDiscovery discovery(kLoopbackOnly, responder.ports(), 1);
  // Flags 2 asks for servers only, so the device list given here is not sent, and the empty server
  // list goes out as "".
  discovery.discover(2, {"DEV2000"}, {}, kShortRun);
  setLogLevel(static_cast<uint64_t>(previous));

  // Kept newest first; the top-level devices are not asked for with flags 2.
  EXPECT_EQ(uidsOf(discovery.servers()), (Strings{"v3", "v4", "v2"}));
  // The top-level DEV9 record is not kept, because flags 2 does not ask for devices.
  EXPECT_TRUE(discovery.devices().empty());
  ASSERT_EQ(discovery.servers().size(), 3u);
  const DiscoveryServerRecord& v3 = discovery.servers()[0];
  // v3 reported two addresses, but the list is replaced by the one sender address over loopback.
  EXPECT_EQ(v3.addresses, Strings{"127.0.0.1"});
  ASSERT_EQ(v3.devices.size(), 1u);
  EXPECT_EQ(v3.devices[0].address, "10.0.0.7");  // nested records keep their own address
  EXPECT_EQ(v3.devices[0].options, "MF\nPID");   // a raw line feed inside a string parses
  EXPECT_NE(capture.text().find("Discovery answer sent by an outdated server"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("Discovery answer sent by a newer server. Please upgrade client."), std::string::npos);
  expectValidRequests(responder, 1);
  // The log stores the request as quoted JSON, hence the escaped quotes.
  EXPECT_NE(responder.requestLog()[0].find(R"(\"servers\":\"\")"), std::string::npos);
}

// Flags 1 asks for devices only, and the request carries just the non-empty "dev123". The device's
// reported address is replaced by the sender address.
TEST(DiscoveryNetwork, FlagsChooseTheListsAndSenderAddressesReplaceReportedOnes) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  DiscoveryResponder responder("[0]", R"([{"answer": {"request": "qm-discovery-answer", "version": "3", "id": "$ID",
      "devices": [{"serial": "DEV1", "address": "10.0.0.9"}], "servers": [{"uid": "s1", "addresses": ["10.0.0.9"]}]}}])");
  ASSERT_EQ(responder.ports().size(), 1u);
  MulticastDiscovery discovery(kLoopbackOnly, responder.ports(), 1);
  discovery.discover(1, {"", "dev123"}, {"s1"}, kShortRun);
  ASSERT_EQ(discovery.devices().size(), 1u);
  EXPECT_EQ(discovery.devices()[0].address, "127.0.0.1");
  EXPECT_TRUE(discovery.servers().empty());
  const auto log = responder.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"(\"devices\":[\"dev123\"]}\n)"), std::string::npos) << log[0];

  discovery.discover(3, {}, {}, kShortRun);
  // A second run replaces the earlier results: the same answer still gives one device, not two,
  // and with flags 3 the server list is filled as well.
  EXPECT_EQ(discovery.devices().size(), 1u);
  EXPECT_EQ(uidsOf(discovery.servers()), Strings{"s1"});
  EXPECT_EQ(discovery.servers()[0].addresses, Strings{"127.0.0.1"});
}

TEST(DiscoveryNetwork, LaterLoopbackInterfacesComeFirstAndEmptyRunsStillWait) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  // Two ports; the keys "0" and "1" give each its own reply. The test expects the reply tied to
  // the second entry to come first in the results.
  DiscoveryResponder responder("[0, 0]", "{\"0\": [" + server("first") + "], \"1\": [" + server("second") + "]}");
  ASSERT_EQ(responder.ports().size(), 2u);
  MulticastDiscovery discovery(kLoopbackOnly, responder.ports(), 3);  // hops 3 exercises the option
  discovery.discover(2, {}, {}, kShortRun);
  EXPECT_EQ(uidsOf(discovery.servers()), (Strings{"second", "first"}));
  // One request per port, so two in all.
  expectValidRequests(responder, 2);

  // With no ports nothing is sent, yet the run still waits out its whole 300 ms.
  MulticastDiscovery noPorts(kLoopbackOnly, {}, 1);
  const auto start = Clock::now();
  noPorts.discover(2, {}, {}, 300);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(noPorts.servers().empty());

  // No address of the asked kinds: the run returns at once and keeps the last results.
  MulticastDiscovery noAddresses(0, responder.ports(), 1);
  // The responder's log stays at 2, showing that this run sent nothing.
  const auto quick = Clock::now();
  noAddresses.discover(2, {}, {}, 5000);
  EXPECT_LT(Clock::now() - quick, std::chrono::milliseconds(1000));
  EXPECT_EQ(responder.requestLog().size(), 2u);
}

// Discovery settings for a short run over loopback, asking the given ports for both find and
// findAll.
CoreDefaultDeviceConnectivity::DiscoverySettings shortSettings(const std::vector<uint16_t>& ports) {
  CoreDefaultDeviceConnectivity::DiscoverySettings settings;
  settings.addressKinds = kLoopbackOnly;
  settings.findPorts = ports;
  settings.findAllPorts = ports;
  settings.timeoutMs = kShortRun;
  return settings;
}

// Both servers list dev2000. The test expects the pcie server's entry, which reports PCIe and USB
// interfaces and "available", to be chosen. Its options text is split at the line feed into two
// entries.
TEST(DiscoveryNetwork, FindPicksTheBestServerAndFallsBackQuietly) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  DiscoveryResponder responder("[0]", R"([{"answer": {"request": "qm-discovery-answer", "version": "3", "id": "$ID",
      "servers": [
        {"uid": "usb", "type": "dataserver", "serverVersion": "19.05", "devices": [
            {"serial": "dev2000", "type": "VRZLI", "interfaces": ["USB"]}]},
        {"uid": "pcie", "type": "DataServer", "devices": [
            {"serial": "DEV2000", "type": "PX2LI", "interfaces": ["PCIe", "USB"], "available": "true", "options": "A\nB"}]}]}}])");
  ASSERT_EQ(responder.ports().size(), 1u);
  CoreDefaultDeviceConnectivity connectivity(shortSettings(responder.ports()));
  test::LogCapture capture;
  std::string id;
  connectivity.find("dev2000:8123", id);
  EXPECT_EQ(id, "DEV2000");
  CoreDiscoveryProperty property;
  connectivity.get("dev2000", property);
  EXPECT_TRUE(property.discoverable);
  EXPECT_EQ(property.serveraddress, "127.0.0.1");
  EXPECT_EQ(property.devicetype, "PX2LI");
  EXPECT_EQ(property.serverport, 8005);  // the port in the address is dropped with discovery data
  EXPECT_EQ(property.apilevel, 1u);
  EXPECT_EQ(property.interfaces, (Strings{"PCIe", "USB"}));
  EXPECT_EQ(property.options, (Strings{"A", "B"}));
  EXPECT_TRUE(property.available);

  // Nobody lists dev3000, so find still succeeds and the record built from the address stays. It
  // has host lq-dev3000, the interface PCIe and no "Discovery failed" log, and each find sends one
  // request.
  connectivity.find("dev3000", id);  // listed by nobody: the parsed record stays
  connectivity.get("DEV3000", property);
  EXPECT_FALSE(property.discoverable);
  EXPECT_EQ(property.serveraddress, "lq-dev3000");
  EXPECT_EQ(property.interfaces, Strings{"PCIe"});
  EXPECT_FALSE(capture.contains("Discovery failed")) << capture.text();
  expectValidRequests(responder, 2);
}

// Only data servers count, so the webserver's DEV77 is absent and DEV2 appears once. The serials
// are ordered by plain string comparison, which puts "DEV10" before "DEV2" and lower-case
// "dev3000" last. get finds a serial in any letter case and reports the id in upper case.
TEST(DiscoveryNetwork, FindAllListsSortedSerialsThatGetFindsInAnyCase) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  DiscoveryResponder responder("[0]", R"([{"answer": {"request": "qm-discovery-answer", "version": "3", "id": "$ID",
      "servers": [
        {"uid": "a", "type": "dataserver", "devices": [{"serial": "DEV2", "type": "VRZLI"}, {"serial": "dev3000", "type": "LQLI", "address": "10.0.0.5"}]},
        {"uid": "b", "type": "dataserver", "devices": [{"serial": "DEV10", "type": "VRZLI"}, {"serial": "DEV2"}]},
        {"uid": "c", "type": "webserver", "devices": [{"serial": "DEV77"}]}]}}, {"raw": "{}"}])");
  ASSERT_EQ(responder.ports().size(), 1u);
  CoreDefaultDeviceConnectivity connectivity(shortSettings(responder.ports()));
  Strings serials;
  connectivity.findAll(serials);
  EXPECT_EQ(serials, (Strings{"DEV10", "DEV2", "dev3000"}));
  for (const char* id : {"dev3000", "DEV3000", "Dev3000"}) {
    SCOPED_TRACE(id);
    CoreDiscoveryProperty property;
    connectivity.get(id, property);
    EXPECT_EQ(property.deviceid, "DEV3000");
    EXPECT_EQ(property.devicetype, "LQLI");
    EXPECT_EQ(property.serveraddress, "10.0.0.5");  // nested records keep the address they report
  }
  CoreDiscoveryProperty property;
  test::expectThrowWith<QMAPIException>([&] { connectivity.get("DEV77", property); }, "Device not found.");
}

// Default settings with the product ports. Only the second port (8017) answers, and the run lasts
// at least 2000 ms before find returns.
TEST(DiscoveryNetwork, ProductSettingsAskPorts8019And8017) {
  QM_RUN_IN_LOOPBACK_NAMESPACE();
  // Inside the namespace the product's fixed ports are free; one full-length run.
  DiscoveryResponder responder("[8019, 8017]", "{\"1\": [" + std::string(R"({"answer": {"request": "qm-discovery-answer",
      "version": "3", "id": "$ID", "servers": [{"uid": "s", "type": "dataserver", "devices": [{"serial": "dev2000", "type": "VRZLI",
      "interfaces": ["1GbE"]}]}]}})") + "]}");
  ASSERT_EQ(responder.ports(), (std::vector<uint16_t>{8019, 8017}));
  CoreDefaultDeviceConnectivity connectivity;
  std::string id;
  const auto start = Clock::now();
  connectivity.find("DEV2000", id);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  CoreDiscoveryProperty property;
  connectivity.get(id, property);
  EXPECT_TRUE(property.discoverable);
  EXPECT_EQ(property.interfaces, Strings{"1GbE"});
  // One request per port, so two in all.
  expectValidRequests(responder, 2);
}

}  // namespace
}  // namespace quelmar
