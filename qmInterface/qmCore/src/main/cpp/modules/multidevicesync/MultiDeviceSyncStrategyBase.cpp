/*
 * Forwards each strategy accessor to the module that owns the strategy. The references returned
 * are the module's own members, so a strategy's writes to the counters or to the device list
 * change the module's state directly. The services run the module's own message, timestamp and
 * pause code.
 */
#include "MultiDeviceSyncStrategyBase.h"

#include "MultiDeviceSyncModuleImpl.h"

namespace quelmar {
namespace impl {

CoreConnection& MultiDeviceSyncStrategyBase::connection() { return m_module->moduleConnection(); }

std::vector<PlaceholderList>& MultiDeviceSyncStrategyBase::deviceSubstitutions() {
  return m_module->deviceSubstitutions;
}

// Read anew on every call, so loops see a device list that a strategy has reordered.
std::size_t MultiDeviceSyncStrategyBase::deviceCount() { return m_module->deviceSubstitutions.size(); }

std::string MultiDeviceSyncStrategyBase::deviceId(std::size_t i) { return devicePath(i, "$device$"); }

std::string MultiDeviceSyncStrategyBase::devicePath(std::size_t i, const std::string& pathTemplate) {
  // at() throws std::out_of_range for an index past the list rather than reading outside it.
  return substitutePlaceholders(m_module->deviceSubstitutions.at(i), pathTemplate);
}

std::vector<MdsDeviceScratch>& MultiDeviceSyncStrategyBase::deviceScratch() { return m_module->deviceScratch; }

const std::vector<int>& MultiDeviceSyncStrategyBase::deviceFamilies() { return m_module->deviceFamilies; }

int MultiDeviceSyncStrategyBase::deviceFamily() { return m_module->deviceFamily; }

double MultiDeviceSyncStrategyBase::timebase() { return m_module->timebase; }

uint64_t& MultiDeviceSyncStrategyBase::stepCounter() { return m_module->stepCounter; }

uint16_t& MultiDeviceSyncStrategyBase::monitorCounter() { return m_module->monitorCounter; }

int64_t& MultiDeviceSyncStrategyBase::lastTimestamp() { return m_module->lastTimestamp; }

void MultiDeviceSyncStrategyBase::postMessage(const std::string& text) { m_module->postMessage(text); }

void MultiDeviceSyncStrategyBase::appendMessage(const std::string& text) { m_module->appendMessage(text); }

bool MultiDeviceSyncStrategyBase::checkTimestamps(double tolerance) { return m_module->checkTimestamps(tolerance); }

// Sleeps in 10 ms slices and returns false as soon as the worker is asked to stop, so a strategy
// can end its step at once.
bool MultiDeviceSyncStrategyBase::pause(int milliseconds) { return m_module->pauseUnlessStopped(milliseconds); }

bool MultiDeviceSyncStrategyBase::stopRequested() { return m_module->stopRequested(); }

}  // namespace impl
}  // namespace quelmar
