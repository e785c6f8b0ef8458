#include "IOSessionRawImpl.h"

#include "HandleTCPIP.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>

namespace quelmar {
namespace impl {

namespace {
constexpr int kSocketBufferSize = 0x100000;
const char* const kVerifyText =
    "encountered during connection. Verify that:\n - Server is running;\n - Destination host is reachable;\n"
    " - Ports are open in firewalls;\n - Server OPEN mode is ON.";
constexpr std::size_t kLineChunk = 512;
// The longest piece of a wait of opening between two interrupt checks.
constexpr std::chrono::milliseconds kInterruptSlice{50};

/// Carries what the interrupt check threw past the handlers that turn failures of
/// opening into QMSocketException: an interruption is no failure to connect.
struct InterruptedOpening {
  std::exception_ptr interruption;
};
}  // namespace

void logConnectionError(const boost::system::system_error& e) {
  QM_LOG(logging::error) << "System error " << e.code().category().name() << ":" << e.code().value() << " (" << e.what()
                         << ") " << kVerifyText;
}

IOSessionRawImpl::IOSessionRawImpl(const boost::asio::ip::tcp::endpoint& endpoint, const TransferTiming& timing,
                                   InterruptCheck interruptCheck)
    : m_handle(std::make_shared<HandleTCPIP>()),
      m_filling(std::make_unique<GatherBufferSessionRaw>(timing)),
      m_sending(std::make_unique<GatherBufferSessionRaw>(timing)),
      m_interruptCheck(interruptCheck) {
  try {
    open(endpoint);
  } catch (const InterruptedOpening& interrupted) {
    close();
    std::rethrow_exception(interrupted.interruption);
  } catch (const boost::system::system_error& e) {
    logConnectionError(e);
    close();
    QM_THROW(QMSocketException(e.what()));
  } catch (const boost::exception&) {
    QM_LOG(logging::error) << "An error " << kVerifyText;
    close();
    QM_THROW(QMSocketException());
  } catch (...) {
    close();
    throw;
  }
}

IOSessionRawImpl::~IOSessionRawImpl() { close(); }

void IOSessionRawImpl::open(const boost::asio::ip::tcp::endpoint& endpoint) {
  using boost::asio::ip::tcp;
  QM_LOG(logging::status) << "Opening session: " << endpoint.address().to_string();
  tcp::socket& socket = m_handle->socket;
  socket.open(endpoint.protocol());
  socket.set_option(tcp::no_delay(true));
  socket.set_option(boost::asio::socket_base::reuse_address(true));
  connectSocket(endpoint);
  socket.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferSize));
  socket.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferSize));
  logSocketOptions();
  m_filling->writer().setHandle(m_handle);
  m_sending->writer().setHandle(m_handle);
  m_readPool.setHandle(m_handle);
}

template <class Done, class Abandon>
bool IOSessionRawImpl::runInterruptible(std::chrono::steady_clock::time_point deadline, Done&& done,
                                        Abandon&& abandon) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto sliceEnd = m_interruptCheck != nullptr && deadline - now > kInterruptSlice ? now + kInterruptSlice
                                                                                          : deadline;
    if (m_handle->runUntil(sliceEnd, done)) return true;
    if (m_interruptCheck == nullptr || std::chrono::steady_clock::now() >= deadline) return done();
    try {
      m_interruptCheck();
    } catch (...) {
      // Nothing may stay outstanding: the handlers write into the caller's objects.
      abandon();
      while (!done()) m_handle->runOne();
      throw;
    }
  }
}

void IOSessionRawImpl::connectSocket(const boost::asio::ip::tcp::endpoint& endpoint) {
  // Asynchronous, so that the wait can be cut into slices; a peer that drops the
  // connection request can keep it waiting for minutes.
  auto result = std::make_shared<std::pair<bool, boost::system::error_code>>(false, boost::system::error_code());
  m_handle->socket.async_connect(endpoint, [result](const boost::system::error_code& ec) {
    result->first = true;
    result->second = ec;
  });
  bool done = false;
  try {
    done = runInterruptible(
        std::chrono::steady_clock::time_point::max(), [&result] { return result->first; },
        [this] {
          boost::system::error_code ignored;
          m_handle->socket.cancel(ignored);
        });
  } catch (...) {
    throw InterruptedOpening{std::current_exception()};
  }
  if (!done) throw boost::system::system_error(boost::asio::error::operation_aborted, "connect");
  if (result->second) throw boost::system::system_error(result->second, "connect");
}

void IOSessionRawImpl::logSocketOptions() {
  boost::asio::socket_base::send_buffer_size sendSize;
  boost::asio::socket_base::receive_buffer_size receiveSize;
  boost::asio::ip::tcp::no_delay noDelay;
  m_handle->socket.get_option(sendSize);
  m_handle->socket.get_option(receiveSize);
  m_handle->socket.get_option(noDelay);
  QM_LOG(logging::debug) << "Send buffer size (SOL_SOCKET/SO_SNDBUF): " << sendSize.value();
  QM_LOG(logging::debug) << "Receive buffer size (SOL_SOCKET/SO_RCVBUF): " << receiveSize.value();
  QM_LOG(logging::debug) << "No delay (IPPROTO_TCP/TCP_NODELAY): " << (noDelay.value() ? 1 : 0);
}

void IOSessionRawImpl::close() noexcept {
  if (!m_handle) return;
  m_engine.freeStorage();
  // Shutting down first aborts every transfer, so no buffer below is written or read
  // by the I/O library once it is freed.
  m_handle->shutdownAndClose();
  m_filling.reset();
  m_sending.reset();
  m_readPool.clear();
  m_helloRest.clear();
  m_handle.reset();
}

void IOSessionRawImpl::rotate() {
  m_sending->writer().waitAsync();
  m_sending->reset();
  std::swap(m_filling, m_sending);
  m_sending->flush();
  // The composed write moves at most 16 blocks or 64 KiB per step, and each further
  // step runs as a handler: push the bytes out now, as far as the socket takes them
  // without blocking, instead of leaving them until the caller next uses the session.
  m_handle->poll();
}

void IOSessionRawImpl::transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload) {
  if (m_filling->isFull()) rotate();
  m_filling->transfer(type, ref, payload);
}

void IOSessionRawImpl::transfer(const char* data, uint32_t size) {
  if (m_filling->isFull()) rotate();
  m_filling->transfer(data, size);
}

void IOSessionRawImpl::flush() {
  if (m_filling->count() == 0) return;
  rotate();
}

bool IOSessionRawImpl::writeInTheWay() const noexcept {
  const WriteBuffer_TCPIP& writer = m_sending->writer();
  return m_filling->isFull() && writer.isPending() && !writer.isDone();
}

bool IOSessionRawImpl::wouldBlock() {
  m_handle->poll();
  return writeInTheWay();
}

void IOSessionRawImpl::read(SessionRawSeqRDQueue& messages) {
  m_readPool.releaseConsumed(messages, m_engine);
  if (!m_helloRest.empty()) {
    // These bytes arrived before any receive of the pool: they are decoded first.
    m_readPool.injectReceived(m_helloRest.data(), m_helloRest.size());
    m_helloRest.clear();
  }
  m_readPool.scheduleReads();
  m_readPool.collect(messages, m_engine);
}

bool IOSessionRawImpl::waitReadable(std::chrono::milliseconds timeout) {
  // The receives are the I/O library's operations, completed by handlers that run on
  // this thread: wait in the I/O context for the oldest one, not on the socket, which
  // the outstanding receives empty as soon as bytes arrive. Bytes behind the hello line
  // need no wait: no receive is outstanding before the read() that decodes them.
  return m_handle->runUntil(std::chrono::steady_clock::now() + timeout,
                            [this] { return !m_readPool.awaitingReceive(); });
}

bool IOSessionRawImpl::waitWritable(std::chrono::milliseconds timeout) {
  return m_handle->runUntil(std::chrono::steady_clock::now() + timeout, [this] { return !writeInTheWay(); });
}

namespace {
struct LineRead {
  bool done = false;
  boost::system::error_code error;
  std::size_t bytes = 0;
};
}  // namespace

std::string IOSessionRawImpl::readLine(std::chrono::milliseconds timeout, std::size_t maxLength) {
  auto expired = std::make_shared<bool>(false);
  m_handle->timer.expires_after(timeout);
  m_handle->timer.async_wait([expired](const boost::system::error_code& ec) {
    if (ec != boost::asio::error::operation_aborted) *expired = true;
  });
  std::string received;
  std::vector<char> chunk(kLineChunk);
  for (;;) {
    auto state = std::make_shared<LineRead>();
    m_handle->socket.async_read_some(boost::asio::buffer(chunk),
                                     [state](const boost::system::error_code& ec, std::size_t bytes) {
                                       state->done = true;
                                       state->error = ec;
                                       state->bytes = bytes;
                                     });
    runInterruptible(
        std::chrono::steady_clock::time_point::max(), [&state, &expired] { return state->done || *expired; },
        [this] {
          boost::system::error_code ignored;
          m_handle->socket.cancel(ignored);
          m_handle->timer.cancel(ignored);
        });
    if (!state->done) {
      boost::system::error_code ignored;
      m_handle->socket.cancel(ignored);
      while (!state->done) m_handle->runOne();
      QM_LOG(logging::error) << "No hello line from the server within " << timeout.count() << " ms.";
      QM_THROW(QMAPIConnectionException());
    }
    if (state->error) {
      boost::system::error_code ignored;
      m_handle->timer.cancel(ignored);
      throw boost::system::system_error(state->error, "read_until");
    }
    received.append(chunk.data(), state->bytes);
    const std::size_t lineFeed = received.find('\n');
    if (lineFeed != std::string::npos && lineFeed <= maxLength) {
      boost::system::error_code ignored;
      m_handle->timer.cancel(ignored);
      m_helloRest.assign(received.begin() + static_cast<std::ptrdiff_t>(lineFeed) + 1, received.end());
      received.resize(lineFeed);
      return received;
    }
    if (received.size() > maxLength) {
      boost::system::error_code ignored;
      m_handle->timer.cancel(ignored);
      QM_LOG(logging::error) << "Hello line from the server longer than the limit of " << maxLength << " bytes.";
      QM_THROW(QMAPIConnectionException());
    }
  }
}

}  // namespace impl
}  // namespace quelmar
