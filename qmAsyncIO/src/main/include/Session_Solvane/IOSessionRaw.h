#pragma once
// The TCP session to one data server: opens the connection, queues and sends frames,
// and collects received frames without blocking. The I/O library stays in the
// implementation; this header is cheap to include.
#include "InterruptCheck.h"
#include "SessionRawSeqRD.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
class IOSessionRawImpl;
}

/// One open TCP session; deleting it closes the connection. Not copyable.
/// Every call runs on the caller's thread and the session must be used by one thread
/// at a time (its owner serialises the calls). Failures after opening leave the session
/// unusable: the owner deletes it.
class IOSessionRaw {
 public:
  /// Longest wait for the server's hello line and its longest accepted length.
  static constexpr std::chrono::milliseconds kHelloTimeout{15000};
  static constexpr std::size_t kHelloMaxLength = 4096;

  /// Opens the session to a resolved endpoint: address is a numeric IPv4 or IPv6
  /// address (name resolution is the caller's business), port its TCP port.
  /// Blocks while connecting. Throws QMSocketException when the session cannot be
  /// opened (the error line is logged), with the system error's text where there is one.
  /// interruptCheck (may be null) is called between slices of the two waits of opening,
  /// the connection and the hello line (readLine); what it throws leaves the constructor
  /// or readLine unchanged, with no receive or connection attempt left outstanding.
  IOSessionRaw(const std::string& address, uint16_t port, InterruptCheck interruptCheck = nullptr);
  ~IOSessionRaw();
  IOSessionRaw(const IOSessionRaw&) = delete;
  IOSessionRaw& operator=(const IOSessionRaw&) = delete;

  /// Queues one frame (header + payload). Takes the payload over without copying: on
  /// return the vector is empty (it receives recycled empty storage). May block while
  /// the previous write completes; nothing is on the wire before flush (or before later
  /// transfers push it out). Throws QMIOConnectionResetException or
  /// QMIOInternalException for a failed earlier write, or when a write outlasts its
  /// hard time limit.
  void transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload);
  /// Queues size raw bytes (no frame header), copied. Same blocking and errors.
  void transfer(const char* data, uint32_t size);
  /// Starts sending everything queued; nothing happens when nothing is queued.
  void flush();
  /// True when the next transfer would have to wait for the write in flight.
  bool wouldBlock();

  /// Never blocks. Releases the buffers of consumed messages (popping released
  /// messages from the front of messages), keeps the receives going and appends every
  /// completely received frame to messages. Throws QMIOConnectionResetException
  /// ("Remote error 2 during waitAsync() of read." when the server closed the
  /// connection) or QMIOInternalException (other receive errors, a frame length
  /// above the 1 GiB limit or below the 12-byte header, too many buffers).
  void read(SessionRawSeqRDQueue& messages);
  /// Blocks, without using the CPU, until the next read() has received bytes to take
  /// (or a receive error to throw) or until timeout passes; returns false only in the
  /// second case. Returns at once when the bytes are there already, or when no receive
  /// is outstanding (before the first read(), for example). Decodes nothing and throws
  /// no receive error: read() does. Queued writes go on meanwhile. Throws
  /// boost::system::system_error only when the I/O library itself fails.
  bool waitReadable(std::chrono::milliseconds timeout);
  /// Blocks as waitReadable until wouldBlock() turns false or timeout passes; returns
  /// false only in the second case. A failed write ends the wait; the next transfer
  /// reports it.
  bool waitWritable(std::chrono::milliseconds timeout);

  /// Reads the server's hello line, once, before any frame is read: returns the bytes
  /// before the first line feed (a carriage return before it stays). Bytes that
  /// arrived after the line feed are kept and decoded by the next read().
  /// Throws boost::system::system_error "read_until" when the socket read fails (the
  /// server closed the connection, for example), and QMAPIConnectionException when
  /// no line feed arrives within timeout or within maxLength bytes (logged first).
  std::string readLine();
  std::string readLine(std::chrono::milliseconds timeout, std::size_t maxLength);

 private:
  std::unique_ptr<impl::IOSessionRawImpl> m_impl;
};

}  // namespace quelmar
