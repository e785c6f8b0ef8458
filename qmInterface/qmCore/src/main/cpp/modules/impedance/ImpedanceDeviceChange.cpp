// What the impedance module sets up when its device changes: the family, the board
// revision, the range tables, the sweep limits and the steps the mode expects.
#include "ImpedanceModuleImpl.h"

#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {
namespace impl {

namespace {

struct FamilyLimits {
  double start;
  double stop;
};

// The sweep of a family without impedance ranges of its own.
constexpr FamilyLimits kDefaultLimits{1000.0, 1e8};
constexpr double kLqStartFrequency = 80.0;
constexpr double kLqHighestStop = 1e7;

}  // namespace

std::string ImpedanceModuleImpl::devicePath(const std::string& pathTemplate) const {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  return substitutePlaceholders(variables, pathTemplate);
}

void ImpedanceModuleImpl::onDeviceChanged() {
  completedSteps = 0;
  if (!device.empty()) {
    deviceFamily = static_cast<int>(readDeviceType(connection(), device));
    if (deviceFamily == static_cast<int>(LQ)) {
      std::vector<uint8_t> revision;
      connection().getByte(devicePath("/$device$/system/boardrevisions/0"), revision);
      calibRanges.boardRevision.assign(revision.begin(), revision.end());
    }
  }
  buildCalibRanges();
  updateFrequencyLimits();
}

void ImpedanceModuleImpl::buildCalibRanges() {
  const auto defaults = impl::buildCalibRanges(deviceFamily, calibRanges);
  if (!defaults) return;
  freqStart = defaults->freqStart;
  freqStop = defaults->freqStop;
  // The parameter follows, so that it shows the count the next compensation sweeps;
  // the member first, so that its set is no change that would run the sweep reaction.
  sampleCount = defaults->sampleCount;
  sampleCountParam->set(defaults->sampleCount);
  voltageInputSelect = defaults->voltageInputSelect;
  currentInputSelect = defaults->currentInputSelect;
}

const std::vector<CalibRange>& ImpedanceModuleImpl::selectCalibRanges() const {
  return impl::selectCalibRanges(calibRanges, static_cast<int>(mode), highImpedanceLoad, currentInputIsAux);
}

void ImpedanceModuleImpl::updateFrequencyLimits() {
  // A path without a device can only fail; the limit of the last device stays.
  if (!device.empty()) maxFrequency = connection().getDouble(devicePath("/$device$/system/properties/maxfreq"));
  FamilyLimits limits = kDefaultLimits;
  switch (deviceFamily) {
    case PX2: break;
    case LQ: limits = {kLqStartFrequency, std::min(kLqHighestStop, maxFrequency)}; break;
    case VRZ: QM_LOG(logging::warning) << "Impedance Analyzer not implemented for VRZ device family"; break;
    default: QM_LOG(logging::error) << "Illegal device type"; break;
  }
  freqStartParam->set(limits.start);
  freqStopParam->set(limits.stop);
  expectedStatusParam->set(expectedStatusForMode(mode, deviceFamily, highImpedanceLoad));
}

}  // namespace impl
}  // namespace quelmar
