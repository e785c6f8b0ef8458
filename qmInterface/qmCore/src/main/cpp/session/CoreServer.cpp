#include "CoreServer.h"

#include "CoreServerImpl.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMVectorRef.h"
#include "SampleRecords.h"

#include <boost/current_function.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace quelmar {

namespace {

/// The client kind lives in a function-local static so that it is ready whenever the
/// first caller comes, even from another library's static initialisation.
struct ClientKindState {
  std::atomic_flag set = ATOMIC_FLAG_INIT;
  std::atomic<bool> stored{false};
  std::string kind;
};

ClientKindState& clientKindState() {
  static ClientKindState state;
  return state;
}

constexpr uint32_t kRevision = 64471;

}  // namespace

CoreServer::CoreServer() = default;

CoreServer::~CoreServer() = default;  // the session's destructor catches and logs

void CoreServer::setClientKind(const std::string& kind) {
  ClientKindState& state = clientKindState();
  if (state.set.test_and_set()) return;
  state.kind = kind;
  state.stored.store(true);
}

const std::string& CoreServer::clientKind() {
  static const std::string empty;
  const ClientKindState& state = clientKindState();
  // A reader racing the first setClientKind sees the empty text, never a half-copied one.
  return state.stored.load() ? state.kind : empty;
}

uint32_t CoreServer::revision() { return kRevision; }

const std::string& CoreServer::version() {
  static const std::string version = "19.05";  // ready for callers during static initialisation too
  return version;
}

void CoreServer::open() {
  auto fresh = std::make_unique<impl::CoreServerImpl>(clientKind(), m_interruptCheck);
  std::swap(m_impl, fresh);  // the old session (if any) goes with fresh
}

void CoreServer::open(const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel) {
  auto fresh = std::make_unique<impl::CoreServerImpl>(clientKind(), host, port, apiLevel, m_interruptCheck);
  std::swap(m_impl, fresh);
}

void CoreServer::setInterruptCheck(InterruptCheck check) {
  m_interruptCheck = check;
  if (m_impl) m_impl->setInterruptCheck(check);
}

impl::CoreServerImpl& CoreServer::implementation() const { return session(); }

impl::CoreServerImpl& CoreServer::session() const {
  if (!m_impl) QM_THROW(QMException("No session is open: call open() before any other call of the session."));
  return *m_impl;
}

void CoreServer::connect() { session().connect(); }
void CoreServer::disconnect() { session().disconnect(); }
void CoreServer::getConnectionAPILevel(int32_t& level) { level = session().connection().getConnectionAPILevel(); }

void CoreServer::setLastError(const std::string& text) noexcept {
  try {
    m_lastError = text;
  } catch (...) {
    // Keeping the previous text is the best a failed copy can do.
  }
}

void CoreServer::getLastError(char* buffer, uint32_t length) const {
  // Length 0 has no room even for the terminator; a null buffer has no room at all.
  if (length == 0 || buffer == nullptr) {
    throwApiLengthException(QMAPILengthException(), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  const std::size_t room = length - 1;
  const std::size_t copied = std::min(room, m_lastError.size());
  std::memcpy(buffer, m_lastError.data(), copied);
  std::memset(buffer + copied, 0, length - copied);
  if (m_lastError.size() >= length) {
    throwApiLengthException(QMAPILengthException(), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

void CoreServer::update() { session().update(); }
void CoreServer::connectDevice(const std::string& serial, const std::string& interface,
                               const std::string& parameters) {
  session().connectDevice(serial, interface, parameters);
}
void CoreServer::disconnectDevice(const std::string& serial) { session().disconnectDevice(serial); }
void CoreServer::flush() { session().flush(); }
void CoreServer::sync() { session().sync(); }
void CoreServer::echoDevice(const std::string& device) { session().echoDevice(device); }
std::vector<std::string> CoreServer::listNodes(const std::string& path, uint32_t flags) {
  return session().listNodes(path, flags);
}
std::string CoreServer::listNodesJSON(const std::string& path, uint32_t flags) {
  return session().listNodesJSON(path, flags);
}
std::string CoreServer::help(const std::string& path) { return session().help(path); }
std::vector<qmNode::Ptr_t> CoreServer::get(const std::string& path, uint32_t flags) {
  return session().get(path, flags);
}
void CoreServer::poll(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                      std::size_t chunkCount) {
  session().poll(recordingTime, timeoutMs, tree, flags, chunkCount);
}
void CoreServer::logOn(uint32_t flags, const std::string& fileName, int32_t style) {
  session().logOn(flags, fileName, style);
}
void CoreServer::logOff() { session().logOff(); }

}  // namespace quelmar
