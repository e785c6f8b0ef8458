#pragma once
// The client session as the Python layer holds it: one object per qmDAQServer, owning
// the session implementation and the last error text.
#include "CoreNodeTree.h"
#include "InterruptCheck.h"
#include "ModuleKinds.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "qmNode.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

namespace impl {
class CoreServerImpl;
}

struct qmDemodSample;
struct qmDioSample;
struct qmAuxInSample;

/// Session facade. Node reads and writes go straight to the session's connection,
/// everything else to the session implementation. Before the first successful `open`
/// only `open`, the static calls and the last-error calls work; every other call throws
/// QMException "No session is open...". Used by one thread at a time; not copied.
class CoreServer {
 public:
  /// A module handle: a process-wide number from 1, never given twice.
  using handle_t = uint64_t;

  CoreServer();
  CoreServer(const CoreServer&) = delete;
  CoreServer& operator=(const CoreServer&) = delete;
  /// Waits for the module threads of the session and disconnects it; never throws.
  ~CoreServer();

  /// The first call sets the process-wide client kind reported in usage records;
  /// later calls do nothing. Any thread.
  static void setClientKind(const std::string& kind);
  /// The client kind set so far ("" before the first setClientKind).
  static const std::string& clientKind();
  /// 64471.
  static uint32_t revision();
  /// "19.05".
  static const std::string& version();

  /// Opens the default session (127.0.0.1:8005, API level 1). On failure the previous
  /// session (or none) stays in place and the exception propagates.
  void open();
  void open(const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel);
  bool isOpen() const noexcept { return m_impl != nullptr; }
  /// The session implementation; throws like any call before `open`.
  impl::CoreServerImpl& implementation() const;
  /// The check that the waits of the session's calls call between slices, so that the
  /// waiting caller can end them: connecting (open and connect), replies of the server
  /// (node reads and writes, sync, lists), events (poll, pollEvent, get) and the modules'
  /// hand-overs (execute, finish, subscribe, read, and the queued sets that get, read and
  /// save hand over); null: none. Kept for the sessions opened later. Works before `open`.
  void setInterruptCheck(InterruptCheck check);

  void connect();
  /// Stops and drops every module, waits for their threads, then disconnects.
  void disconnect();
  void getConnectionAPILevel(int32_t& level);

  /// Never throws; a failure while copying leaves the previous text.
  void setLastError(const std::string& text) noexcept;
  /// Copies the last error text, zero-terminated, into buffer[0..length). Throws
  /// QMAPILengthException when the text did not fit whole (the cut text stays in the
  /// buffer) and when length is 0 (nothing is written).
  void getLastError(char* buffer, uint32_t length) const;

  // Server-level calls.
  void update();
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void flush();
  void sync();
  void echoDevice(const std::string& device);
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJSON(const std::string& path, uint32_t flags);
  std::string help(const std::string& path);
  std::vector<qmNode::Ptr_t> get(const std::string& path, uint32_t flags);
  /// Session poll: files everything streamed during recordingTime seconds under the
  /// lower-case paths of tree (see CoreServerImpl::poll).
  void poll(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags, std::size_t chunkCount);
  void logOn(uint32_t flags, const std::string& fileName, int32_t style);
  void logOff();

  // Node reads, straight to the session's connection.
  void getDouble(const std::string& path, double& value);
  void getInt(const std::string& path, int64_t& value);
  void getComplex(const std::string& path, std::complex<double>& value);
  void getByte(const std::string& path, std::vector<uint8_t>& value);
  void getString(const std::string& path, std::string& value);
  void getSample(const std::string& path, qmDemodSample& value);
  /// Timestamp and bits; the record's last four bytes are left as they were.
  void getDIO(const std::string& path, qmDioSample& value);
  void getAuxInSample(const std::string& path, qmAuxInSample& value);

  // Node writes, straight to the session's connection.
  void setDouble(const std::string& path, double value);
  void setInt(const std::string& path, int64_t value);
  void setComplex(const std::string& path, std::complex<double> value);
  void setByte(const std::string& path, const std::vector<uint8_t>& value);
  void setString(const std::string& path, const std::string& value);
  /// count elements of elementType at data, sent to the server node as they are.
  void setVector(const std::string& path, const void* data, QMVectorElementType_enum elementType, std::size_t count);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetInt(const std::string& path, int64_t value);
  void asyncSetString(const std::string& path, const std::string& value);
  /// The variable receives the value the server applied.
  void syncSetDouble(const std::string& path, double& value);
  void syncSetInt(const std::string& path, int64_t& value);
  void syncSetString(const std::string& path, std::string& value);
  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const std::string& path, double value);
  void transactionalSetComplex(const std::string& path, std::complex<double> value);
  void transactionalSetInt(const std::string& path, int64_t value);
  void transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void transactionalSetVector(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                              std::size_t count);
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void getAsEvent(const std::string& path);
  /// The next event as a node; a qmNodeNone when none came in time.
  qmNode::Ptr_t pollEvent(uint32_t timeoutMs);
  void programRT(const std::string& device, const std::string& fileName);

  // Module factories; each returns the new module's handle.
#define QM_CORE_SERVER_FACTORY(kind, value, className, factory, ...) handle_t factory();
  QM_MODULE_KINDS(QM_CORE_SERVER_FACTORY)
#undef QM_CORE_SERVER_FACTORY
  handle_t record(double duration, int32_t flags);

  // Calls by handle. An unknown handle throws QMException "Illegal handle."; an
  // exception left by a module thread is thrown by the next call (by `set` and
  // `setVector` after the value was queued).
  void execute(handle_t handle);
  void trigger(handle_t handle);
  void subscribe(handle_t handle, const std::string& path);
  void unsubscribe(handle_t handle, const std::string& path);
  void save(handle_t handle, const std::string& fileName);
  /// The module's last save failure not yet taken (see CoreBase::takeSaveFailure); a
  /// failure found here also becomes the session's last error.
  std::string takeSaveFailure(handle_t handle);
  void finish(handle_t handle);
  void finished(handle_t handle, bool& value);
  void progress(handle_t handle, double& value);
  /// Stops the module and forgets its handle.
  void clear(handle_t handle);
  void read(handle_t handle, CoreNodeTree& tree);
  void get(handle_t handle, const std::string& path, CoreNodeTree& tree);
  int64_t getInt(handle_t handle, const std::string& path);
  double getDouble(handle_t handle, const std::string& path);
  std::string getString(handle_t handle, const std::string& path);
  std::vector<std::string> listNodes(handle_t handle, const std::string& path, uint32_t flags);
  std::string listNodesJSON(handle_t handle, const std::string& path, uint32_t flags);
  std::string nodeHelp(handle_t handle, const std::string& path);
  /// Integer literals must be given a type (int64_t or double): both overloads fit them.
  void set(handle_t handle, const std::string& path, const std::string& value);
  void set(handle_t handle, const std::string& path, int64_t value);
  void set(handle_t handle, const std::string& path, double value);
  void set(handle_t handle, const std::string& path, std::complex<double> value);
  /// Vector module parameter: the element type is checked before the handle (code 7
  /// and up throw QMAPIException "Illegal data type during processsing of set command.").
  void setVector(handle_t handle, const std::string& path, const void* data, QMVectorElementType_enum elementType,
                 std::size_t count);

 private:
  impl::CoreServerImpl& session() const;

  std::unique_ptr<impl::CoreServerImpl> m_impl;
  std::string m_lastError;
  InterruptCheck m_interruptCheck = nullptr;
};

}  // namespace quelmar
