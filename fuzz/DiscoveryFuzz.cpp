// Discovery datagrams as anyone on the network may send them: each read as an answer,
// its records taken as a discovery run takes them (the sender's address replacing the
// announced ones), and the devices then looked up and recorded as connecting by serial
// and listing all devices do. Never throws for content.
#include "DiscoveryCandidates.h"
#include "DiscoveryMessage.h"
#include "DiscoveryProperties.h"
#include "FuzzSupport.h"

namespace quelmar {
namespace {

constexpr std::size_t kMaxDatagrams = 8;
const std::string kSender = "127.0.0.1";

void record(const std::string& deviceId, const DiscoveryDeviceRecord& device,
            const std::vector<DiscoveryServerRecord>& servers) {
  CoreDefaultDeviceConnectivity::DeviceRequestInfo info;
  applyDiscoveryRecord(info, device, servers);
  const CoreDiscoveryProperty property = makeDiscoveryProperty(deviceId, info);
  fuzz::require(property.serveraddress == device.address, "the recorded server address is not the device's");
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> datagrams = fuzz::readMessages(input, kMaxDatagrams);

  std::vector<DiscoveryServerRecord> servers;
  for (const std::string& text : datagrams) {
    DiscoveryAnswer answer;
    if (!readDiscoveryDatagram(text, answer)) continue;
    checkDiscoveryAnswerVersion(answer.version);
    for (auto& server : answer.servers) {
      server.addresses.assign(1, kSender);
      servers.push_back(std::move(server));
    }
  }
  for (const auto& server : servers) {
    for (const auto& device : server.devices) {
      const std::string deviceId = "DEV" + device.serial;
      if (const auto candidate = selectDiscoveryCandidate(deviceId, servers)) record(deviceId, *candidate, servers);
    }
  }
  for (const auto& device : collectDiscoveredDevices(servers)) record(device.serial, device, servers);
  return 0;
}
