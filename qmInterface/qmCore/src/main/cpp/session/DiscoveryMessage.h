#pragma once
// The message of device discovery, shared by requests (device serials and server ids as
// texts) and answers (device and server records), and the protocol constants.
#include "DiscoveryRecords.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

/// Destination of requests sent from addresses other than loopback ones.
extern const std::string kDiscoveryGroupAddress;       // "239.253.1.1"
extern const std::string kDiscoveryRequestName;        // "qm-discovery-request"
extern const std::string kDiscoveryAnswerName;         // "qm-discovery-answer"
extern const std::string kDiscoveryIdentifyName;       // "qm-discovery-identify", neither sent nor handled
constexpr uint32_t kDiscoveryVersion = 3;

/// Request flag bits: which lists a request carries and which lists of the answers the
/// client takes.
constexpr uint32_t kDiscoveryFlagDevices = 1;
constexpr uint32_t kDiscoveryFlagServers = 2;

/// A discovery message with device entries of type D and server entries of type S.
template <class D, class S>
struct DiscoveryMessage {
  /// An empty message, to be filled by readHeader or readAnswer.
  DiscoveryMessage() = default;
  /// A request: the request name, minimum discovery version 0 and copies of the lists.
  DiscoveryMessage(uint32_t version, std::string id, uint32_t flags, std::vector<D> devices, std::vector<S> servers);

  /// Puts "request", "version", "id" and, when not 0, "minDiscoveryVersion" into the tree.
  void writeHeader(boost::property_tree::ptree& tree) const;
  /// Reads the four header members; missing or unreadable ones take their defaults.
  void readHeader(const boost::property_tree::ptree& tree);

  /// The datagram text of a request: compact JSON, every scalar a string, one line feed
  /// at the end. Defined for requests only.
  std::string toJson() const;
  /// readHeader, then the "devices" and "servers" arrays as records. Defined for answers
  /// only; never fails on content.
  void readAnswer(const boost::property_tree::ptree& tree);

  std::string requestName;
  uint32_t version = 0;
  std::string id;
  uint32_t minDiscoveryVersion = 0;  // 0: none given
  uint32_t flags = 0;
  std::vector<D> devices;
  std::vector<S> servers;
};

using DiscoveryRequest = DiscoveryMessage<std::string, std::string>;
using DiscoveryAnswer = DiscoveryMessage<DiscoveryDeviceRecord, DiscoveryServerRecord>;

template <>
std::string DiscoveryRequest::toJson() const;
template <>
void DiscoveryAnswer::readAnswer(const boost::property_tree::ptree& tree);

extern template struct DiscoveryMessage<std::string, std::string>;
extern template struct DiscoveryMessage<DiscoveryDeviceRecord, DiscoveryServerRecord>;

/// Reads one received datagram as an answer. False when the text is not JSON (or was
/// cut at the receive buffer) or not an object named as an answer; never throws for
/// content. The socket stays out of it, so the reading can be tested on texts alone.
bool readDiscoveryDatagram(const std::string& text, DiscoveryAnswer& answer);

/// Replaces every line feed inside a double-quoted run by a backslash and the letter n,
/// so that the JSON reader accepts a raw line feed in a string value.
std::string escapeNewlinesInStrings(const std::string& text);

}  // namespace quelmar
