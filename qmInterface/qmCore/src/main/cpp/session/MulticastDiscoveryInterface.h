#pragma once
// One UDP socket of a discovery run: bound to one local address, it sends the request
// to one port and keeps the datagrams that come back until the run processes them.
#include "DiscoveryMessage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <forward_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// Always shared-owned: every pending receive holds a reference, so the interface lives
/// until its last completion has run. All handlers run on the thread that polls the
/// io_context; nothing here is locked.
class MulticastDiscoveryInterface : public std::enable_shared_from_this<MulticastDiscoveryInterface> {
 public:
  static constexpr std::size_t kReceiveBufferSize = 4096;
  /// Datagrams kept per run beyond this number are dropped: a flood of datagrams must
  /// not exhaust memory while the run waits.
  static constexpr std::size_t kMaxKeptDatagrams = 4096;  // 16 MiB of texts at most

  /// request must outlive the interface; the socket stays closed until open().
  MulticastDiscoveryInterface(boost::asio::io_context& context, const boost::asio::ip::address& localAddress,
                              uint64_t hops, const DiscoveryRequest& request);

  /// Opens, configures and binds the socket to the local address (port 0) and starts
  /// receiving. Failures are logged; the socket is closed after a system error.
  void open();
  bool isOpen() const { return m_socket.is_open(); }
  bool isLoopback() const;
  /// Sends the request to port on 127.0.0.1 (loopback interfaces) or on the discovery
  /// group; a failing send is ignored.
  void sendRequest(uint16_t port);
  /// Throws boost::system::system_error when the socket cannot be closed.
  void close();
  /// Turns the kept datagrams, newest first, into the device and server lists.
  void processAnswers();

  const std::vector<DiscoveryDeviceRecord>& devices() const { return m_devices; }
  const std::vector<DiscoveryServerRecord>& servers() const { return m_servers; }

 private:
  void startReceive();
  void handleReceive(const boost::system::error_code& error, std::size_t bytes);
  void processDatagram(const std::string& sender, const std::string& text, std::vector<DiscoveryDeviceRecord>& devices,
                       std::vector<DiscoveryServerRecord>& servers) const;

  boost::asio::ip::udp::socket m_socket;
  boost::asio::ip::udp::endpoint m_localEndpoint;
  boost::asio::ip::udp::endpoint m_senderEndpoint;
  std::array<char, kReceiveBufferSize> m_buffer{};
  std::forward_list<std::pair<std::string, std::string>> m_kept;  // (sender address, text), newest first
  std::size_t m_keptCount = 0;
  const DiscoveryRequest& m_request;
  std::vector<DiscoveryDeviceRecord> m_devices;
  std::vector<DiscoveryServerRecord> m_servers;
  uint64_t m_hops;
};

}  // namespace quelmar
