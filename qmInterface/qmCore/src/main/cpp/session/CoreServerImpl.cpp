/*
 * Implements the session behind the facade. Each constructor connects at once and refuses a server
 * whose revision is too low. The destructor and disconnect close m_childExceptions, then wait
 * until every module in m_modules has stopped, and disconnect then closes the connection.
 * checkChildThreads logs at most one child exception per call, stops each module and keeps only
 * those still running. Most other calls forward to m_connection, and device connections are
 * reported as usage records naming the last device.
 */
#include "CoreServerImpl.h"

#include "CoreBase.h"
#include "CoreServerHelp.h"
#include "DateTimeFormat.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "UsageRecord.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>

#include <chrono>
#include <thread>

namespace quelmar {

namespace {

const char* const kDefaultHost = "127.0.0.1";
constexpr uint16_t kDefaultPort = 8005;
// Servers reporting a revision below this are refused by checkRevision.
constexpr int64_t kLowestRevision = 15729;
constexpr int32_t kUsageDeviceConnected = 37;
constexpr std::chrono::milliseconds kChildWaitStep(100);

// A requested V0 is recorded as V1 for m_apiLevel and the usage event, while the connection itself
// still gets the requested level.
QMAPIVersion_enum recordedLevel(QMAPIVersion_enum requested) { return requested == QM_API_V0 ? QM_API_V1 : requested; }

}  // namespace

// A one-character suffix is zero-padded, so "5" gives "session_<date time>_05" and "00" stays as
// it is; longer suffixes are not cut.
std::string makeSessionName(const std::string& suffix) {
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  return "session_" + formatDateTime(now, true) + "_" + (suffix.size() == 1 ? "0" : "") + suffix;
}

namespace impl {

CoreServerImpl::CoreServerImpl(const std::string& clientKind, InterruptCheck interruptCheck)
    : m_connection(kDefaultHost, kDefaultPort, QM_API_V1),
      m_host(kDefaultHost),
      m_port(kDefaultPort),
      m_apiLevel(QM_API_V1),
      m_sessionName(makeSessionName("00")),
      m_eventBuffer(makeEmptyEvent()),
      m_clientKind(clientKind) {
  // The interrupt check is installed before open(), so it already applies to the first connect and
  // revision read.
  m_connection.setInterruptCheck(interruptCheck);
  open();
}

CoreServerImpl::CoreServerImpl(const std::string& clientKind, const std::string& host, uint16_t port,
                               QMAPIVersion_enum apiLevel, InterruptCheck interruptCheck)
    : m_connection(host, port, apiLevel),
      m_host(host),
      m_port(port),
      m_apiLevel(recordedLevel(apiLevel)),
      m_eventBuffer(makeEmptyEvent()),
      m_clientKind(clientKind) {
  m_connection.setInterruptCheck(interruptCheck);
  open();
  // Sent only after connect and the revision check pass; the key carries the recorded level as a
  // number.
  m_connection.sendUsageEvent("{\"apiLevel_" + std::to_string(static_cast<int32_t>(m_apiLevel)) + "\":\"open\"}");
}

CoreServerImpl::~CoreServerImpl() {
  // Every exception is caught, because one leaving a destructor would end the program.
  try {
    m_childExceptions.setClosed(true);
    waitForChildThreads();
    disconnect();
  } catch (const QMException& e) {
    QM_LOG(logging::error) << "Closing the session failed: " << formatExceptionReport(e);
  } catch (...) {
    QM_LOG(logging::error) << "Closing the session failed: " << boost::current_exception_diagnostic_information();
  }
}

void CoreServerImpl::open() {
  m_connection.connect();
  // The revision is read over the connection, so it can only follow connect.
  checkRevision();
}

void CoreServerImpl::checkRevision() {
  const int64_t revision = m_connection.getInt("/qm/about/revision");
  if (revision < kLowestRevision) {
    QM_THROW(QMException("The revision of qmServer is smaller than " + std::to_string(kLowestRevision) +
                         ". Please update the Quelmar qmServer."));
  }
}

void CoreServerImpl::setInterruptCheck(InterruptCheck check) {
  m_connection.setInterruptCheck(check);
  // Modules that already exist get the new check too, not only the connection.
  for (auto& module : m_modules) module.second->setInterruptCheck(check);
}

void CoreServerImpl::connect() {
  // Undoes the closing done by disconnect and the destructor.
  m_childExceptions.setClosed(false);
  m_connection.connect();
}

void CoreServerImpl::waitForChildThreads() {
  // Sleeps once before the first check, then rechecks every 100 ms with no limit while any module
  // has not stopped.
  std::this_thread::sleep_for(kChildWaitStep);
  while (!checkChildThreads()) {
    std::this_thread::sleep_for(kChildWaitStep);
    QM_LOG(logging::debug) << "Waiting for child threads to terminate in CoreServer.";
  }
}

void CoreServerImpl::disconnect() {
  for (auto& module : m_modules) module.second->stop();
  m_childExceptions.setClosed(true);
  waitForChildThreads();
  m_connection.disconnect();
}

bool CoreServerImpl::checkChildThreads() {
  boost::exception_ptr failure;
  // Only one stored child exception is taken per call; it is logged and never rethrown to the
  // caller.
  if (m_childExceptions.take(failure)) {
    try {
      boost::rethrow_exception(failure);
    } catch (const QMException& e) {
      QM_LOG(logging::error) << "Child Thread " << formatExceptionReport(e);
    } catch (...) {
      QM_LOG(logging::error) << "Non-QM exception in child thread:\n"
                             << boost::current_exception_diagnostic_information();
    }
  }
  std::map<handle_t, std::shared_ptr<CoreBase>> running;
  // stop() is called on every module in each round, including ones asked before, and only modules
  // whose isStopped is false stay in m_modules.
  for (auto& module : m_modules) {
    module.second->stop();
    if (!module.second->isStopped()) running.insert(module);
  }
  m_modules.swap(running);
  running.clear();  // the stopped modules end here
  return m_modules.empty();
}

void CoreServerImpl::update() { m_connection.update(); }

void CoreServerImpl::connectDevice(const std::string& serial, const std::string& interface,
                                   const std::string& parameters) {
  m_connection.connectDevice(serial, interface, parameters);
  // Recorded only after connectDevice returns, so a failed connection never becomes the reported
  // device.
  m_lastDevice = serial;
  reportUsage(kUsageDeviceConnected);
}

void CoreServerImpl::disconnectDevice(const std::string& serial) { m_connection.disconnectDevice(serial); }
void CoreServerImpl::flush() { m_connection.sync(); }
void CoreServerImpl::sync() { m_connection.sync(); }
void CoreServerImpl::echoDevice(const std::string& device) { m_connection.echoDevice(device); }

std::vector<std::string> CoreServerImpl::listNodes(const std::string& path, uint32_t flags) {
  return m_connection.listNodes(path, flags);
}

std::string CoreServerImpl::listNodesJSON(const std::string& path, uint32_t flags) {
  return m_connection.listNodesJSON(path, flags);
}

std::vector<qmNode::Ptr_t> CoreServerImpl::get(const std::string& path, uint32_t flags) {
  return m_connection.get(path, flags);
}

void CoreServerImpl::logOn(uint32_t flags, const std::string& fileName, int32_t style) {
  m_connection.logOn(flags, fileName);
  // The log style is set on the connection after logging is switched on.
  m_connection.setLogStyle(style);
}

void CoreServerImpl::logOff() { m_connection.logOff(); }

std::string CoreServerImpl::help(const std::string& path) {
  // Recursive, absolute, leaves only.
  return formatNodeHelp(m_connection.listNodesJSON(path, 7));
}

void CoreServerImpl::reportUsage(int32_t featureId) {
  // Before any device has connected, usage is reported against "UnknownDevice".
  const std::string device = m_lastDevice.empty() ? "UnknownDevice" : m_lastDevice;
  m_connection.sendUsageEvent(makeUsageRecord(device, m_clientKind, featureId, 0));
}

}  // namespace impl
}  // namespace quelmar
