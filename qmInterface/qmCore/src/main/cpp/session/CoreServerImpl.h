#pragma once
// Everything that belongs to one client session as a whole: its server connection, its
// modules by handle, the slot through which module threads report failures, the
// session poll's buffers and the identity used in usage reports.
#include "ChildExceptionSlot.h"
#include "CoreConnection.h"
#include "CoreNodeTree.h"
#include "CoreVectorData.h"
#include "ModuleKinds.h"
#include "PollSampleStorage.h"
#include "QMAPIVersion.h"
#include "qmNode.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class CoreBase;
struct QMEvent;

namespace impl {

/// One client session. Constructed connected (or it throws); takes no lock of its own:
/// calls come from one API thread, module threads touch only the exception slot.
class CoreServerImpl {
 public:
  using handle_t = uint64_t;

  /// The default session: 127.0.0.1:8005 at API level 1, named after the local time;
  /// sends no usage record. interruptCheck: see setInterruptCheck; connecting already
  /// calls it.
  explicit CoreServerImpl(const std::string& clientKind, InterruptCheck interruptCheck = nullptr);
  /// A session at host:port; level 0 connects as 0 but is recorded (and handed to
  /// modules) as 1. The session name stays empty; the opening usage record is sent.
  CoreServerImpl(const std::string& clientKind, const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel,
                 InterruptCheck interruptCheck = nullptr);
  CoreServerImpl(const CoreServerImpl&) = delete;
  CoreServerImpl& operator=(const CoreServerImpl&) = delete;
  /// Closes the slot, waits (without time limit) until every module thread reports
  /// itself stopped, then disconnects. Never throws.
  virtual ~CoreServerImpl();

  CoreConnection& connection() noexcept { return m_connection; }
  const std::string& host() const noexcept { return m_host; }
  uint16_t port() const noexcept { return m_port; }
  QMAPIVersion_enum apiLevel() const noexcept { return m_apiLevel; }
  const std::string& sessionName() const noexcept { return m_sessionName; }
  const std::string& clientKind() const noexcept { return m_clientKind; }
  const std::string& lastDevice() const noexcept { return m_lastDevice; }
  ChildExceptionSlot& childExceptionSlot() noexcept { return m_childExceptions; }
  /// Modules currently held by the session.
  std::size_t moduleCount() const noexcept { return m_modules.size(); }

  /// The check that the waits of the session's calls run between slices: the
  /// connection's (events, replies, connecting) and the modules' hand-overs; null: none.
  void setInterruptCheck(InterruptCheck check);

  /// Reopens the exception slot and connects (nothing when connected).
  void connect();
  /// Stops every module, closes the slot, waits for the module threads (a failing
  /// thread's exception is logged, never thrown), then disconnects the connection.
  void disconnect();
  /// One check of the module threads: logs at most one pending exception, stops every
  /// module again and drops those whose thread has stopped; true when none is left.
  bool checkChildThreads();

  void update();
  /// Connects the device, remembers it as the last device and reports usage 37.
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void flush();
  void sync();
  void echoDevice(const std::string& device);
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJSON(const std::string& path, uint32_t flags);
  std::vector<qmNode::Ptr_t> get(const std::string& path, uint32_t flags);
  void logOn(uint32_t flags, const std::string& fileName, int32_t style);
  void logOff();
  /// Help text of the server nodes matching path.
  std::string help(const std::string& path);

  /// Session poll. Files each event under its lower-case path in tree (appending to a
  /// node of the same path), stamps untimestamped values with the last demodulator
  /// timestamp and keeps vector data across polls, delivering it once at the end of a
  /// poll (also when the recording time, below a microsecond or NaN, awaits no event).
  /// Throws QMException "Recording time must be positive." for a time of 0 or less and
  /// "Unknown event type." for a value type without a node kind.
  void poll(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags, std::size_t chunkCount);

  // Module factories, one per row of QM_MODULE_KINDS (record(), sweep(), ...): each
  // makes the row's class and reports the row's usage id.
#define QM_DECLARE_MODULE_FACTORY(kind, value, className, method, ...) handle_t method();
  QM_MODULE_KINDS(QM_DECLARE_MODULE_FACTORY)
#undef QM_DECLARE_MODULE_FACTORY
  /// The recorder, with the duration and flags that its old factory form passed.
  handle_t record(double duration, int32_t flags);

  /// Makes a module of any CoreBase-derived kind with the standard constructor
  /// arguments (slot address, host, port, API level, the kind's extra arguments, base
  /// folder "", session name), enters it under a new handle and reports usageId.
  template <class Module, class... Extra>
  handle_t makeModule(int32_t usageId, Extra&&... extra) {
    std::shared_ptr<CoreBase> module = std::make_shared<Module>(&m_childExceptions, m_host, m_port, m_apiLevel,
                                                                std::forward<Extra>(extra)..., std::string(),
                                                                m_sessionName);
    return enterModule(std::move(module), usageId);
  }
  /// Enters a module made elsewhere under a new handle and reports usageId.
  handle_t enterModule(std::shared_ptr<CoreBase> module, int32_t usageId);

  /// Rethrows a pending module-thread exception, then finds the module; throws
  /// QMException "Illegal handle." for an unknown handle.
  CoreBase& getModuleByHandle(handle_t handle);

  // Calls by handle, each through getModuleByHandle.
  /// Restarts a module whose worker thread has stopped, then executes it.
  void execute(handle_t handle);
  void trigger(handle_t handle);
  void subscribe(handle_t handle, const std::string& path);
  void unsubscribe(handle_t handle, const std::string& path);
  void save(handle_t handle, const std::string& fileName);
  std::string takeSaveFailure(handle_t handle);
  void finish(handle_t handle);
  bool finished(handle_t handle);
  double progress(handle_t handle);
  void read(handle_t handle, CoreNodeTree& tree);
  void get(handle_t handle, const std::string& path, CoreNodeTree& tree);
  int64_t getInt(handle_t handle, const std::string& path);
  double getDouble(handle_t handle, const std::string& path);
  std::string getString(handle_t handle, const std::string& path);
  std::vector<std::string> listNodes(handle_t handle, const std::string& path, uint32_t flags);
  std::string listNodesJSON(handle_t handle, const std::string& path, uint32_t flags);
  /// Help text of the module parameters matching path.
  std::string nodeHelp(handle_t handle, const std::string& path);
  /// Stops the module and drops it; its handle is unknown afterwards.
  void clear(handle_t handle);

  /// Queues the value on the module, then rethrows a pending module-thread exception.
  /// An unknown handle throws "Illegal handle." and leaves a pending exception pending.
  void set(handle_t handle, const std::string& path, const std::string& value);
  void set(handle_t handle, const std::string& path, int64_t value);
  void set(handle_t handle, const std::string& path, double value);
  void set(handle_t handle, const std::string& path, std::complex<double> value);
  void set(handle_t handle, const std::string& path, const CoreVectorData& value);

  /// Sends one usage record for featureId under the last device ("UnknownDevice"
  /// before any connectDevice) and the client kind.
  void reportUsage(int32_t featureId);

 private:
  CoreServerImpl(const std::string& clientKind, const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel,
                 std::string sessionName);
  void open();
  void checkRevision();
  CoreBase& findModule(handle_t handle);
  void waitForChildThreads();
  void pollEvents(double recordingTime, uint64_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                  std::size_t chunkCount);
  bool fileEvent(CoreNodeTree& tree, uint32_t flags, std::size_t chunkCount);
  qmNode::Ptr_t makePollNode(uint32_t valueType, const std::string& path);
  void applyTimestampRule(qmNode& node);
  void deliverVectors(CoreNodeTree& tree);

  CoreConnection m_connection;
  std::string m_host;
  uint16_t m_port;
  QMAPIVersion_enum m_apiLevel;
  std::string m_sessionName;
  ChildExceptionSlot m_childExceptions;
  std::map<handle_t, std::shared_ptr<CoreBase>> m_modules;
  uint64_t m_lastTimestamp = 1;
  std::shared_ptr<QMEvent> m_eventBuffer;
  PollSampleStorage m_pollStorage;  // nodes of the last poll, kept for their storage
  std::map<std::string, qmNode::Ptr_t> m_vectorNodes;
  std::string m_clientKind;
  std::string m_lastDevice;
};

}  // namespace impl

/// "session_" + local time as %Y%m%d_%H%M%S + "_" + suffix; a one-character suffix is
/// preceded by "0".
std::string makeSessionName(const std::string& suffix);

}  // namespace quelmar
