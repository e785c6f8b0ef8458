#pragma once
// pyDAQServer, the object behind the Python class qmDAQServer: one client session
// with a data server. Each method converts its Python arguments, makes one session
// call and converts the result. Every method runs on a Python thread holding the
// interpreter lock; only poll, pollEvent, the list sets and getList release it
// around their server calls. Session failures are QMException (RuntimeError in
// Python, QMAPISampleLoss EOFError).
#include "PyPrelude.h"
#include "CoreServer.h"
#include "PyArgs.h"
#include "pyModule.h"

#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

/// Shared by a qmDAQServer object and every module wrapper it made: tells the wrappers
/// whether the session object still exists. Cleared once, by the server object's
/// destructor; read from any thread.
class pyDAQServerAlive {
 public:
  bool isAlive() const noexcept { return m_alive.load(std::memory_order_acquire); }
  void clear() noexcept { m_alive.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_alive{true};
};

class pyDAQServer {
 public:
  /// Connect at once: the default server (127.0.0.1:8005, API level 1), or host and
  /// port at API level 1, or the given level. A failure to connect propagates and no
  /// object is made.
  pyDAQServer();
  pyDAQServer(const python::TextArg& host, uint16_t port);
  pyDAQServer(const python::TextArg& host, uint16_t port, uint64_t apiLevel);
  pyDAQServer(const pyDAQServer&) = delete;
  pyDAQServer& operator=(const pyDAQServer&) = delete;
  /// Marks the alive record cleared, then ends the session (module threads joined).
  ~pyDAQServer();

  // Session and logging.
  void connect();
  void disconnect();
  uint64_t getConnectionAPILevel();
  int64_t revision();
  boost::python::object version();
  void update();
  void connectDevice(const python::TextArg& dev, const python::TextArg& interface, const python::TextArg& params);
  void disconnectDevice(const python::TextArg& dev);
  void flush();
  void echoDevice(const python::TextArg& dev);
  void sync();
  void logOn(uint32_t flags, const python::TextArg& fileName, uint32_t style);
  void logOff();
  void programRT(const python::TextArg& dev, const python::TextArg& fileName);
  boost::python::object getLastError();
  void setLastError(const python::TextArg& error);
  /// Starts logging with the file prefix "qmPython", then sets the threshold (at most 6).
  void setDebugLevel(uint64_t severity);
  boost::python::object getDebugLogpath();
  void writeDebugLog(uint64_t severity, const python::TextArg& message);

  // Single values.
  double getDouble(const python::TextArg& path);
  std::complex<double> getComplex(const python::TextArg& path);
  int64_t getInt(const python::TextArg& path);
  /// The node's bytes, undecoded, as bytes.
  boost::python::object getByte(const python::TextArg& path);
  /// Text decoded as UTF-8 with "replace".
  boost::python::object getString(const python::TextArg& path);
  /// Text decoded strictly: invalid UTF-8 raises UnicodeDecodeError.
  boost::python::object getStringUnicode(const python::TextArg& path);
  boost::python::object getSample(const python::TextArg& path);
  boost::python::object getDIO(const python::TextArg& path);
  boost::python::object getAuxInSample(const python::TextArg& path);
  void setDouble(const python::TextArg& path, double value);
  void setComplex(const python::TextArg& path, std::complex<double> value);
  void setInt(const python::TextArg& path, int64_t value);
  void setByte(const python::TextArg& path, const boost::python::object& value);
  void setString(const python::TextArg& path, const boost::python::object& value);
  double syncSetDouble(const python::TextArg& path, double value);
  int64_t syncSetInt(const python::TextArg& path, int64_t value);
  void syncSetString(const python::TextArg& path, const boost::python::object& value);
  void asyncSetDouble(const python::TextArg& path, double value);
  void asyncSetInt(const python::TextArg& path, int64_t value);
  void asyncSetString(const python::TextArg& path, const boost::python::object& value);

  // Listing and sub-tree reads. The raw methods get the whole argument tuple
  // (this object first) and the keyword dict.
  static boost::python::object listNodes(const boost::python::tuple& args, const boost::python::dict& kwargs);
  static boost::python::object listNodesJSON(const boost::python::tuple& args, const boost::python::dict& kwargs);
  static boost::python::object get(const boost::python::tuple& args, const boost::python::dict& kwargs);
  void help(const python::TextArg& path);
  boost::python::object getList(const python::TextArg& path, uint32_t flags);
  void getAsEvent(const python::TextArg& path);

  // Multi-value and vector sets.
  /// Pairs of (path, value); more than one pair is sent in one transaction, which is
  /// ended also when a set fails. Nodes that reset a device are refused in a
  /// transaction (ValueError) before anything is sent.
  void set(const boost::python::object& items);
  void setDeprecated(const boost::python::object& items);
  void setVector(const python::TextArg& path, const boost::python::object& value);

  // Streaming.
  void subscribe(const boost::python::object& path);
  void unsubscribe(const boost::python::object& path);
  boost::python::object poll(double recordingTime, uint32_t timeoutMs, uint32_t flags, bool flat);
  boost::python::object pollEvent(uint32_t timeoutMs);

  // Module factories, one per row of QM_MODULE_KINDS (record(), sweep(), ...), named
  // after the session's; the old forms with arguments warn first.
#define QM_DECLARE_PY_FACTORY(kind, value, className, method, ...) pyModule<kind> method();
  QM_MODULE_KINDS(QM_DECLARE_PY_FACTORY)
#undef QM_DECLARE_PY_FACTORY
  pyModule<MOD_RECORDER> recordDeprecated(double duration, uint32_t timeoutMs, uint32_t flags);
  pyModule<MOD_SWEEPER> sweepDeprecated(int64_t timeoutMs);
  pyModule<MOD_ZOOMFFT> zoomFFTDeprecated(int64_t timeoutMs);
  pyModule<MOD_DEVICESETTINGS> deviceSettingsDeprecated(int64_t timeoutMs);
  pyModule<MOD_PIDADVISOR> pidAdvisorDeprecated(int64_t timeoutMs);

  /// The session, for the module wrappers made here.
  CoreServer& session() { return *m_session; }

 private:
  template <QMModule_enum Kind>
  pyModule<Kind> wrapModule(CoreServer::handle_t handle);

  std::shared_ptr<CoreServer> m_session;
  std::shared_ptr<pyDAQServerAlive> m_alive;
};

}  // namespace quelmar
