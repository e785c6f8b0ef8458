/*
 * Wraps a shared CoreServer session for Python. Each call converts its Python arguments, forwards
 * them to the session and converts the result back. Both constructors install a Ctrl-C check and
 * open the session. The session and an alive record are held through shared pointers that the
 * module factories also hand to their wrappers. Getters fill a local value through an
 * out-parameter, and setters convert Python objects to bytes or strings first. Numbers that must
 * fit a signed 32-bit parameter are clamped rather than wrapped.
 */
#include "pyDAQServer.h"

#include "PyArgs.h"
#include "PySampleConvert.h"
#include "PyText.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "ScopedGilRelease.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quelmar {

namespace bp = boost::python;

namespace {

// Capacity handed to getLastError. The buffer gets one byte more than this, so a terminator always
// sits past anything the session can write.
constexpr uint32_t kLastErrorBufferSize = 4096;

/// API levels travel in a 32-bit enum; a larger number must not wrap into a level the
/// server serves, so it is held at the largest value, which connect refuses.
QMAPIVersion_enum apiLevelOf(uint64_t level) {
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // Example: level 5 passes unchanged, while 4294967297 becomes 2147483647 instead of wrapping to
  // 1.
  return static_cast<QMAPIVersion_enum>(static_cast<int32_t>(std::min(level, limit)));
}

// Same clamp as apiLevelOf, applied to log severities: 3 stays 3, and any value above 2147483647
// becomes 2147483647.
logging::severity_level severityOf(uint64_t severity) {
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  return static_cast<logging::severity_level>(static_cast<int32_t>(std::min(severity, limit)));
}

}  // namespace

// The no-argument constructor installs the same interrupt check as the host constructor and calls
// open without a host.
pyDAQServer::pyDAQServer() : m_session(std::make_shared<CoreServer>()), m_alive(std::make_shared<pyDAQServerAlive>()) {
  m_session->setInterruptCheck(&python::ScopedGilRelease::checkSignals);
  m_session->open();
}

// Delegates with QM_API_V1, so the two-argument form equals the three-argument one called with
// that level.
pyDAQServer::pyDAQServer(const python::TextArg& host, uint16_t port) : pyDAQServer(host, port, QM_API_V1) {}

pyDAQServer::pyDAQServer(const python::TextArg& host, uint16_t port, uint64_t apiLevel)
    : m_session(std::make_shared<CoreServer>()), m_alive(std::make_shared<pyDAQServerAlive>()) {
  // Every wait of the session's calls ends on Ctrl-C, connecting (to a server that
  // never says hello, say) and the modules' hand-overs included.
  m_session->setInterruptCheck(&python::ScopedGilRelease::checkSignals);
  // The level from Python reaches open only after apiLevelOf has clamped it.
  m_session->open(host, port, apiLevelOf(apiLevel));
}

// The flag is cleared through the shared record before this object drops its own references.
// Copies of m_alive held elsewhere therefore already read cleared when the resets below release
// this object's share of the record and the session.
pyDAQServer::~pyDAQServer() {
  // Wrappers test the flag before every call, so none touches the session from now on.
  m_alive->clear();
  m_alive.reset();
  m_session.reset();
}

void pyDAQServer::connect() { m_session->connect(); }
void pyDAQServer::disconnect() { m_session->disconnect(); }

uint64_t pyDAQServer::getConnectionAPILevel() {
  int32_t level = 0;
  // The session reports the level as int32, and it is widened to uint64 for Python, so 6 stays 6.
  m_session->getConnectionAPILevel(level);
  return static_cast<uint64_t>(level);
}

// Both are static on CoreServer and never touch m_session.
int64_t pyDAQServer::revision() { return CoreServer::revision(); }
bp::object pyDAQServer::version() { return python::toPyText(CoreServer::version()); }
void pyDAQServer::update() { m_session->update(); }

void pyDAQServer::connectDevice(const python::TextArg& dev, const python::TextArg& interface,
                                const python::TextArg& params) {
  m_session->connectDevice(dev, interface, params);
}

void pyDAQServer::disconnectDevice(const python::TextArg& dev) { m_session->disconnectDevice(dev); }
void pyDAQServer::flush() { m_session->flush(); }
void pyDAQServer::echoDevice(const python::TextArg& dev) { m_session->echoDevice(dev); }
void pyDAQServer::sync() { m_session->sync(); }

void pyDAQServer::logOn(uint32_t flags, const python::TextArg& fileName, uint32_t style) {
  // style is clamped to the int32 range: 5 passes through, and 4294967295 becomes 2147483647
  // instead of turning negative.
  m_session->logOn(flags, fileName, static_cast<int32_t>(std::min<uint32_t>(style, std::numeric_limits<int32_t>::max())));
}

void pyDAQServer::logOff() { m_session->logOff(); }
void pyDAQServer::programRT(const python::TextArg& dev, const python::TextArg& fileName) {
  m_session->programRT(dev, fileName);
}

bp::object pyDAQServer::getLastError() {
  // The session is given only kLastErrorBufferSize bytes, so the final '\0' survives. The
  // std::string stops at the first zero byte, whether the session wrote it or it is that last one.
  std::vector<char> buffer(kLastErrorBufferSize + 1, ' ');
  buffer[kLastErrorBufferSize] = '\0';
  m_session->getLastError(buffer.data(), kLastErrorBufferSize);
  return python::toPyText(std::string(buffer.data()));
}

void pyDAQServer::setLastError(const python::TextArg& error) { m_session->setLastError(error); }

void pyDAQServer::setDebugLevel(uint64_t severity) {
  // Logging is initialised under the name qmPython on every call, before the level is set.
  initLogging("qmPython");
  setLogLevel(severity);
}

bp::object pyDAQServer::getDebugLogpath() { return python::toPyText(getLogDirectory()); }

void pyDAQServer::writeDebugLog(uint64_t severity, const python::TextArg& message) {
  // The severity goes through severityOf, and only the text part of the message is written.
  QM_LOG(severityOf(severity)) << message.text;
}

double pyDAQServer::getDouble(const python::TextArg& path) {
  // Getters share one pattern: a local value is filled by the session through an out-parameter,
  // then returned or converted.
  double value = 0.0;
  m_session->getDouble(path, value);
  return value;
}

std::complex<double> pyDAQServer::getComplex(const python::TextArg& path) {
  std::complex<double> value;
  m_session->getComplex(path, value);
  return value;
}

int64_t pyDAQServer::getInt(const python::TextArg& path) {
  int64_t value = 0;
  m_session->getInt(path, value);
  return value;
}

bp::object pyDAQServer::getByte(const python::TextArg& path) {
  std::vector<uint8_t> bytes;
  m_session->getByte(path, bytes);
  // The raw bytes become a Python bytes object, so no decoding takes place.
  return python::toPyBytes(std::string(bytes.begin(), bytes.end()));
}

bp::object pyDAQServer::getString(const python::TextArg& path) {
  std::string text;
  m_session->getString(path, text);
  return python::toPyText(text);
}

// Reads the same node as getString; only the conversion differs, with stringToPyUnicode here
// instead of toPyText.
bp::object pyDAQServer::getStringUnicode(const python::TextArg& path) {
  std::string text;
  m_session->getString(path, text);
  return python::stringToPyUnicode(text);
}

bp::object pyDAQServer::getSample(const python::TextArg& path) {
  // The {} initialiser zeroes every field before the session call.
  qmDemodSample sample{};
  m_session->getSample(path, sample);
  return python::demodSampleToPython(sample);
}

bp::object pyDAQServer::getDIO(const python::TextArg& path) {
  qmDioSample sample{};
  m_session->getDIO(path, sample);
  return python::dioSampleToPython(sample);
}

bp::object pyDAQServer::getAuxInSample(const python::TextArg& path) {
  qmAuxInSample sample{};
  m_session->getAuxInSample(path, sample);
  return python::auxInSampleToPython(sample);
}

void pyDAQServer::setDouble(const python::TextArg& path, double value) { m_session->setDouble(path, value); }
void pyDAQServer::setComplex(const python::TextArg& path, std::complex<double> value) {
  m_session->setComplex(path, value);
}
void pyDAQServer::setInt(const python::TextArg& path, int64_t value) { m_session->setInt(path, value); }

void pyDAQServer::setByte(const python::TextArg& path, const bp::object& value) {
  m_session->setByte(path, python::pythonToBytes(value));
}

void pyDAQServer::setString(const python::TextArg& path, const bp::object& value) {
  m_session->setString(path, python::pythonToString(value));
}

// Returns the value it was given, not a value read back from the server.
double pyDAQServer::syncSetDouble(const python::TextArg& path, double value) {
  m_session->syncSetDouble(path, value);
  return value;
}

int64_t pyDAQServer::syncSetInt(const python::TextArg& path, int64_t value) {
  m_session->syncSetInt(path, value);
  return value;
}

// Unlike syncSetDouble and syncSetInt, this returns nothing to Python.
void pyDAQServer::syncSetString(const python::TextArg& path, const bp::object& value) {
  std::string text = python::pythonToString(value);
  m_session->syncSetString(path, text);
}

void pyDAQServer::asyncSetDouble(const python::TextArg& path, double value) { m_session->asyncSetDouble(path, value); }
void pyDAQServer::asyncSetInt(const python::TextArg& path, int64_t value) { m_session->asyncSetInt(path, value); }

void pyDAQServer::asyncSetString(const python::TextArg& path, const bp::object& value) {
  m_session->asyncSetString(path, python::pythonToString(value));
}

}  // namespace quelmar
