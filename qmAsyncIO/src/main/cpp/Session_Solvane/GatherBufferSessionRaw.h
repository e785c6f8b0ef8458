#pragma once
// The frames of one gathered write: each frame's header and payload are separate byte
// blocks, so payloads reach the socket without being copied.
#include "WriteBuffer_TCPIP.h"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {

/// Belongs to the session's thread. Entries and their storage are reused.
class GatherBufferSessionRaw {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  /// Send threshold in bytes; a buffer may exceed it by its last frame.
  static constexpr std::size_t kCapacity = 0x20000;

  explicit GatherBufferSessionRaw(const TransferTiming& timing = TransferTiming()) : m_writer(timing) {}

  /// Appends one frame; takes the payload's storage over (payload is empty on return).
  /// Throws QMIOException when the buffer already holds 64 entries or the payload does
  /// not fit the 32-bit frame length.
  void transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload);
  /// Appends size raw bytes, copied (0 bytes give an empty entry).
  void transfer(const char* data, uint32_t size);
  /// Builds the gather list and starts the write.
  void flush();
  /// Empties the buffer for reuse after its write has been waited for.
  void reset() noexcept;
  /// No room for another frame (63 entries in use, or the threshold reached).
  bool isFull() const noexcept { return m_count + 1 > kMaxEntries - 1 || (m_count > 0 && m_total >= kCapacity); }

  std::size_t count() const noexcept { return m_count; }
  std::size_t total() const noexcept { return m_total; }
  const std::vector<uint8_t>& entry(std::size_t i) const { return m_entries.at(i); }
  WriteBuffer_TCPIP& writer() noexcept { return m_writer; }

 private:
  std::vector<uint8_t>& takeEntry();

  std::size_t m_count = 0;
  WriteBuffer_TCPIP m_writer;
  std::vector<std::vector<uint8_t>> m_entries;
  std::vector<boost::asio::const_buffer> m_buffers;
  std::size_t m_total = 0;
};

}  // namespace quelmar
