/*
 * Maps 32-bit API status codes to fixed message texts. The table and the fallback text are
 * function-local statics, forced into existence at load by a namespace-scope initialiser and never
 * modified afterwards. getApiErrorMessage looks a code up and returns a reference to the stored
 * string, so the text lives until program exit and no copy is made; every code absent from the
 * table maps to the one fallback text.
 */
#include "ApiErrorCodes.h"

#include <map>

namespace quelmar {

namespace {

// Built once (at load time, or earlier when a static initialiser elsewhere asks
// first) and never changed, so any thread may read it unlocked.
const std::map<int32_t, std::string>& errorTexts() {
  // A function-local static gets one-time, thread-safe initialisation, so a static initialiser in
  // another translation unit that calls in before this file's globals are set still sees a
  // complete table. Listing order does not matter because std::map sorts by key (0x9102 precedes
  // 0x9101 here); a repeated key would keep only its first text.
  static const std::map<int32_t, std::string> kErrorTexts = {
      {0x0000, "Success (no error)."},
      {0x4000, "Warning (general)."},
      {0x4001, "FIFO Underrun."},
      {0x4002, "FIFO Overflow."},
      {0x4003, "Value or Node not found."},
      {0x4004, "Async command executed in sync mode (will be no async reply)."},
      {0x8000, "Error (general)."},
      {0x8001, "USB Communication failed."},
      {0x8002, "Memory allocation failed."},
      {0x8003, "Unable to initialize mutex."},
      {0x8004, "Unable to destroy mutex."},
      {0x8005, "Unable to lock mutex."},
      {0x8006, "Unable to unlock mutex."},
      {0x8007, "Unable to start thread."},
      {0x8008, "Unable to join thread."},
      {0x8009, "Can't initialize socket."},
      {0x800A, "Unable to connect to socket."},
      {0x800B, "Hostname not found."},
      {0x800C, "Connection invalid."},
      {0x800D, "Command timed out."},
      {0x800E, "Command failed internally."},
      {0x800F, "Command failed on the server."},
      {0x8010, "Provided Buffer is too small."},
      {0x8011, "Can't open file or read from it."},
      {0x8012, "There is already a similar item."},
      {0x8013, "Attempt to set a read-only node."},
      {0x8014, "Device is not visible to the server."},
      {0x8015, "Device is already connected to a different server."},
      {0x8016, "Device does currently not support the specified interface."},
      {0x8017, "Device connection attempt timed out."},
      {0x8018, "Device already connected over a different Interface."},
      {0x8019, "Device needs FW upgrade."},
      {0x801A, "Data type mismatch. Trying to get data from a poll event with wrong target data type."},
      {0x801B, "Device not found."},
      {0x801C, "Command or provided arguments combination is not supported within the context."},
      {0x801D, "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are closed."},
      {0x801E, "This functionality is not supported on PX2 devices."},
      {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report."},
      {0x9001, "Requested block address does not belong to any known aperture"},
      {0x9002, "Requested block address belongs to an aperture, but the offset is above the active range"},
      {0x9003, "Requested block address belongs to an aperture, but the offset+length is above the active range"},
      {0x9004, "Write access to a read-only aperture or a read-only node"},
      {0x9005, "Access to the requested register can not be handled by the FW (FW configuration error)"},
      {0x9006, "Number of indexes requested on non-indexed vector node"},
      {0x9007, "Vector transfer header error, received less data than the header size"},
      {0x9008, "Vector transfer header error, indicated frame index is above the indicated frame count"},
      {0x9009, "Vector transfer header error, the indicated offset and payload length exceeds the indicated overall length"},
      {0x900A, "Vector transfer header error, the indicated number of extra words exceeds the indicated overall length"},
      {0x900B, "Received out-of-sequence frame (may never be reported if we keep the agreement, that the entire vector transfer has to be ACKed in case its first frame was ACKed)"},
      {0x900C, "Vector transfer error, accessing indexed element outside the current active range"},
      {0x900D, "Vector transfer error, data have different type than expected"},
      {0x900E, "Vector transfer error, data have different length than expected"},
      {0x900F, "Vector transfer error, data have different extra length than expected"},
      {0x9010, "Postponed command execution timeout (e.g. oldest sync command answered on sync queue overflow)"},
      {0x9011, "The accessed resource is not active (should not be needed)"},
      {0x9012, "The accessed resource is busy (e.g. blocked elf upload during waveform download)"},
      {0x9013, "The requested action could not be executed for an \"unknown\" reason (e.g. filesystem access error on ELF upload, or device update, broken link to Update Server...)"},
      {0x9014, "The requested vector read could not be started as there was not enough space in the intermediate queue"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
      {0x9101, "NACK without payload"},
  };
  // Returning a reference to the static is valid for the whole program's life.
  return kErrorTexts;
}

// The fallback is a static as well, so handing out a reference to it never dangles and costs no
// allocation per call.
const std::string& unknownErrorCode() {
  static const std::string kUnknownErrorCode = "Unknown Error Code.";
  return kUnknownErrorCode;
}

// Touch both at load time so later lookups never allocate.
[[maybe_unused]] const bool kTablesBuilt = (errorTexts(), unknownErrorCode(), true);

}  // namespace

// If a first call ever had to build the table and that threw, the noexcept would turn it into
// std::terminate; after load only find runs, which does not allocate.
const std::string& getApiErrorMessage(int32_t code) noexcept {
  const auto& texts = errorTexts();
  const auto it = texts.find(code);
  // Example: 0x8013 gives "Attempt to set a read-only node.", while 0x7FFF or any negative code,
  // absent from the table, gives "Unknown Error Code.", the same object each time.
  return it == texts.end() ? unknownErrorCode() : it->second;
}

}  // namespace quelmar
