/*
 * Wraps one receive into a reusable byte vector. readAsync starts it, the completion handler
 * writes into the shared event record, and waitAsync takes the byte count or turns the error into
 * an exception. Storage only grows, up to maxSize. fill lets bytes received elsewhere enter the
 * same decoding path.
 */
#include "ReadBuffer_TCPIP.h"

#include "EventHandleTCPIP.h"
#include "HandleTCPIP.h"
#include "QMException.h"
#include "QMIOExceptions.h"
#include "QMLog.h"
#include "SocketErrors.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <thread>

namespace quelmar {

namespace {
// After cancelling, the aborted completion arrives at once; this only bounds a wait
// that would otherwise never end.
constexpr int kDestructorPolls = 400;
// Together these bound the destructor's wait to about 400 × 5 ms = 2 s.
constexpr std::chrono::milliseconds kDestructorPollInterval{5};
}  // namespace

ReadBuffer_TCPIP::ReadBuffer_TCPIP(std::shared_ptr<HandleTCPIP> handle, std::size_t maxSize)
    : m_maxSize(maxSize), m_handle(std::move(handle)), m_event(std::make_shared<EventHandleTCPIP>()) {
  m_data.reserve(maxSize);
}

ReadBuffer_TCPIP::~ReadBuffer_TCPIP() {
  if (!m_pending || m_event->done) return;
  try {
    boost::system::error_code ignored;
    // Cancelling the socket aborts every outstanding operation on it, not only this receive.
    m_handle->socket.cancel(ignored);
    for (int i = 0; i < kDestructorPolls && !m_event->done; ++i) {
      m_handle->poll();
      if (!m_event->done) std::this_thread::sleep_for(kDestructorPollInterval);
    }
    if (!m_event->done) QM_LOG(logging::error) << "Read buffer destroyed while its receive is still outstanding.";
  } catch (const std::exception& e) {
    QM_LOG(logging::error) << "Error while ending a receive: " << e.what();
  } catch (...) {
    QM_LOG(logging::error) << "Unknown error while ending a receive.";
  }
}

bool ReadBuffer_TCPIP::isDone() const noexcept { return m_event->done; }

void ReadBuffer_TCPIP::readAsync(std::size_t size) {
  if (m_pending) QM_THROW(QMIOException("Transfer is still pending!"));
  if (size > m_maxSize) QM_THROW(QMIOException("Requested a too large data package."));
  m_size = size;
  // Grows but never shrinks, so the reservation made in the constructor is normally enough.
  if (m_data.size() < size) m_data.resize(size);
  m_readPosition = 0;
  m_event->reset();
  std::shared_ptr<EventHandleTCPIP> event = m_event;
  // read_some may complete with fewer bytes than requested; waitAsync then reports the smaller
  // size.
  m_handle->socket.async_read_some(
      boost::asio::buffer(m_data.data(), std::min(m_data.size(), size)),
      [event](const boost::system::error_code& ec, std::size_t bytes) { event->onComplete(ec, bytes); });
  // Set only after the start succeeded, so a throwing start leaves the buffer idle.
  m_pending = true;
}

void ReadBuffer_TCPIP::waitAsync() {
  if (m_pending) {
    m_pending = false;
    deadlineWait(*m_handle, m_event, m_timedOut, TransferTiming());
  }
  // Without a pending receive, the previous completion is reported again.
  const int64_t error = m_event->error;
  if (error == 0) {
    m_size = m_event->bytesTransferred;
    if (m_data.size() < m_size) m_data.resize(m_size);
    m_readPosition = 0;
    return;
  }
  // Cleared before throwing, so a failed receive leaves no bytes for the decoder.
  empty();
  if (error == kEndOfStream || error == kRemoteIOError) {
    QM_THROW(QMIOConnectionResetException("Remote error " + std::to_string(error) + " during waitAsync() of read."));
  }
  QM_THROW(QMIOInternalException("Read error " + std::to_string(error) + " during waitAsync()."));
}

void ReadBuffer_TCPIP::empty() noexcept {
  m_size = 0;
  m_readPosition = 0;
}

void ReadBuffer_TCPIP::fill(const uint8_t* bytes, std::size_t count) {
  if (count > m_maxSize) QM_THROW(QMIOException("Requested a too large data package."));
  if (m_data.size() < count) m_data.resize(count);
  std::copy(bytes, bytes + count, m_data.begin());
  m_size = count;
  m_readPosition = 0;
}

}  // namespace quelmar
