/*
 * Runs one discovery lookup on a private io_context that is polled only on the calling thread.
 * discover gets the local addresses, opens one interface per address and port and sends the
 * request on each, polls handlers until the timeout, closes the sockets and drains the aborted
 * receives, and only then merges each interface's parsed answers. Impl holds the context, the
 * configuration and the generator of request ids. The steps share the context and must run in this
 * order: parsing after the drain means no receive handler can change the kept datagrams meanwhile.
 */
#include "MulticastDiscovery.h"

#include "DiscoveryMessage.h"
#include "HostName.h"
#include "MulticastDiscoveryInterface.h"
#include "QMLog.h"
#include "TextHelpers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <thread>

namespace quelmar {

namespace asio = boost::asio;

namespace {
// The settle sleep always happens, so a run lasts at least about 200 ms: a timeout of 150 ms still
// sleeps 200 ms and then sets a zero timer.
constexpr auto kSettleTime = std::chrono::milliseconds(200);
// Because an idle poll sleeps this long, timer expiry can be noticed up to about 100 ms late.
constexpr auto kPollPause = std::chrono::milliseconds(100);

using Interfaces = std::vector<std::shared_ptr<MulticastDiscoveryInterface>>;

/// Runs every ready handler; pauses when none was ready.
void pollOnce(asio::io_context& context) {
  // restart is needed because a poll that finds no work leaves the context stopped, and later
  // polls would then return at once.
  context.restart();
  if (context.poll() == 0) std::this_thread::sleep_for(kPollPause);
}

// The vector's own copy counts as one reference, so more than one means a pending receive handler
// still holds the interface; any other copy held elsewhere would keep the drain loop waiting.
bool anyStillReferenced(const Interfaces& interfaces) {
  for (const auto& interface : interfaces) {
    if (interface.use_count() > 1) return true;
  }
  return false;
}
}  // namespace

struct MulticastDiscovery::Impl {
  Impl(int32_t kinds, std::vector<uint16_t> ports_, uint64_t hops_)
      : addressKinds(kinds), ports(std::move(ports_)), hostName(getHostName()), hops(hops_) {}

  Interfaces openInterfaces(const std::vector<std::pair<int32_t, std::string>>& addresses,
                            const DiscoveryRequest& request);
  void waitForAnswers(uint32_t timeoutMs);
  void closeAndDrain(const Interfaces& interfaces);

  asio::io_context context;
  int32_t addressKinds;
  std::vector<uint16_t> ports;
  bool timerExpired = false;
  std::string hostName;
  boost::uuids::random_generator idGenerator;  // opens the system's random source
  uint64_t hops;
};

// Each pair of address and port gets its own socket: two addresses and three ports open six
// sockets. make_address throws on an address text that does not parse.
Interfaces MulticastDiscovery::Impl::openInterfaces(const std::vector<std::pair<int32_t, std::string>>& addresses,
                                                    const DiscoveryRequest& request) {
  Interfaces interfaces;
  for (const auto& entry : addresses) {
    const std::string& text = entry.second;
    for (const uint16_t port : ports) {
      auto interface =
          std::make_shared<MulticastDiscoveryInterface>(context, asio::ip::make_address(text), hops, request);
      interface->open();
      // An interface that failed to open is dropped here, so it neither sends nor takes part in
      // the drain.
      if (!interface->isOpen()) {
        QM_LOG(logging::debug) << "Discovery interface " << text << " not connected";
        continue;
      }
      interface->sendRequest(port);
      interfaces.push_back(std::move(interface));
    }
  }
  return interfaces;
}

void MulticastDiscovery::Impl::waitForAnswers(uint32_t timeoutMs) {
  // Answers wait in the socket buffers meanwhile; the timer covers the rest of the time.
  std::this_thread::sleep_for(kSettleTime);
  timerExpired = false;
  asio::steady_timer timer(context);
  const auto remaining = std::chrono::milliseconds(timeoutMs) - kSettleTime;
  // A timeout shorter than the settle time gives a negative remainder, which is clamped to zero.
  timer.expires_after(remaining.count() > 0 ? remaining : std::chrono::milliseconds(0));
  // Only a normal expiry sets the flag; an aborted wait comes with an error and leaves it unset.
  timer.async_wait([this](const boost::system::error_code& error) {
    if (!error) timerExpired = true;
  });
  while (!timerExpired) pollOnce(context);
  timer.cancel();
}

void MulticastDiscovery::Impl::closeAndDrain(const Interfaces& interfaces) {
  for (const auto& interface : interfaces) interface->close();
  // The aborted receives still hold their interfaces; let their completions run.
  while (anyStillReferenced(interfaces)) pollOnce(context);
  context.restart();
  context.poll();  // the cancelled timer's completion, so that no handler outlives the run
}

MulticastDiscovery::MulticastDiscovery(int32_t addressKinds, std::vector<uint16_t> ports, uint64_t hops)
    : m_impl(std::make_unique<Impl>(addressKinds, std::move(ports), hops)) {}

MulticastDiscovery::~MulticastDiscovery() = default;

// answers are matched on this id, so each run ignores answers meant for other requests, including
// earlier runs of the same engine.
std::string MulticastDiscovery::makeRequestId() {
  return m_impl->hostName + "-" + boost::uuids::to_string(m_impl->idGenerator());
}

void MulticastDiscovery::discover(uint32_t flags, const std::vector<std::string>& devices,
                                  const std::vector<std::string>& servers, uint32_t timeoutMs) {
  const auto addresses = getLocalAddresses(m_impl->addressKinds);
  // Returning early leaves devices() and servers() as the previous run left them.
  if (addresses.empty()) {
    QM_LOG(logging::debug) << "No local adresses to discover on";
    return;
  }
  // The interfaces keep a reference to this request, which is why they must not outlive this call.
  const DiscoveryRequest request(kDiscoveryVersion, makeRequestId(), flags, devices, servers);
  const Interfaces interfaces = m_impl->openInterfaces(addresses, request);
  m_impl->waitForAnswers(timeoutMs);
  m_impl->closeAndDrain(interfaces);

  std::vector<DiscoveryDeviceRecord> foundDevices;
  std::vector<DiscoveryServerRecord> foundServers;
  // Prepending each loopback interface's records in turn reverses the order among loopback
  // interfaces: with A (other), B (loopback) and C (loopback), the result is C, B, A.
  for (const auto& interface : interfaces) {
    interface->processAnswers();
    // Answers through loopback come first: a server on this machine is the nearest.
    const bool prepend = interface->isLoopback();
    const auto& d = interface->devices();
    const auto& s = interface->servers();
    foundDevices.insert(prepend ? foundDevices.begin() : foundDevices.end(), d.begin(), d.end());
    foundServers.insert(prepend ? foundServers.begin() : foundServers.end(), s.begin(), s.end());
  }
  // The results are replaced only here, so an exception thrown earlier in the run keeps the
  // previous lists.
  m_devices = std::move(foundDevices);
  m_servers = std::move(foundServers);
}

}  // namespace quelmar
