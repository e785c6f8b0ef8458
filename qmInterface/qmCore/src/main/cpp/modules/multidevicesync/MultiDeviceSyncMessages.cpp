// What the module publishes: the message, the status and the timestamp comparison the
// strategies report through.
#include "MultiDeviceSyncModuleImpl.h"

#include "CoreConnection.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "QMLog.h"

#include <cmath>
#include <exception>
#include <mutex>

namespace quelmar {
namespace impl {

namespace multidevicesync_messages {

const char* statusName(int64_t v) {
  switch (v) {
    case -1:
      return "STATUS_ERROR";
    case 0:
      return "STATUS_NEW";
    case 1:
      return "STATUS_SYNC";
    case 2:
      return "STATUS_ALIVE";
    default:
      return "unknown status";
  }
}

}  // namespace multidevicesync_messages

void MultiDeviceSyncModuleImpl::postMessage(const std::string& text) {
  QM_LOG(logging::debug) << text;
  m_messageParam->set(text);
}

void MultiDeviceSyncModuleImpl::appendMessage(const std::string& text) {
  QM_LOG(logging::debug) << text;
  std::string combined;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    combined = m_messageParam->value;
  }
  m_messageParam->set(combined + text);
}

void MultiDeviceSyncModuleImpl::setStatus(int64_t v) {
  if (m_statusParam->value == v) {
    // An error published while start is still set is always republished: it is what
    // tells another reader of the group that this run failed.
    if (connection().getInt(groupPath("STATUS")) == v && (v != -1 || !start)) return;
  }
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  QM_LOG(logging::debug) << "New Status " << multidevicesync_messages::statusName(v);
  m_statusParam->set(v);
  connection().setInt(groupPath("STATUS"), v);
}

bool MultiDeviceSyncModuleImpl::checkTimestamps(double tolerance) {
  const std::size_t n = deviceSubstitutions.size();
  if (n < 2) return true;
  const auto seconds = [this](std::size_t device) {
    const std::string path = substitutePlaceholders(deviceSubstitutions[device], "/$device$/status/time");
    return static_cast<double>(connection().getInt(path)) * timebase;
  };
  try {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double first = seconds(i);
      const double second = seconds(i + 1);
      const double difference = std::fabs(first - second);
      // A NaN difference (no usable time base) is no agreement either.
      if (difference > tolerance || std::isnan(difference)) {
        postMessage("Timestamp mismatch detected (" + std::to_string(difference) + "). ");
        return false;
      }
    }
  } catch (const std::exception&) {
    postMessage("Unable to get timestamp from all devices.");
    return false;
  }
  return true;
}

}  // namespace impl
}  // namespace quelmar
