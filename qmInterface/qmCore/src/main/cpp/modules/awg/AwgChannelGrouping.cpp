// Channel grouping, upload targets and the AWG enable of the AWG module: the module's
// side of the rules, served from its connection.
#include "AwgChannelGrouping.h"

#include "AwgModuleImpl.h"
#include "CoreConnection.h"
#include "ModuleHelpers.h"
#include "ModuleParamInt.h"
#include "ModuleSubscription.h"
#include "PathLevels.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"

#include <cstring>
#include <thread>

namespace quelmar {
namespace impl {

namespace awg_grouping_module_detail {

constexpr uint32_t kEnablePollMs = 1;

/// The module's connection and status text as the grouping sees them.
class ModuleCoreNodes : public AwgCoreNodes {
 public:
  ModuleCoreNodes(CoreConnection& connection, AwgModuleImpl& module) : m_connection(connection), m_module(module) {}
  int64_t getInt(const std::string& path) override { return m_connection.getInt(path); }
  std::string getString(const std::string& path) override {
    std::string text;
    m_connection.getString(path, text);
    return text;
  }
  void setInt(const std::string& path, int64_t value) override { m_connection.setInt(path, value); }
  void syncSetInt(const std::string& path, int64_t value) override { m_connection.syncSetInt(path, value); }
  int32_t deviceFamily(const std::string& device) override {
    return static_cast<int32_t>(readDeviceType(m_connection, device));
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void appendStatus(const std::string& line) override { m_module.appendStatus(line); }

 private:
  CoreConnection& m_connection;
  AwgModuleImpl& m_module;
};

}  // namespace awg_grouping_module_detail

bool AwgModuleImpl::updateChannelGrouping(bool verbose) {
  awg_grouping_module_detail::ModuleCoreNodes nodes(connection(), *this);
  return groupAwgCores(nodes, AwgGroupingInput{m_device, m_index, m_deviceFamily, m_mdsGroup}, verbose, m_targets);
}

void AwgModuleImpl::onDeviceChanged() {
  if (m_device.empty()) return;
  m_deviceFamily = static_cast<int32_t>(readDeviceType(connection(), m_device));
  updateChannelGrouping(false);
  doUnsubscribe("*", SUBSCRIBE_MODULE);
  const std::string path = awgEnablePath(m_device, m_targets.effectiveAwgIndex);
  doSubscribe(path, SUBSCRIBE_MODULE);
  connection().asyncGetAsEvent(path);
}

void AwgModuleImpl::onAwgEnableChanged() {
  if (m_mirroringEnable) return;
  if (!uploadTargetsUsable(m_targets) && !updateChannelGrouping(false)) return;
  awg_grouping_module_detail::ModuleCoreNodes nodes(connection(), *this);
  switchAwgCores(nodes, m_targets, m_awgEnable);
}

void AwgModuleImpl::mirrorAwgEnable() {
  // The event record is large (4 MiB): one per module, its head cleared before each poll.
  if (!m_enableEvent) m_enableEvent = std::make_shared<QMEvent>();
  QMEvent& event = *m_enableEvent;
  event.valueType = 0;
  event.count = 0;
  event.dataSize = 0;
  std::memset(event.path, 0, sizeof(event.path));
  connection().pollRawEvent(event, awg_grouping_module_detail::kEnablePollMs);
  if (!eventHoldsData(event)) return;
  event.path[sizeof(event.path) - 1] = '\0';
  const std::string path = lowerCasePath(std::string(event.path));
  // The server names nodes in lower case; a device id typed in capitals still matches.
  if (path != lowerCasePath(awgEnablePath(m_device, m_targets.effectiveAwgIndex))) return;
  // One record: an 8-byte time stamp, then the value.
  if (event.valueType != QM_VALUE_INTEGER_TS || event.dataSize < 16) return;
  const int64_t value = readLE<int64_t>(event.data + 8);
  m_mirroringEnable = true;
  ScopeGuard clearGuard([this] { m_mirroringEnable = false; });
  m_awgEnableParam->set(value);
}

}  // namespace impl
}  // namespace quelmar
