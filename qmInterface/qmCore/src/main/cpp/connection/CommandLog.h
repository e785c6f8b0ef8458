#pragma once
// The command log of a server connection: one statement per command, in the syntax
// of a LogFormatter, written before the command is sent.
#include "LogFormatter.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quelmar {

/// Command codes. A code is logged when its highest set bit is in the mask; the three
/// transaction codes share the bit 0x40000000.
enum LogCommandCode : uint32_t {
  LOG_NONE = 0x00000000,
  LOG_SET_DOUBLE = 0x00000001,
  LOG_SET_INT = 0x00000002,
  LOG_SET_BYTE = 0x00000004,
  LOG_SET_STRING = 0x00000008,
  LOG_SYNC_SET_DOUBLE = 0x00000010,
  LOG_SYNC_SET_INT = 0x00000020,
  LOG_SYNC_SET_BYTE = 0x00000040,
  LOG_SYNC_SET_STRING = 0x00000080,
  LOG_GET_DOUBLE = 0x00000100,
  LOG_GET_INT = 0x00000200,
  LOG_GET_BYTE = 0x00000400,
  LOG_GET_STRING = 0x00000800,
  LOG_GET_DEMOD = 0x00001000,
  LOG_GET_DIO = 0x00002000,
  LOG_GET_AUXIN = 0x00004000,
  LOG_GET_COMPLEX = 0x00008000,
  LOG_LISTNODES = 0x00010000,
  LOG_SUBSCRIBE = 0x00020000,
  LOG_UNSUBSCRIBE = 0x00040000,
  LOG_GET_AS_EVENT = 0x00080000,
  LOG_UPDATE = 0x00100000,
  LOG_POLL_EVENT = 0x00200000,
  LOG_POLL = 0x00400000,
  LOG_CONNECT_DEVICE = 0x00800000,
  LOG_DISCONNECT_DEVICE = 0x01000000,
  LOG_SYNC = 0x02000000,
  LOG_ECHO_DEVICE = 0x04000000,
  LOG_GET = 0x08000000,
  LOG_SET_COMPLEX = 0x10000000,
  LOG_SET_VECTOR = 0x20000000,
  LOG_TRANSACTION_BEGIN = 0x40000000,
  LOG_TRANSACTION_END = 0x40000001,
  LOG_TRANSACTION_SET = 0x40000002,
  LOG_ALL = 0xffffffff,
};

/// The log record of one connection. The stream and the last-entry text belong to
/// the connection; the formatter belongs to the log. Writers throw nothing of their
/// own: write errors are left to the stream's state. One thread at a time.
class CommandLog {
 public:
  CommandLog(std::ostream& stream, std::string& lastEntry);
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  /// Replaces the formatter (see makeLogFormatter); takes effect with the next entry.
  void setStyle(int32_t style);
  void setMask(uint32_t mask) { m_mask = mask; }
  uint32_t mask() const { return m_mask; }
  LogFormatter& formatter() { return *m_formatter; }

  /// While the depth is above 0 nothing is written.
  void raiseSuppress() { ++m_suppressDepth; }
  void lowerSuppress() { --m_suppressDepth; }
  uint32_t suppressDepth() const { return m_suppressDepth; }

  void logPlain(uint32_t code);
  void logPath(uint32_t code, const std::string& path);
  void logPathFlags(uint32_t code, const std::string& path, uint32_t flags);
  void logSetInt(uint32_t code, const std::string& path, int64_t value);
  void logSetDouble(uint32_t code, const std::string& path, double value);
  void logSetComplex(uint32_t code, const std::string& path, double real, double imaginary);
  void logSetString(uint32_t code, const std::string& path, const std::string& value);
  void logSetBytes(uint32_t code, const std::string& path, const std::vector<uint8_t>& value);
  void logSetText(uint32_t code, const std::string& path, const std::string& text);
  void logSetVector(uint32_t code, const std::string& path, int32_t elementType, std::size_t count);
  void logTransactionBegin(uint32_t code);
  void logTransactionDouble(uint32_t code, const std::string& path, double value);
  void logTransactionInt(uint32_t code, const std::string& path, int64_t value);
  void logTransactionComplex(uint32_t code, const std::string& path, double real, double imaginary);
  void logTransactionVector(uint32_t code, const std::string& path, int32_t elementType, std::size_t count);
  void logPollEvent(uint32_t code, uint32_t timeoutMs);
  void logPoll(uint32_t code, uint32_t timeoutMs, double duration);

 private:
  /// The selection rule, then the preamble when still pending.
  bool begin(uint32_t code);
  /// Stores the entry as lastEntry and writes it; a complete statement also gets its
  /// line end and a flush.
  void write(const std::string& entry, bool complete);
  std::string pathEntry(uint32_t code, const std::string& path);
  void logSetValue(uint32_t code, const std::string& path, const std::string& value);
  void logTransactionElement(const std::string& path, const std::string& value);

  std::ostream& m_stream;
  std::string& m_lastEntry;
  uint32_t m_mask = 0;
  LogFormatter::Ptr_t m_formatter;
  bool m_preamblePending = true;
  uint32_t m_suppressDepth = 0;
  bool m_transactionStart = true;
};

/// Keeps the log quiet for internal work; restores the depth on every way out.
class CommandLogSuppressor {
 public:
  explicit CommandLogSuppressor(CommandLog& log) : m_log(log) { m_log.raiseSuppress(); }
  ~CommandLogSuppressor() { m_log.lowerSuppress(); }
  CommandLogSuppressor(const CommandLogSuppressor&) = delete;
  CommandLogSuppressor& operator=(const CommandLogSuppressor&) = delete;

 private:
  CommandLog& m_log;
};

/// "%.9g" of a value, as every logged double and flag set is written.
std::string logNumberText(double value);
/// "vector_" + element type name + "_" + count.
std::string logVectorDescription(int32_t elementType, std::size_t count);

}  // namespace quelmar
