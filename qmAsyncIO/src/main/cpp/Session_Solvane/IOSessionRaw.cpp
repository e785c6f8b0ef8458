/*
 * Public session front that forwards every call to an IOSessionRawImpl it owns through a
 * unique_ptr. The address text is turned into an endpoint before the impl exists, so a malformed
 * address fails before any socket is opened; the impl's constructor then opens the connection. The
 * parameterless readLine applies the class's hello timeout and length limit.
 */
#include "IOSessionRaw.h"

#include "IOSessionRawImpl.h"
#include "QMException.h"

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

namespace quelmar {

namespace {
// A parse failure is logged with the connection checklist and rethrown as QMSocketException
// carrying the library's message.
boost::asio::ip::tcp::endpoint endpointFor(const std::string& address, uint16_t port) {
  try {
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), port);
  } catch (const boost::system::system_error& e) {
    impl::logConnectionError(e);
    QM_THROW(QMSocketException(e.what()));
  }
}
}  // namespace

// Namespace-scope definitions of the static constexpr members, which give them storage if they are
// odr-used.
constexpr std::chrono::milliseconds IOSessionRaw::kHelloTimeout;
constexpr std::size_t IOSessionRaw::kHelloMaxLength;

IOSessionRaw::IOSessionRaw(const std::string& address, uint16_t port, InterruptCheck interruptCheck)
    : m_impl(std::make_unique<impl::IOSessionRawImpl>(endpointFor(address, port), TransferTiming(), interruptCheck)) {}

// Defaulted here, where IOSessionRawImpl is complete, so the unique_ptr can destroy it; the impl's
// destructor closes the connection.
IOSessionRaw::~IOSessionRaw() = default;

void IOSessionRaw::transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload) {
  m_impl->transfer(type, ref, payload);
}

void IOSessionRaw::transfer(const char* data, uint32_t size) { m_impl->transfer(data, size); }

void IOSessionRaw::flush() { m_impl->flush(); }

bool IOSessionRaw::wouldBlock() { return m_impl->wouldBlock(); }

void IOSessionRaw::read(SessionRawSeqRDQueue& messages) { m_impl->read(messages); }

bool IOSessionRaw::waitReadable(std::chrono::milliseconds timeout) { return m_impl->waitReadable(timeout); }

bool IOSessionRaw::waitWritable(std::chrono::milliseconds timeout) { return m_impl->waitWritable(timeout); }

std::string IOSessionRaw::readLine() { return m_impl->readLine(kHelloTimeout, kHelloMaxLength); }

std::string IOSessionRaw::readLine(std::chrono::milliseconds timeout, std::size_t maxLength) {
  return m_impl->readLine(timeout, maxLength);
}

}  // namespace quelmar
