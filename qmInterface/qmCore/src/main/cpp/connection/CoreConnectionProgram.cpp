// Real-time program upload and usage events of the server connection.
#include "CoreConnection.h"

#include "ConnectionState.h"
#include "FileOpen.h"
#include "MemoryFile.h"
#include "QMException.h"

namespace quelmar {

namespace {

/// Program memory image size of the device's real-time processor.
constexpr int32_t kProgramImageSize = 65535;
// The usage-event node, probed once per connection by `sendUsageEvent`.
const char* const kUsageEventPath = "/QM/RAW/SYSTEM/USAGEEVENT";

std::string memFileReason(int32_t code) {
  switch (code) {
    case kMemoryFileSyntaxError: return "Syntax error in file.";
    case kMemoryFileTooLong: return "Too long file.";
    case kMemoryFileOpenFailed: return "IO error.";
    default: return "Unknown file error.";
  }
}

}  // namespace

// The file is read into a zero-filled image of the processor's full program size, and `extent`
// receives how many bytes it uses. The image is checked against the device's free program memory,
// cut to `extent` and written as bytes. For example, an extent of 1200 against 1000 available
// throws.
void CoreConnection::programRT(const std::string& device, const std::string& fileName) {
  std::vector<uint8_t> image(kProgramImageSize, 0);
  int32_t extent = 0;
  std::string openFailure;
  const int32_t code = readMemFile(fileName, image.data(), kProgramImageSize, &extent, &openFailure);
  if (code != kMemoryFileOk) {
    QM_THROW(QMException(textWithReason("Can't read mem file " + fileName + ". " + memFileReason(code), openFailure)));
  }
  const std::string path = "/" + device + "/cpus/0/program";
  m_log.logPath(LOG_GET_INT, path);
  int64_t available = 0;
  m_state->getIntegerData(path.c_str(), available);
  if (available < extent) {
    QM_THROW(QMException("Program is too large. Available RAM size " + std::to_string(available) + "bytes, needed " +
                         std::to_string(extent) + "bytes."));
  }
  image.resize(static_cast<std::size_t>(extent));
  setByte(path, image);
}

void CoreConnection::sendUsageEvent(const std::string& record) {
  // Internal traffic: neither the probe nor the write belongs in the user's log.
  CommandLogSuppressor quiet(m_log);
  // `m_usageNodeState` 2 means the node has not been probed yet, 1 means present and 0 means
  // absent. After the first probe, later calls reuse the stored answer, and with 0 nothing is ever
  // sent.
  if (m_usageNodeState == 2) {
    m_log.logPathFlags(LOG_LISTNODES, kUsageEventPath, 7);
    const std::vector<std::string> listed = m_state->listNodes(kUsageEventPath, 7);
    m_usageNodeState = !listed.empty() && !listed.front().empty() ? 1 : 0;
  }
  if (m_usageNodeState == 1) setString(kUsageEventPath, record);
}

}  // namespace quelmar
