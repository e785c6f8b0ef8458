// Writes of one value to the same node of every device of the sweep, and the
// restart of the devices' AWG sweep engine.
#include "SweeperModuleImpl.h"

#include "ModuleHelpers.h"
#include "QMException.h"
#include "QMLog.h"

namespace quelmar {
namespace impl {

namespace {

// Modes of the AWG sweep engine: step at each trigger edge (counting the sweep's
// points), or apply each value the module writes to raw/awgs/0/sweeps/0/value.
constexpr uint64_t kAwgStepOnTrigger = 0;
constexpr uint64_t kAwgStepOnValue = 1;
// The engine's own sweep duration, s: the steps follow the triggers or the module's
// writes, so it only has to outlast them.
constexpr double kAwgSweepDuration = 100;

}  // namespace

std::string SweeperModuleImpl::devicePath(const SweepDevice& entry, const std::string& relativePath) const {
  PlaceholderList variables;
  setTemplateVariable(variables, "relativePath", relativePath);
  setTemplateVariable(variables, "device", entry.id);
  return substitutePlaceholders(variables, "/$device$/$relativePath$");
}

void SweeperModuleImpl::setDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : m_devices) connection().setDouble(devicePath(entry, relativePath), value);
}

void SweeperModuleImpl::syncSetDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : m_devices) {
    const std::string path = devicePath(entry, relativePath);
    if (entry.isPx2) {
      // PX2: a plain set, made synchronous by the echo; the value comes back as an event.
      connection().setDouble(path, value);
      connection().echoDevice(entry.id);
      connection().getAsEvent(path);
    } else {
      connection().syncSetDouble(path, value);
    }
  }
}

void SweeperModuleImpl::asyncSetDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : m_devices) connection().asyncSetDouble(devicePath(entry, relativePath), value);
}

void SweeperModuleImpl::setIntOnAllDevices(const std::string& relativePath, uint64_t value) {
  for (const SweepDevice& entry : m_devices) {
    connection().setInt(devicePath(entry, relativePath), static_cast<int64_t>(value));
  }
}

void SweeperModuleImpl::asyncSetIntOnAllDevices(const std::string& relativePath, int64_t value) {
  for (const SweepDevice& entry : m_devices) connection().asyncSetInt(devicePath(entry, relativePath), value);
}

void SweeperModuleImpl::echoAllDevices() {
  for (const SweepDevice& entry : m_devices) connection().echoDevice(entry.id);
}

void SweeperModuleImpl::restartAwgSweep() {
  try {
    setIntOnAllDevices("raw/awgs/0/sweeps/0/enable", 0);
    setDoubleOnAllDevices("raw/awgs/0/sweeps/0/duration", kAwgSweepDuration);
    setIntOnAllDevices("raw/awgs/0/sweeps/0/mode", awgTriggerSweep ? kAwgStepOnTrigger : kAwgStepOnValue);
    if (awgTriggerSweep) {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", sampleCount);
    } else {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", 1);
      for (const SweepDevice& entry : m_devices) {
        connection().setString("/" + entry.id + "/raw/awgs/0/sweeps/0/node", "/" + entry.id + "/" + gridNode);
      }
    }
    setIntOnAllDevices("raw/awgs/0/sweeps/0/enable", 1);
  } catch (const QMException&) {
    QM_LOG(logging::warning) << "Could not restart AWG. Is the AWG available on the specified device?";
  }
}

}  // namespace impl
}  // namespace quelmar
