#pragma once
// The open session: the connection's I/O objects, the two alternating gather buffers,
// the read pool and the frame decoder.
#include "DeadlineWait.h"
#include "GatherBufferSessionRaw.h"
#include "InterruptCheck.h"
#include "ReadBufferPool.h"
#include "SessionRawSeqRD.h"
#include "StateEngineRD_SessionRaw.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
class HandleTCPIP;

namespace impl {

/// Logs the "System error ..." line of a failed opening.
void logConnectionError(const boost::system::system_error& e);

/// See IOSessionRaw for the contract; timing sets the write deadline and hard limit.
class IOSessionRawImpl {
 public:
  explicit IOSessionRawImpl(const boost::asio::ip::tcp::endpoint& endpoint,
                            const TransferTiming& timing = TransferTiming(),
                            InterruptCheck interruptCheck = nullptr);
  ~IOSessionRawImpl();
  IOSessionRawImpl(const IOSessionRawImpl&) = delete;
  IOSessionRawImpl& operator=(const IOSessionRawImpl&) = delete;

  void transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload);
  void transfer(const char* data, uint32_t size);
  void flush();
  bool wouldBlock();
  void read(SessionRawSeqRDQueue& messages);
  bool waitReadable(std::chrono::milliseconds timeout);
  bool waitWritable(std::chrono::milliseconds timeout);
  std::string readLine(std::chrono::milliseconds timeout, std::size_t maxLength);

  const ReadBufferPool& readPool() const noexcept { return m_readPool; }
  const StateEngineRD_SessionRaw& engine() const noexcept { return m_engine; }
  const GatherBufferSessionRaw& filling() const noexcept { return *m_filling; }

 private:
  void open(const boost::asio::ip::tcp::endpoint& endpoint);
  /// The socket's connection, in slices that end with the interrupt check.
  void connectSocket(const boost::asio::ip::tcp::endpoint& endpoint);
  /// Runs handlers until done() holds or the deadline passes, calling the interrupt
  /// check between slices; what the check throws goes on after abandon() was called
  /// and done() holds again. Returns done().
  template <class Done, class Abandon>
  bool runInterruptible(std::chrono::steady_clock::time_point deadline, Done&& done, Abandon&& abandon);
  void logSocketOptions();
  void close() noexcept;
  void rotate();
  bool writeInTheWay() const noexcept;

  std::shared_ptr<HandleTCPIP> m_handle;
  std::unique_ptr<GatherBufferSessionRaw> m_filling;
  std::unique_ptr<GatherBufferSessionRaw> m_sending;
  ReadBufferPool m_readPool;
  StateEngineRD_SessionRaw m_engine;
  std::vector<uint8_t> m_helloRest;  // bytes after the hello line, decoded by the next read
  const InterruptCheck m_interruptCheck;
};

}  // namespace impl
}  // namespace quelmar
