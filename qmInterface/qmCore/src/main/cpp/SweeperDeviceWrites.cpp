// Writes of one value to the same node of every device of the sweep, the impedance
// re-arming at the first step, and the confirmation of a point's grid value.
#include "SweeperModuleImpl.h"

#include "ModuleHelpers.h"
#include "QMException.h"
#include "SweeperPlan.h"

#include <algorithm>

namespace quelmar {
namespace impl {

// Returns a new list holding this one number variable.
PlaceholderList makeNumberPlaceholder(const std::string& name, uint64_t value) {
  PlaceholderList list;
  setNumberVariable(list, name, value);
  return list;
}

// The number is stored as its decimal string.
void setNumberVariable(PlaceholderList& list, const std::string& name, uint64_t value) {
  setTemplateVariable(list, name, std::to_string(value));
}

// Produces "/<device id>/<relativePath>", for example "/dev1/demods/0/rate" for id dev1.
std::string SweeperModuleImpl::devicePath(const SweepDevice& entry, const std::string& relativePath) const {
  PlaceholderList variables;
  setTemplateVariable(variables, "relativePath", relativePath);
  setTemplateVariable(variables, "device", entry.id);
  return substitutePlaceholders(variables, "/$device$/$relativePath$");
}

void SweeperModuleImpl::setDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : devices) connection().setDouble(devicePath(entry, relativePath), value);
}

// Devices flagged isPx2 get a plain set, an echo of the device, and a read of the node as an
// event. Every other device uses syncSetDouble.
void SweeperModuleImpl::syncSetDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : devices) {
    const std::string path = devicePath(entry, relativePath);
    if (entry.isPx2) {
      connection().setDouble(path, value);
      connection().echoDevice(entry.id);
      connection().getAsEvent(path);
    } else {
      connection().syncSetDouble(path, value);
    }
  }
}

void SweeperModuleImpl::asyncSetDoubleOnAllDevices(const std::string& relativePath, double value) {
  for (const SweepDevice& entry : devices) connection().asyncSetDouble(devicePath(entry, relativePath), value);
}

// The unsigned value is cast to int64_t for the write.
void SweeperModuleImpl::setIntOnAllDevices(const std::string& relativePath, uint64_t value) {
  for (const SweepDevice& entry : devices) {
    connection().setInt(devicePath(entry, relativePath), static_cast<int64_t>(value));
  }
}

void SweeperModuleImpl::asyncSetIntOnAllDevices(const std::string& relativePath, int64_t value) {
  for (const SweepDevice& entry : devices) connection().asyncSetInt(devicePath(entry, relativePath), value);
}

// PX2 devices are skipped. At step 0, LQ devices get current range 1e-6, and every other device
// gets the min/max reset. Autorange is then set on each call when the direct flags ask for it.
void SweeperModuleImpl::rearmImpedanceAutorange() {
  for (const SweepDevice& entry : devices) {
    if (entry.family == PX2) continue;
    try {
      if (stepIndex.load() == 0) {
        if (entry.family == LQ) connection().setDouble(devicePath(entry, "currins/0/range"), 1e-6);
        connection().setInt(devicePath(entry, "raw/impedance/minmaxreset"), 1);
      }
      if (impCurrentInputsDirect) connection().setInt(devicePath(entry, "currins/0/autorange"), 1);
      if (impVoltageInputsDirect) connection().setInt(devicePath(entry, "sigins/0/autorange"), 1);
    } catch (const QMException&) {
      // Devices without these inputs: the next device is re-armed all the same.
    }
  }
}

// Returns true only after the frequency change is confirmed. With two or more devices, each one
// must also have set frequencyChanged if it has a controlled demodulator or is TORVA. The flag is
// set but not cleared here.
bool SweeperModuleImpl::confirmGridPoint(const QMEvent& event, uint64_t channelIndex, SweepDevice& entry,
                                         double gridValue) {
  if (!checkFrequencyChange(event, channelIndex, entry, gridValue)) return false;
  if (devices.size() >= 2) {
    entry.frequencyChanged = true;
    for (const SweepDevice& other : devices) {
      const bool mustConfirm = other.hasControlledDemod || other.family == TORVA;
      if (mustConfirm && !other.frequencyChanged) return false;
    }
  }
  const uint64_t q = currentPoint;
  // A point index beyond the per-point vectors, as with an empty grid, confirms nothing.
  if (q >= setTimestamps.size() || q >= nextTimestamps.size() || q >= settlingTimes.size()) return false;
  uint64_t latest = 0;
  // The set time is the latest change timestamp of all devices, counting those that reported no
  // change.
  for (const SweepDevice& other : devices) latest = std::max(latest, other.changeTimestamp);
  setTimestamps[q] = latest;
  ++armedPointCount;
  // The settling time of this point is converted to ticks of this device's time base and rounded
  // up.
  nextTimestamps[q] = setTimestamps[q] + ticksRoundedUp(settlingTimes[q], entry.timeBase);
  sweepState = SWEEP_STATE_SETTLING;
  return true;
}

}  // namespace impl
}  // namespace quelmar
