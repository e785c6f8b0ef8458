// The factory: checks the device group and picks the strategy of its family.
#include "MultiDeviceSyncModuleImpl.h"

#include "CoreConnection.h"
#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "StrategyMakers.h"

#include <exception>

namespace quelmar {
namespace impl {

namespace multidevicesync_factory {

// Maps a family code to its strategy maker; any other code gives nullptr, which createStrategy
// reports as an unknown family.
std::unique_ptr<MultiDeviceSyncStrategyBase> makeStrategy(int family, MultiDeviceSyncModuleImpl* module) {
  switch (family) {
    case PX2:
      return makePx2SyncStrategy(module);
    case VRZ:
      return makeVrzSyncStrategy(module);
    case LQ:
      return makeLqSyncStrategy(module);
    case TORVA:
      return makeTorvaSyncStrategy(module);
    default:
      return nullptr;
  }
}

}  // namespace multidevicesync_factory

bool MultiDeviceSyncModuleImpl::createStrategy() {
  // Dropped first, so every failure below leaves the module without a strategy.
  strategy.reset();
  if (deviceSubstitutions.size() < 2) {
    postMessage("Error: Too few devices detected!");
    return false;
  }
  deviceFamilies.clear();
  bool differs = false;
  try {
    // Reads each device's family in list order and stops at the first one that differs from device
    // 0. For example, families PX2, PX2, VRZ stop at the third. Any exception from a read fails
    // the whole check.
    for (const PlaceholderList& device : deviceSubstitutions) {
      const int family = static_cast<int>(readDeviceType(connection(), substitutePlaceholders(device, "$device$")));
      deviceFamilies.push_back(family);
      if (family != deviceFamilies.front()) {
        differs = true;
        break;
      }
    }
  } catch (const std::exception&) {
    postMessage("Error: Could not connect all devices.");
    return false;
  }
  if (differs) {
    postMessage("Error: Devices are of incompatible types!");
    return false;
  }
  deviceFamily = deviceFamilies.front();
  // Read outside the try, so a failure here leaves createStrategy by exception rather than as a
  // posted message.
  timebase = connection().getDouble(substitutePlaceholders(deviceSubstitutions.front(),
                                                           "/$device$/system/properties/timebase"));
  // Each run starts from fresh counters, whatever the previous run left.
  stepCounter = 0;
  lastTimestamp = 0;
  // The strategy keeps this module pointer, and the module owns the strategy through the strategy
  // member.
  strategy = multidevicesync_factory::makeStrategy(deviceFamily, this);
  if (!strategy) {
    postMessage("Error: Unkown device family " + deviceFamilyToString(static_cast<DeviceFamily_enum>(deviceFamily)));
    return false;
  }
  return true;
}

}  // namespace impl
}  // namespace quelmar
