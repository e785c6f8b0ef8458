// The multi-device sync module's parameters and their callbacks.
#include "MultiDeviceSyncModuleImpl.h"

#include "ModuleHelpers.h"
#include "ModuleParamInt.h"
#include "ModuleParamLimits.h"
#include "ModuleParamString.h"

#include <limits>
#include <memory>

namespace quelmar {
namespace impl {

namespace multidevicesync_params {

constexpr int32_t kNoFlags = 0;
const ModuleParamLimits<int64_t> kGroup{-1, std::numeric_limits<int64_t>::max(), nullptr, nullptr};
const ModuleParamLimits<int64_t> kAnyInt{};
const ModuleParamLimits<int64_t> kBool{0, 1, nullptr, nullptr};

}  // namespace multidevicesync_params

MultiDeviceSyncModuleImpl::MultiDeviceSyncModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host,
                                                     uint16_t port, int apiLevel, const std::string& directory,
                                                     const std::string& sessionName)
    : CoreBaseImpl("multiDeviceSyncModule", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  declareParameters();
}

// The strategy goes with the module without its stop: the group nodes are left as they
// are, and a claim the session no longer renews expires on the server.
MultiDeviceSyncModuleImpl::~MultiDeviceSyncModuleImpl() = default;

void MultiDeviceSyncModuleImpl::declareParameters() {
  namespace p = multidevicesync_params;
  makeUnboundParam(m_groupParam, "group", int64_t{-1}, p::kGroup, p::kNoFlags, [this] { onGroupChanged(); });
  makeParam(m_devicesParam, "devices", devices, p::kNoFlags, [this] { onDevicesChanged(); });
  makeParam(m_startParam, "start", start, int64_t{0}, p::kBool, p::kNoFlags);
  makeUnboundParam(m_statusParam, "status", int64_t{0}, p::kAnyInt, PARAM_READONLY);
  makeUnboundParam(m_messageParam, "message", std::string(), PARAM_READONLY);
  makeUnboundParam(m_recoverParam, "recover", int64_t{0}, p::kBool, p::kNoFlags);
  makeParam(m_phaseSyncParam, "phasesync", phaseSync, int64_t{0}, p::kBool, p::kNoFlags);
}

void MultiDeviceSyncModuleImpl::onGroupChanged() {
  // The run holds the group it claimed: a new group number first ends it there, so
  // that the old group is released rather than left to expire.
  if (runState == MDS_SYNCING || runState == MDS_MONITORING) endRunByUser();
  PlaceholderList substitution;
  setTemplateVariable(substitution, "group", std::to_string(m_groupParam->value));
  groupSubstitution = std::move(substitution);
}

void MultiDeviceSyncModuleImpl::onDevicesChanged() {
  // The strategies address the devices the factory accepted (at least two, device 0
  // directly): a run ends, as a user stop does, before its list changes. A start still
  // set begins a new run with the new list, checked by the factory again.
  if (runState == MDS_SYNCING || runState == MDS_MONITORING) endRunByUser();
  deviceSubstitutions.clear();
  deviceScratch.clear();
  deviceIds.clear();
  splitTextAtAnyOf(deviceIds, devices, ",", true);
  for (const std::string& id : deviceIds) {
    if (id.empty()) continue;
    PlaceholderList substitution;
    setTemplateVariable(substitution, "device", id);
    deviceSubstitutions.push_back(std::move(substitution));
    deviceScratch.emplace_back();
  }
}

}  // namespace impl
}  // namespace quelmar
