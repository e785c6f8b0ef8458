/*
 * Runs one gathered write at a time through async_write, which completes only after every
 * described byte is sent or an error occurs. waitAsync maps the error to an exception. A write
 * that passed the hard limit leaves its message in m_stuck, after which every writeAsync and
 * waitAsync throws.
 */
#include "WriteBuffer_TCPIP.h"

#include "EventHandleTCPIP.h"
#include "HandleTCPIP.h"
#include "QMException.h"
#include "QMIOExceptions.h"
#include "SocketErrors.h"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace quelmar {

namespace {
// End of stream in the I/O library's own category; 121 takes the same outcome.
constexpr int64_t kConnectionReset = boost::asio::error::connection_reset;  // ECONNRESET, 104 on Linux
}  // namespace

WriteBuffer_TCPIP::WriteBuffer_TCPIP(const TransferTiming& timing)
    : m_timing(timing), m_event(std::make_shared<EventHandleTCPIP>()) {}

bool WriteBuffer_TCPIP::isDone() const noexcept { return m_event->done; }

void WriteBuffer_TCPIP::writeAsync(const std::vector<boost::asio::const_buffer>& buffers) {
  // setHandle must have been called first, because the handle is dereferenced here without a
  // check.
  if (m_pending || !m_stuck.empty()) QM_THROW(QMIOException("Transfer is still pending!"));
  m_event->reset();
  std::shared_ptr<EventHandleTCPIP> event = m_event;
  boost::asio::async_write(m_handle->socket, buffers, [event](const boost::system::error_code& ec, std::size_t bytes) {
    event->onComplete(ec, bytes);
  });
  m_pending = true;
}

void WriteBuffer_TCPIP::waitAsync() {
  if (!m_stuck.empty()) QM_THROW(QMIOInternalException(m_stuck));
  if (m_pending) {
    m_pending = false;
    try {
      deadlineWait(*m_handle, m_event, m_timedOut, m_timing);
    } catch (const QMIOInternalException& e) {
      // The write may still be reading from the caller's blocks: never report it done.
      m_stuck = e.message();
      throw;
    }
  }
  const int64_t error = m_event->error;
  // Success leaves nothing to report; the event stays as it is until the next writeAsync resets
  // it.
  if (error == 0) return;
  if (error == kEndOfStream || error == kRemoteIOError) {
    QM_THROW(QMIOConnectionResetException("Remote error " + std::to_string(error) + " during waitAsync() of write."));
  }
  // A reset by the peer gets its own text but the same exception type as end of stream.
  if (error == kConnectionReset) QM_THROW(QMIOConnectionResetException("Connection reset by peer."));
  QM_THROW(QMIOInternalException("Write error " + std::to_string(error) + " during waitAsync()."));
}

}  // namespace quelmar
