#pragma once
// The one implementation of ConnectionState: the protocol over an IOSessionRaw, run
// entirely in the caller's thread (no threads, no callbacks from the network, no locks).
#include "ConnectionState.h"
#include "IOSessionRaw.h"
#include "MessageCodes.h"
#include "ScopeFramesTracker.h"
#include "SecondsTimeout.h"
#include "SessionRawSeqRD.h"
#include "TimeTracker.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

struct EventNodeFactory;

/// Throws QMAPICommandException: a reply of a type the request does not expect.
[[noreturn]] void reportUnexpectedReply();
/// An error reply (MessageCode::Error) throws QMAPIServerException with its status
/// code; any other message is an unexpected reply.
[[noreturn]] void reportCommandError(const SessionRawSeqRD_t& message);

class ConnectionStateImpl : public ConnectionState {
 public:
  static constexpr uint32_t kClientRevision = 64471;
  static constexpr uint32_t kFirstRevisionWithTransactions = 63300;
  static constexpr std::chrono::milliseconds kReplyTimeout{15000};
  static constexpr std::chrono::milliseconds kDeviceTimeout{20000};
  static constexpr std::chrono::milliseconds kAckTimeout{15000};
  /// The longest wait of one round of a loop that waits for the server; arriving data
  /// ends it early.
  static constexpr std::chrono::milliseconds kRoundWait{1};

  ConnectionStateImpl();
  ~ConnectionStateImpl() override;
  ConnectionStateImpl(const ConnectionStateImpl&) = delete;
  ConnectionStateImpl& operator=(const ConnectionStateImpl&) = delete;

  void disconnect() override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  void setInterruptCheck(InterruptCheck check) override;
  void connect(const char* host, uint16_t port, QMAPIVersion_enum level) override;
  bool isConnected() override;
  void getApiLevel(QMAPIVersion_enum& level) override;
  void closeSession() override;

  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) override;
  void listNodesLegacy(const char* path, char* buffer, uint32_t bufferSize, uint32_t flags) override;
  std::string listNodesJSON(const std::string& path, uint32_t flags) override;
  void update() override;
  void connectDevice(const char* serial, const char* interface, const char* parameters) override;
  void disconnectDevice(const char* serial) override;

  void getDoubleData(const char* path, double& value) override;
  void getComplexData(const char* path, std::complex<double>& value) override;
  void getIntegerData(const char* path, int64_t& value) override;
  void getBinaryData(const char* path, uint8_t* buffer, uint32_t* length, uint32_t bufferSize) override;
  std::vector<std::shared_ptr<qmNode>> getNodes(const std::string& path, unsigned int flags) override;
  void getSample(const char* path, void* buffer, std::size_t size, uint16_t valueType) override;

  void setDoubleData(const char* path, double& value, SetValueMode_enum mode) override;
  void setIntegerData(const char* path, int64_t& value, SetValueMode_enum mode) override;
  void setComplexData(const char* path, SetValueMode_enum mode, double real, double imaginary) override;
  void setBinaryData(const char* path, uint8_t* data, uint32_t* length, uint32_t bufferSize,
                     SetValueMode_enum mode) override;

  void sync() override;
  void echoDevice(const char* serial) override;
  void subscribe(const char* path, bool subscribe) override;
  bool subscribeAsync(const char* path, bool subscribe, uint32_t tag) override;
  void poll(QMEvent* event, std::chrono::milliseconds timeout) override;
  void getValueAsPollData(const char* path) override;
  bool getValueAsPollDataAsync(const char* path, uint32_t tag) override;
  void setVector(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                 std::size_t elementCount, SetValueMode_enum mode) override;

  bool isLegacyServer() override;
  bool supportsTransactions() override;
  bool supportsHighLevelGet() override;
  void beginTransaction() override;
  void endTransaction() override;

 private:
  // Handshake (ConnectionStateHandshake.cpp).
  void openSession(const char* host, uint16_t port);
  void handshake(QMAPIVersion_enum level);
  void checkAcknowledgement(const SessionRawSeqRD_t& reply);

  // Requests and waiting (ConnectionStateRequests.cpp).
  void checkConnected() const;
  /// The interrupt check, when there is one.
  void checkInterrupt();
  /// What a broken link's messages add: which connection was lost (with the cause, when
  /// given) and what brings it back.
  std::string lostConnectionText(const std::string& cause) const;
  void appendStringToMessage(const char* text);
  uint16_t nextRef();
  /// Queues request as a frame of the given type; the request buffer is empty afterwards.
  void send(MessageCode type, uint16_t ref, bool flush = true);
  void flush();
  void readSession();
  /// readSession; true when it appended messages.
  bool readSessionAdded();
  /// Waits up to kRoundWait for received bytes (IOSessionRaw::waitReadable).
  void awaitReadable();
  bool sessionWouldBlock();
  /// Waits up to kRoundWait for the write in the way to complete (IOSessionRaw::waitWritable).
  void awaitWritable();
  /// The first unconsumed message with reference ref, consumed. Returned messages stay
  /// valid until the next read of the session (the next wait, poll or check).
  const SessionRawSeqRD_t& pollAndWaitForMsgRef(uint16_t ref, std::chrono::milliseconds timeout);
  /// The round trip of most requests: send, wait, check the reply type.
  const SessionRawSeqRD_t& roundTrip(MessageCode type, MessageCode replyType,
                                     std::chrono::milliseconds timeout = kReplyTimeout);
  const SessionRawSeqRD_t& waitForType(uint16_t ref, MessageCode replyType,
                                       std::chrono::milliseconds timeout = kReplyTimeout);
  void raisePendingErrors(uint16_t ref);
  void dropPendingData(bool warn);
  void checkAsyncErrors();
  void clearMessages();
  /// Runs an I/O step; a broken link closes the session and the error goes on unchanged.
  template <class Step>
  void guardIO(Step&& step);

  // Streams, sync, transactions and the legacy echo (ConnectionStateStreaming.cpp,
  // ConnectionStateSync.cpp, ConnectionStateVector.cpp).
  void syncServer();
  void echoAllDevices();
  void echoOneDevice(const char* serial);
  void echoDevices(const std::vector<std::string>& devices);
  void waitResponsePX2(const std::vector<std::string>& devices, uint32_t key);
  /// Hands a streamed scope message to the tracker of its path; true when event now
  /// holds a block.
  bool pollScopeFrames(SessionRawSeqRD_t& message, QMEvent& event);
  /// Poll's end-of-pass check of every tracker, in path order.
  bool takePendingShots(QMEvent& event);
  /// Consumes the answers to the blocks of a vector upload that have arrived, up to
  /// sent in all, counting them in acknowledged; returns how many it took. With strict,
  /// anything but an acknowledgement throws at once (after being counted); otherwise its
  /// status is stored in status (0x800E for a type other than an error reply).
  uint64_t takeVectorAcks(uint16_t ref, uint64_t sent, uint64_t& acknowledged, bool strict, int32_t& status);
  struct VectorUpload {
    const std::string* path;
    const uint8_t* bytes;
    QMVectorElementType_enum elementType;
    uint32_t elementSize;
    bool addNul;      // a text without its terminator gets one
    uint64_t total;   // elements sent in all, the terminator included
  };
  void queueVectorChunk(const VectorUpload& upload, uint16_t ref, uint64_t offset, uint64_t n, bool last);
  /// Waits until every block sent has its answer (acknowledged counts those taken);
  /// a cancel answering true stops the wait after drainVectorAcks.
  void waitForVectorAcks(uint16_t ref, uint64_t sent, uint64_t& acknowledged, CancelCallback* cancel);
  /// Takes the answers still owed for the blocks of an upload that ended early
  /// (errors included, unreported), for at most kAckTimeout after the last one came.
  /// Never throws.
  void drainVectorAcks(uint16_t ref, uint64_t sent, uint64_t acknowledged) noexcept;

  // High-level get (ConnectionStateNodes.cpp): the messages after the count.
  std::vector<std::shared_ptr<qmNode>> collectNodes(uint16_t ref, const EventNodeFactory& factory,
                                                    std::vector<std::shared_ptr<qmNode>> nodes);

  // Node values (ConnectionStateValues.cpp).
  std::string listText(const char* path, uint32_t flags);
  /// Sends GetValue for path and returns its NodeValue message (more than 5 bytes).
  const SessionRawSeqRD_t& getValueMessage(const char* path);
  void getDoubleIntegerData(const char* path, double* d, int64_t* i);
  /// Sends the set request built in request as the mode says; true when its replies
  /// are to be waited for and checked.
  bool sendSet(MessageCode code, MessageCode deviceCode, SetValueMode_enum mode, uint16_t& ref);
  struct AppliedValue {
    bool present = false;
    uint16_t valueType = 0;
    double real = 0.0;
    double imaginary = 0.0;
    int64_t integer = 0;
  };
  /// Checks the replies of a numeric set; with applied, also reads the value of the
  /// last value message (the value the device applied).
  void processSetNumericReply(uint16_t ref, const char* path, AppliedValue* applied);
  void processSetBinaryReply(uint16_t ref, const char* path, uint32_t length);

  std::weak_ptr<CancelCallback> m_cancelCallback;
  std::weak_ptr<ProgressCallback> m_progressCallback;
  InterruptCheck m_interruptCheck = nullptr;
  QMAPIVersion_enum m_apiLevel = QM_API_V1;
  std::string m_peer;            // host:port of the last session opened
  std::string m_lostConnection;  // the error that broke the link; empty unless it broke since the last connect
  std::unique_ptr<IOSessionRaw> m_session;
  SessionRawSeqRDQueue m_messages;
  // Declared after m_messages, which the trackers point into: they go first.
  std::map<std::string, std::unique_ptr<ScopeFramesTracker>> m_scopeTrackers;
  // The scope message poll presented again after a block could not be assembled; it
  // is presented again at most once (sequence number, valid flag).
  uint64_t m_repeatedScopeMessage = 0;
  bool m_repeatedScopeValid = false;
  SessionRawSeqRDCursor m_errorCursor;
  SessionRawSeqRDCursor m_replyCursor;
  SessionRawSeqRDCursor m_pollCursor;
  std::vector<uint8_t> m_request;
  std::unique_ptr<QMEvent> m_nodeEvent;
  uint16_t m_lastRef = 0;
  TimeTrackerPtr m_timeTracker;
  SecondsTimeout m_pollIdleTimeout;
  SecondsTimeout m_asyncCheckTimeout;
  bool m_legacyServer = false;
  bool m_transactionsSupported = false;
  bool m_highLevelGetSupported = false;
};

}  // namespace quelmar
