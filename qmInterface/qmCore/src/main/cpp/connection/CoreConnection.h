#pragma once
// The one object through which a session or a module talks to the data server: it
// logs each command, forwards it to its ConnectionState and turns events into nodes.
#include "AsyncRequestTracker.h"
#include "CommandLog.h"
#include "CoreNodeTree.h"
#include "InterruptCheck.h"
#include "QMAPIVersion.h"
#include "TimeTracker.h"
#include "qmNode.h"

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class CancelCallback;
class CommandLogFile;
class ConnectionState;
class ProgressCallback;
struct QMEvent;
struct qmDemodSample;
struct qmDioSample;
struct qmAuxInSample;

/// Poll flags of CoreConnection::poll.
enum CorePollFlags : uint32_t { POLL_DEFAULT = 0x0, POLL_FILL = 0x1, POLL_ALIGN = 0x2, POLL_THROW = 0x4, POLL_DETECT = 0x8 };

/// Bytes of the connection's transfer buffer: the most a byte-array read returns and
/// a synchronous byte-array set sends.
constexpr std::size_t kCoreByteBufferSize = 65536;

/// An empty event record (no value type, no data) for a poll to fill: the buffer
/// every poller of the session keeps, allocated once because it is large.
std::shared_ptr<QMEvent> makeEmptyEvent();

/// A connection to one data server. No lock and no thread of its own: one thread at a
/// time (the owner serialises calls). Failures of the session layer propagate as its
/// QMAPI*Exception family after the command-log entry was written. Not copied or moved.
class CoreConnection {
 public:
  CoreConnection(const std::string& host, uint16_t port, QMAPIVersion_enum apiLevel);
  CoreConnection(const CoreConnection&) = delete;
  CoreConnection& operator=(const CoreConnection&) = delete;
  /// Closes an open session; never throws.
  ~CoreConnection();

  /// Opens the session unless open; throws QMAPIException with the connection texts.
  void connect();
  void disconnect();
  int32_t getConnectionAPILevel();
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  void update();
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void sync();
  void echoDevice(const std::string& device);

  // Reads.
  double getDouble(const std::string& path);
  int64_t getInt(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  void getByte(const std::string& path, std::vector<uint8_t>& out);
  void getString(const std::string& path, std::string& out);
  qmDemodSample getSample(const std::string& path);
  qmDioSample getDIO(const std::string& path);
  qmAuxInSample getAuxInSample(const std::string& path);
  /// All nodes below the paths (comma or line separated, wildcards allowed).
  std::vector<qmNode::Ptr_t> get(const std::string& path, uint32_t flags);
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJSON(const std::string& path, uint32_t flags);

  // Writes.
  void setDouble(const std::string& path, double value);
  void setInt(const std::string& path, int64_t value);
  void setComplex(const std::string& path, double real, double imaginary);
  void setString(const std::string& path, const std::string& value);
  void setByte(const std::string& path, const std::vector<uint8_t>& value);
  void setVector(const std::string& path, const void* data, int32_t elementType, std::size_t count);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetInt(const std::string& path, int64_t value);
  void asyncSetString(const std::string& path, const std::string& value);
  double syncSetDouble(const std::string& path, double value);
  int64_t syncSetInt(const std::string& path, int64_t value);
  /// The text becomes the applied value, byte for byte.
  void syncSetString(const std::string& path, std::string& value);

  // Transactions; on servers without them, the sets are plain sets.
  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const std::string& path, double value);
  void transactionalSetComplex(const std::string& path, double real, double imaginary);
  void transactionalSetInt(const std::string& path, int64_t value);
  void transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void transactionalSetVector(const std::string& path, const void* data, int32_t elementType, std::size_t count);

  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void getAsEvent(const std::string& path);
  void asyncGetAsEvent(const std::string& path);
  /// Waits up to timeoutMs for the next event (an empty record when none came).
  void pollRawEvent(QMEvent& event, uint32_t timeoutMs);
  /// The check that every wait for events calls between slices (null: waits are not
  /// sliced), handed on to the session layer for the waits of connect and of requests.
  /// The session's connection gets one from its caller; modules' do not.
  void setInterruptCheck(InterruptCheck check);
  InterruptCheck interruptCheck() const { return m_interruptCheck; }

  /// The next event as a node; a qmNodeNone when none came in time. Never null.
  qmNode::Ptr_t pollEvent(uint32_t timeoutMs);
  /// Appends everything streamed during recordingTime seconds to tree.
  void poll(double recordingTime, uint32_t timeoutMs, CoreNodeTree& tree, uint32_t flags, std::size_t chunkCount);
  /// Seconds per tick of the path's root, read once per root from the server.
  double getTimeBase(const std::string& path);

  /// Loads a memory file into the real-time processor of the device.
  void programRT(const std::string& device, const std::string& fileName);
  /// Writes a usage record to the server's usage node, if it has one; never logged.
  void sendUsageEvent(const std::string& record);

  /// Opens the log file (unless one is open) and sets the mask; throws QMException
  /// "Cannot open log file.".
  void logOn(uint32_t mask, const std::string& fileName);
  void logOff();
  void setLogStyle(int32_t style);
  const std::string& lastLogEntry() const { return m_lastEntry; }

  /// Matches one reply record against the connection's request tracker.
  void handleAsyncReply(const AsyncReplyRecord& reply, const std::string& path);
  /// The connection's request tracker and clock snapshot (the poll expires requests).
  AsyncRequestTracker& asyncRequests() { return m_asyncRequests; }
  TimeTracker& timeTracker() { return *m_timeTracker; }

 private:
  void getByteImpl(const std::string& path, std::vector<uint8_t>& out);
  void setByteImpl(const std::string& path, std::vector<uint8_t> bytes, int32_t mode);
  void syncSetByteImpl(const std::string& path, std::vector<uint8_t>& bytes);
  uint32_t nextTag();
  std::vector<qmNode::Ptr_t> getHighLevel(const std::string& path, uint32_t flags);
  std::vector<qmNode::Ptr_t> getPerPath(const std::string& path, uint32_t flags);
  struct PerPathGet;
  std::vector<std::string> listGetPaths(const std::string& path, uint32_t flags);
  void handleGetEvent(PerPathGet& call, const QMEvent& event);
  qmNode::Ptr_t makeEventNode(uint32_t valueType) const;
  uint64_t timestampForPath(const std::string& path);
  uint64_t& deviceTimestampEntry(const std::string& device);
  void completePolledNode(qmNode& node, const std::string& key);
  void handleAsyncReplies(const QMEvent& event);
  void waitForEvent(QMEvent& event, std::chrono::milliseconds timeout);

  std::unique_ptr<ConnectionState> m_state;
  std::string m_host;
  uint16_t m_port;
  QMAPIVersion_enum m_apiLevel;
  bool m_connected = false;
  std::map<std::string, double> m_timeBases;
  std::unique_ptr<std::array<uint8_t, kCoreByteBufferSize>> m_byteBuffer;
  // Behind a pointer so that the file writer's header stays out of everything that
  // includes this one.
  std::unique_ptr<CommandLogFile> m_logFile;  // before m_log, which writes into it
  std::string m_lastEntry;
  CommandLog m_log;
  bool m_logFileOpen = false;
  std::shared_ptr<QMEvent> m_eventBuffer;
  uint32_t m_asyncTag = 0;
  std::shared_ptr<TimeTracker> m_timeTracker;
  AsyncRequestTracker m_asyncRequests;
  int32_t m_usageNodeState = 2;
  std::vector<std::pair<std::string, uint64_t>> m_deviceTimestamps;
  InterruptCheck m_interruptCheck = nullptr;
};

}  // namespace quelmar
