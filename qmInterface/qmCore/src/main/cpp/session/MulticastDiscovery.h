#pragma once
// The discovery engine: sends a discovery request from every local address of the given
// kinds to every port of a list and collects the answers that come back.
#include "DiscoveryRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

/// One engine per lookup. Not copyable; used by one thread at a time: every socket
/// handler runs on the thread that calls discover.
class MulticastDiscovery {
 public:
  /// addressKinds: mask of local address kinds (1 loopback, 8 any other); ports: where
  /// each request goes; hops: multicast hop limit, applied only when 2 or more. Throws
  /// the system error when the host name or the random source cannot be read.
  MulticastDiscovery(int32_t addressKinds, std::vector<uint16_t> ports, uint64_t hops);
  ~MulticastDiscovery();
  MulticastDiscovery(const MulticastDiscovery&) = delete;
  MulticastDiscovery& operator=(const MulticastDiscovery&) = delete;

  /// One run: sends the request (flags as for DiscoveryMessage: bit 0 devices, bit 1
  /// servers), waits timeoutMs in total, then replaces devices() and servers() with the
  /// records of the answers (those from loopback addresses first). Datagrams that are no
  /// answer to this request are skipped. Throws the system error when a socket cannot be
  /// closed or a local address does not parse.
  void discover(uint32_t flags, const std::vector<std::string>& devices, const std::vector<std::string>& servers,
                uint32_t timeoutMs);

  /// Host name, "-", a random version-4 UUID in its 36-character lower-case form.
  std::string makeRequestId();

  const std::vector<DiscoveryDeviceRecord>& devices() const { return m_devices; }
  const std::vector<DiscoveryServerRecord>& servers() const { return m_servers; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::vector<DiscoveryDeviceRecord> m_devices;
  std::vector<DiscoveryServerRecord> m_servers;
};

}  // namespace quelmar
