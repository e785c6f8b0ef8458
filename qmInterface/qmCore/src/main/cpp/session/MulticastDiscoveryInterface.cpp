/*
 * Wraps one UDP socket of a discovery run. open binds it to the local address on a system-chosen
 * port and starts a chain of receives; sendRequest sends the request text; handleReceive keeps
 * plausible datagrams; and after close the owner calls processAnswers to parse them. Each pending
 * receive holds a shared_ptr obtained through shared_from_this, so the object must already be
 * shared-owned when open runs, and it stays alive until its aborted receive completes. The
 * referenced request decides both which answers are accepted, by id, and which lists are kept, by
 * flags.
 */
#include "MulticastDiscoveryInterface.h"

#include "QMLog.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>

namespace quelmar {

namespace asio = boost::asio;
using asio::ip::udp;

MulticastDiscoveryInterface::MulticastDiscoveryInterface(asio::io_context& context,
                                                         const asio::ip::address& localAddress, uint64_t hops,
                                                         const DiscoveryRequest& request)
    : m_socket(context), m_localEndpoint(localAddress, 0), m_request(request), m_hops(hops) {}

bool MulticastDiscoveryInterface::isLoopback() const {
  const asio::ip::address address = m_localEndpoint.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

void MulticastDiscoveryInterface::open() {
  try {
    boost::system::error_code error;
    m_socket.open(m_localEndpoint.protocol(), error);
    // The hop limit is masked to its low 8 bits, so 300 becomes 44; a value of 0 or 1 leaves the
    // system default.
    if (!error && m_hops >= 2) {
      m_socket.set_option(asio::ip::multicast::hops(static_cast<int>(m_hops & 0xFF)), error);
    }
    // Each step runs only while no earlier step has failed, so the first error skips the rest and
    // reaches the logging below.
    if (!error) m_socket.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) m_socket.bind(m_localEndpoint, error);
    if (error) {
      std::ostringstream endpoint;
      endpoint << m_localEndpoint;
      QM_LOG(logging::error) << "Failed to bind socket for discovery on interface " << endpoint.str() << ": "
                             << error.message();
      boost::system::error_code ignored;
      m_socket.close(ignored);
      return;
    }
    startReceive();
  } catch (const std::exception& e) {
    QM_LOG(logging::error) << "Failed to bind socket for discovery: " << boost::diagnostic_information(e);
  }
}

void MulticastDiscoveryInterface::startReceive() {
  // The copy in the handler keeps the interface alive while the receive is pending.
  auto self = shared_from_this();
  m_socket.async_receive_from(asio::buffer(m_buffer), m_senderEndpoint,
                              [self](const boost::system::error_code& error, std::size_t bytes) {
                                self->handleReceive(error, bytes);
                              });
}

void MulticastDiscoveryInterface::sendRequest(uint16_t port) {
  // Sending discards datagrams kept from an earlier send, so only answers to this send are
  // processed.
  m_kept.clear();
  m_keptCount = 0;
  const auto destination = isLoopback() ? asio::ip::make_address_v4("127.0.0.1")
                                        : asio::ip::make_address_v4(kDiscoveryGroupAddress);
  const std::string payload = m_request.toJson();
  // A blocking send waits until the socket is writable; any other failure only means
  // that nobody answers through this interface.
  boost::system::error_code ignored;
  m_socket.send_to(asio::buffer(payload), udp::endpoint(destination, port), 0, ignored);
}

void MulticastDiscoveryInterface::handleReceive(const boost::system::error_code& error, std::size_t bytes) {
  // Returning without a new receive ends the chain, so after any receive error this socket takes
  // nothing more.
  if (error) return;  // also the completion aborted by close()
  // Anything that cannot be an answer is dropped here, but receiving goes on: a stray
  // datagram must not keep the real answers from arriving.
  if (bytes > 0 && m_buffer[0] == '{' && m_keptCount < kMaxKeptDatagrams) {
    // Inserting at the front keeps the newest first, and processAnswers walks front to back, so
    // later answers come earlier in the lists.
    m_kept.emplace_front(m_senderEndpoint.address().to_string(), std::string(m_buffer.data(), bytes));
    ++m_keptCount;
  }
  startReceive();
}

void MulticastDiscoveryInterface::close() {
  boost::system::error_code error;
  m_socket.close(error);
  if (error) throw boost::system::system_error(error, "close");
}

void MulticastDiscoveryInterface::processDatagram(const std::string& sender, const std::string& text,
                                                  std::vector<DiscoveryDeviceRecord>& devices,
                                                  std::vector<DiscoveryServerRecord>& servers) const {
  DiscoveryAnswer answer;
  // A datagram is dropped when it does not parse as an answer or carries another request's id.
  if (!readDiscoveryDatagram(text, answer) || answer.id != m_request.id) return;
  checkDiscoveryAnswerVersion(answer.version);
  if ((m_request.flags & kDiscoveryFlagDevices) != 0) {
    for (auto& device : answer.devices) {
      // The answer's own address is replaced by the sender's address text; for servers, the
      // address list is replaced by that single entry.
      device.address = sender;
      devices.push_back(std::move(device));
    }
  }
  // Lists are taken according to the request's flags, whatever the answer itself carries.
  if ((m_request.flags & kDiscoveryFlagServers) != 0) {
    for (auto& server : answer.servers) {
      server.addresses.assign(1, sender);
      servers.push_back(std::move(server));
    }
  }
}

void MulticastDiscoveryInterface::processAnswers() {
  std::vector<DiscoveryDeviceRecord> devices;
  std::vector<DiscoveryServerRecord> servers;
  for (const auto& [sender, text] : m_kept) processDatagram(sender, text, devices, servers);
  // Clearing afterwards means a second call finds nothing and leaves both lists empty.
  m_kept.clear();
  m_keptCount = 0;
  m_devices = std::move(devices);
  m_servers = std::move(servers);
}

}  // namespace quelmar
