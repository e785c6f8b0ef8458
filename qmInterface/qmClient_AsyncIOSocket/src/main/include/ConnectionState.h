#pragma once
// The client side of the data server's binary protocol, one object per server
// connection. The I/O library stays in the implementation.
#include "InterruptCheck.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class qmNode;

/// Asked repeatedly during a long transfer whether to stop. The owner keeps it alive;
/// the session holds only a weak pointer.
class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  virtual bool isCancelled() = 0;
};

/// Told the share of a long transfer that is done (0.0 to 1.0). The base class ignores
/// progress, so it can serve as a callback that does nothing.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void onProgress(double /*fraction*/) {}
};

/// One data-server connection. Every operation runs in the caller's thread; one object
/// must be used by one thread at a time (the owner serialises the calls). Every failure
/// is thrown as an exception (QMAPI*Exception family of QMClientException.h, QMException
/// for replies that make no sense, QMIOException subclasses for a broken link, after
/// which the session is closed); no operation returns an error code. A broken link's
/// message says which connection was lost and how to get it back, and until the next
/// connect or disconnect every request fails at once with QMAPIConnectionException
/// saying the same.
class ConnectionState {
 public:
  /// How a set request is sent and checked.
  enum SetValueMode_enum : int32_t {
    SET_WAIT = 0,         ///< queue, flush, wait for the reply and check it
    SET_WAIT_DEVICE = 1,  ///< as SET_WAIT, asking for the value the device applied (written back)
    SET_NO_WAIT = 2,      ///< queue and flush; an error reply is raised by a later wait or check
    SET_TRANSACTION = 3,  ///< queue without flushing (leaves with the next flush); legacy server: SET_WAIT
  };

  virtual ~ConnectionState() = default;
  virtual void disconnect() = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  /// The check called between slices of the waits of connect and of the requests
  /// (replies, acknowledgements, a full send buffer, the echo); null: none. A poll's own
  /// wait is not sliced: its caller slices it.
  virtual void setInterruptCheck(InterruptCheck check) = 0;
  /// host null: "localhost"; port 0: 8005. Levels 0, 1, 4, 5 and 6 only.
  virtual void connect(const char* host, uint16_t port, QMAPIVersion_enum level) = 0;
  virtual bool isConnected() = 0;
  virtual void getApiLevel(QMAPIVersion_enum& level) = 0;
  /// Closes the TCP session; never throws; harmless when not connected.
  virtual void closeSession() = 0;

  virtual std::vector<std::string> listNodes(const std::string& path, uint32_t flags) = 0;
  virtual void listNodesLegacy(const char* path, char* buffer, uint32_t bufferSize, uint32_t flags) = 0;
  virtual std::string listNodesJSON(const std::string& path, uint32_t flags) = 0;
  virtual void update() = 0;
  /// parameters may be null (sent as an empty text).
  virtual void connectDevice(const char* serial, const char* interface, const char* parameters) = 0;
  virtual void disconnectDevice(const char* serial) = 0;

  virtual void getDoubleData(const char* path, double& value) = 0;
  virtual void getComplexData(const char* path, std::complex<double>& value) = 0;
  virtual void getIntegerData(const char* path, int64_t& value) = 0;
  /// length receives the value's byte count; at most bufferSize - 2 bytes fit.
  virtual void getBinaryData(const char* path, uint8_t* buffer, uint32_t* length, uint32_t bufferSize) = 0;
  virtual std::vector<std::shared_ptr<qmNode>> getNodes(const std::string& path, unsigned int flags) = 0;
  /// Copies size bytes of the value record (timestamp included) of the expected value type.
  virtual void getSample(const char* path, void* buffer, std::size_t size, uint16_t valueType) = 0;

  virtual void setDoubleData(const char* path, double& value, SetValueMode_enum mode) = 0;
  virtual void setIntegerData(const char* path, int64_t& value, SetValueMode_enum mode) = 0;
  virtual void setComplexData(const char* path, SetValueMode_enum mode, double real, double imaginary) = 0;
  virtual void setBinaryData(const char* path, uint8_t* data, uint32_t* length, uint32_t bufferSize,
                             SetValueMode_enum mode) = 0;

  virtual void sync() = 0;
  virtual void echoDevice(const char* serial) = 0;
  /// subscribe false: unsubscribe.
  virtual void subscribe(const char* path, bool subscribe) = 0;
  /// Returns true when sent without waiting.
  virtual bool subscribeAsync(const char* path, bool subscribe, uint32_t tag) = 0;
  /// Hands out at most one event; event->valueType is 0 when nothing came in time.
  virtual void poll(QMEvent* event, std::chrono::milliseconds timeout) = 0;
  virtual void getValueAsPollData(const char* path) = 0;
  /// Returns true when sent without waiting.
  virtual bool getValueAsPollDataAsync(const char* path, uint32_t tag) = 0;
  virtual void setVector(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                         std::size_t elementCount, SetValueMode_enum mode) = 0;

  virtual bool isLegacyServer() = 0;
  virtual bool supportsTransactions() = 0;
  virtual bool supportsHighLevelGet() = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
};

/// A new, unconnected session: API level 1, all server flags false. The owner deletes
/// it through the virtual destructor.
std::unique_ptr<ConnectionState> createConnectionState();

}  // namespace quelmar
