// Construction, thread start, reset, finish, subscription and save entry points of the
// scope module.
#include "ScopeModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "FileFormatProperties.h"
#include "LogThrottle.h"
#include "ModuleHelpers.h"
#include "ModuleSave.h"
#include "PathLevels.h"
#include "QMEvent.h"
#include "SaveBackground.h"
#include "TimeTracker.h"

#include <cstdlib>

namespace quelmar {
namespace impl {

namespace {
// Repeated warnings about malformed records at most this often per call site.
constexpr uint64_t kThrottleIntervalUs = 5000000;
}  // namespace

ScopeModuleImpl::ScopeModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                 int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("scopeModule", exceptionSlot, host, port, apiLevel, directory, sessionName),
      ScopeParams(paramRegistry()),
      m_apiLevel(apiLevel == 0 ? 1 : apiLevel),
      m_clock(TimeTracker::create()),
      m_throttle(std::make_unique<LogThrottle>(m_clock, kThrottleIntervalUs)),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadScope, exceptionSlot, sessionName)) {
  // Allocated once: the record carries its data inline and every poll reuses it.
  m_event = makeEmptyEvent();
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), directoryRef(), "scope",
                                        [this] { resetStateIfRunning(); });
  bindResult(*m_save, m_results, m_transfer);
}

ScopeModuleImpl::~ScopeModuleImpl() = default;

void ScopeModuleImpl::onThreadStart() {
  applyWorkerPriority();
  addChild(m_saver);
}

void ScopeModuleImpl::onFinish() { m_channels.clear(); }

void ScopeModuleImpl::resetState() {
  m_channels.clear();
  if (settings.clearHistory) {
    for (auto& entry : m_results) entry.second->setChunkCount(0);
    settings.clearHistory = false;
  }
  m_progress.store(0.0);
}

void ScopeModuleImpl::onSubscribe(const std::string& path, uint8_t mode) {
  // Here rather than per listed node: the device's time is needed for every
  // subscription, also for one whose nodes the server does not list.
  if (mode != SUBSCRIBE_USER || m_apiLevel > 1) return;
  const std::string device = getDeviceFromPath(path);
  if (device.empty()) return;
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  const std::string timePath = substitutePlaceholders(variables, "/$device$/status/time");
  doSubscribe(timePath, SUBSCRIBE_MODULE);
  m_approximateTimestamps[device] = connection().getInt(timePath);
}

void ScopeModuleImpl::save(const std::string& filename) {
  requestSave(filename);
}

void ScopeModuleImpl::saveResult(const CoreNodeTree& result, const std::string& fileName,
                                 const FileFormatProperties& properties, const std::string&,
                                 const std::string& second) {
  m_save->saveResult(result, fileName, properties, "scope", second);
}

}  // namespace impl
}  // namespace quelmar
