// The sweeper's parameter table and the rules that keep start, stop, mapping,
// bandwidth, order and settling consistent with each other and with the devices.
#include "SweeperParams.h"

#include "DemodulatorFilter.h"
#include "ModuleHelpers.h"
#include "ModuleParamRegistry.h"
#include "PathLevels.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "SweeperPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

namespace quelmar {

namespace {

// Used as both bounds where a parameter may take any finite value (start, stop, bandwidth,
// remaining time).
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr int32_t kNoFlags = 0;
// A start at or beyond the stop moves the other end to this distance, so that the
// grid keeps a direction.
constexpr double kStartStopGap = 0.01;
// A start or stop below the devices' range is raised to at least this, Hz, as the
// system always did, and never below the devices' own minimum.
constexpr double kLowestRaisedFrequency = 10.0;
// The bandwidth forced where zero or less is not allowed, Hz (the warning names it).
constexpr double kMinimalBandwidth = 10;

// Whole-string match with case ignored: only letters, digits and slashes, so an empty node or one
// with dots, dashes or spaces is refused.
const std::regex& acceptedGridNode() {
  static const std::regex pattern("^[a-z0-9/]+$", std::regex::icase);
  return pattern;
}

// regex_match needs the whole node to match even without anchors, so only oscillators 0 to 9
// count; "oscs/12/freq" does not.
const std::regex& oscFrequencyNode() {
  static const std::regex pattern("oscs/[0-9]/freq", std::regex::icase);
  return pattern;
}

// The captured digit picks the AWG trigger; the grid-node rule shifts kFirstAwgTriggerBit left by
// it.
const std::regex& awgTriggerNode() {
  static const std::regex pattern("^awgs/[0-9]/sweep/awgtrigs/([0-3])$", std::regex::icase);
  return pattern;
}

// Limit sets with only a minimum and a maximum; the two remaining fields stay null.
ModuleParamLimits<int64_t> intLimits(int64_t min, int64_t max) { return {min, max, nullptr, nullptr}; }
ModuleParamLimits<double> doubleLimits(double min, double max) { return {min, max, nullptr, nullptr}; }

// Zero counts as not positive; NaN is neither, since every comparison with it is false.
bool notPositive(double value) { return value <= 0; }

}  // namespace

// The module name is taken before the parameters are declared and prefixes the path in the
// grid-node rule's not-found error.
SweeperParams::SweeperParams(ModuleParamRegistry& registry, bool& clearHistory, int64_t& historyLength)
    : m_moduleName(registry.moduleName()) {
  declareParams(registry, clearHistory, historyLength);
}

SweeperParams::~SweeperParams() = default;

// Declaration order is the table order. Parameters whose action is restart restart a running sweep
// on any change; endless and historylength have no action. The actions of xmapping, order,
// bandwidth and bandwidthcontrol copy the stored value into their members themselves.
void SweeperParams::declareParams(ModuleParamRegistry& r, bool& clearHistory, int64_t& historyLength) {
  const auto restart = [this] { restartIfRunning(); };
  // Each double parameter is built from a reference to its member.
  auto dbl = [](double& member) { return std::make_unique<ModuleValueDblRef<double>>(member); };
  r.makeParam(deviceParam, "device", device, kNoFlags, [this] { onChangeDevice(); });
  r.makeParam(gridNodeParam, "gridnode", gridNode, kNoFlags, [this] { onChangeGridNode(); });
  r.makeParam(startParam, "start", start, dbl(start), doubleLimits(-kMaxDouble, kMaxDouble), kNoFlags,
              [this] { onChangeStart(); });
  r.makeParam(stopParam, "stop", stop, dbl(stop), doubleLimits(-kMaxDouble, kMaxDouble), kNoFlags,
              [this] { onChangeStop(); });
  r.makeParam(loopCountParam, "loopcount", loopCount, intLimits(1, 1000), kNoFlags, restart);
  r.makeParam(endlessParam, "endless", endless, 0, intLimits(0, 1), kNoFlags);
  r.makeParam(sampleCountParam, "samplecount", sampleCount, intLimits(2, 100000), kNoFlags, restart);
  r.makeParam(settlingTimeParam, "settling/time", settlingTime, dbl(settlingTime), doubleLimits(0, 31536000),
              kNoFlags, restart);
  r.makeParam(settlingTcParam, "settling/tc", settlingTc, dbl(settlingTc), doubleLimits(0, 1e6), kNoFlags,
              [this] { onChangeSettlingTc(); });
  r.makeParam(settlingInaccuracyParam, "settling/inaccuracy", settlingInaccuracy, dbl(settlingInaccuracy),
              doubleLimits(1e-15, 0.1), kNoFlags, [this] { onChangeSettlingInaccuracy(); });
  r.makeUnboundParam(xMappingParam, "xmapping", 0, intLimits(0, 1), kNoFlags, [this] { onChangeXMapping(); });
  r.makeParam(phaseUnwrapParam, "phaseunwrap", phaseUnwrap, 0, intLimits(0, 1), kNoFlags, restart);
  r.makeParam(scanParam, "scan", scan, intLimits(0, 3), kNoFlags, restart);
  r.makeUnboundParam(orderParam, "order", 0, intLimits(0, 8), kNoFlags, [this] { onChangeOrder(); });
  r.makeUnboundParam(bandwidthParam, "bandwidth", bandwidth, doubleLimits(-kMaxDouble, kMaxDouble), kNoFlags,
                     [this] { onChangeBandwidth(); });
  r.makeParam(maxBandwidthParam, "maxbandwidth", maxBandwidth, dbl(maxBandwidth), doubleLimits(0, 6e8), kNoFlags,
              restart);
  r.makeParam(bandwidthOverlapParam, "bandwidthoverlap", bandwidthOverlap, 0, intLimits(0, 1), kNoFlags, restart);
  r.makeParam(omegaSuppressionParam, "omegasuppression", omegaSuppression, dbl(omegaSuppression),
              doubleLimits(0, 1000), kNoFlags, restart);
  r.makeParam(averagingTcParam, "averaging/tc", averagingTc, dbl(averagingTc), doubleLimits(0, kMaxDouble),
              kNoFlags, restart);
  r.makeParam(averagingSamplesParam, "averaging/sample", averagingSamples,
              intLimits(1, std::numeric_limits<int64_t>::max()), kNoFlags, restart);
  r.makeParam(averagingTimeParam, "averaging/time", averagingTime, dbl(averagingTime), doubleLimits(0, 31536000),
              kNoFlags, restart);
  // Shares onChangeBandwidth with bandwidth, because the rules there need the mode and the
  // bandwidth together.
  r.makeUnboundParam(bandwidthControlParam, "bandwidthcontrol", bandwidthControl, intLimits(0, 2), kNoFlags,
                     [this] { onChangeBandwidth(); });
  r.makeParam(sincFilterParam, "sincfilter", sincFilter, 0, intLimits(0, 1), kNoFlags, restart);
  r.makeParam(clearHistoryParam, "clearhistory", clearHistory, 0, intLimits(0, 1), kNoFlags, restart);
  r.makeParam(historyLengthParam, "historylength", historyLength, intLimits(0, 1000000), kNoFlags);
  // Read-only and starting as NaN; none of these rules writes it.
  r.makeUnboundParam(remainingTimeParam, "remainingtime", std::numeric_limits<double>::quiet_NaN(),
                     doubleLimits(-kMaxDouble, kMaxDouble), PARAM_READONLY);
  r.makeParam(awgControlParam, "awgcontrol", awgControl, 0, intLimits(0, 1), kNoFlags, restart);
}

void SweeperParams::onChangeDevice() {
  // An empty device id leaves the device list and limits as they were, but a running sweep still
  // restarts.
  if (!device.empty()) rebuildDeviceList();
  restartIfRunning();
}

void SweeperParams::onChangeGridNode() {
  const std::string deviceId = getDeviceFromPath(gridNode);
  // Set without writing the member first: the device action runs when the id changes.
  if (!deviceId.empty()) deviceParam->set(deviceId);
  // Stripped before the check, so the stored node and the patterns below see the device-relative
  // form.
  gridNode = removeDevicePrefix(gridNode);
  // A refused node throws after the device has already been set from its prefix.
  if (!std::regex_match(gridNode, acceptedGridNode())) {
    QM_THROW(QMAPINotFoundException(m_moduleName + gridNodeParam->path));
  }
  gridIsOscFrequency = std::regex_match(gridNode, oscFrequencyNode());
  std::smatch trigger;
  awgTriggerSweep = std::regex_match(gridNode, trigger, awgTriggerNode());
  // An AWG trigger sweep needs AWG control, so it is switched on in member and parameter, and fast
  // mode is turned off; "awgs/0/sweep/awgtrigs/3" gives 1024 << 3 = 8192.
  if (awgTriggerSweep) {
    if (!awgControl) {
      awgControl = true;
      awgControlParam->set(int64_t{1});
    }
    triggerMask = kFirstAwgTriggerBit << std::stoul(trigger[1].str());
    fastMode = false;
  } else {
    // Any other node returns the mask to trigger 0's bit, so a trigger from an earlier node does
    // not linger.
    triggerMask = kFirstAwgTriggerBit;
  }
  restartIfRunning();
}

// Member and parameter are written, with one warning, only when the value lies outside the
// devices' range.
void SweeperParams::limitToFrequencyRange(double& value, std::shared_ptr<ModuleParamDouble>& param,
                                          const char* what) {
  const std::string name(what);
  const std::string smaller = "Sweep " + name + " value smaller than minimal possible frequency. Will adjust " +
                              name + " value.";
  const std::string larger = "Sweep " + name + " value larger than maximal possible frequency. Will adjust " +
                             name + " value.";
  double next = value;
  const std::string* message = nullptr;
  // With negative frequencies the magnitude is clamped and the sign kept: with maxFrequency 1e8,
  // -2e8 becomes -1e8.
  if (negativeFrequencies) {
    const double sign = value < 0 ? -1.0 : 1.0;
    if (minFrequency > std::fabs(value)) {
      next = sign * minFrequency;
      message = &smaller;
    } else if (maxFrequency < std::fabs(value)) {
      next = sign * maxFrequency;
      message = &larger;
    }
  } else if (value < minFrequency) {
    next = std::max(kLowestRaisedFrequency, minFrequency);
    message = &smaller;
  } else if (value > maxFrequency) {
    next = maxFrequency;
    message = &larger;
  }
  if (message == nullptr) return;
  QM_LOG(logging::warning) << *message;
  value = next;
  param->set(next);
}

void SweeperParams::onChangeStart() {
  // Clamping comes first, so the order check below sees the clamped value.
  if (gridIsOscFrequency) limitToFrequencyRange(start, startParam, "start");
  applyStartStopRules(true);
}

void SweeperParams::onChangeStop() {
  if (gridIsOscFrequency) limitToFrequencyRange(stop, stopParam, "stop");
  applyStartStopRules(false);
}

// The end that was not just set is the one moved: start set to 2000 with stop 1000 gives stop
// 2000.01.
void SweeperParams::applyStartStopRules(bool startChanged) {
  if (start >= stop) {
    if (startChanged) {
      stop = start + kStartStopGap;
      // If that pushes stop past maxFrequency, both ends move down: with maxFrequency 1e8, stop
      // becomes 1e8 and start 1e8 - 0.01.
      if (gridIsOscFrequency && stop > maxFrequency) {
        stop = maxFrequency;
        start = maxFrequency - kStartStopGap;
        startParam->set(start);
      }
      stopParam->set(stop);
      QM_LOG(logging::warning) << "Sweep start value greater than or equal to stop value. Will adjust stop value.";
    } else {
      start = stop - kStartStopGap;
      // Mirrored at the lower end: with minFrequency 0 and stop set to 0 under start 1000, start
      // becomes 0 and stop 0.01.
      if (gridIsOscFrequency && start < minFrequency) {
        start = minFrequency;
        stop = minFrequency + kStartStopGap;
        stopParam->set(stop);
      }
      startParam->set(start);
      QM_LOG(logging::warning) << "Sweep stop value less than or equal to start value. Will adjust start value.";
    }
  }
  // A zero or negative end allows only a linear grid and a positive bandwidth; auto bandwidth is
  // turned off only for oscillator-frequency grids.
  if (notPositive(start) || notPositive(stop)) {
    forceLinearMapping();
    if (gridIsOscFrequency) forceFixedBandwidth();
    forceMinimalBandwidth();
  }
  restartIfRunning();
}

void SweeperParams::forceLinearMapping() {
  // Already linear: no warning and no set.
  if (!logMapping) return;
  QM_LOG(logging::warning)
      << "For negative grid values only linear sweeps are supported. Will switch to linear mode.";
  logMapping = false;
  xMappingParam->set(int64_t{0});
}

void SweeperParams::forceFixedBandwidth() {
  // Only auto mode is changed, so manual mode stays as set.
  if (bandwidthControl != SWEEP_BANDWIDTH_AUTO) return;
  QM_LOG(logging::warning) << "For negative or zero frequencies auto bandwidth mode is not supported. "
                           << "Will switch to fixed bandwidth mode.";
  bandwidthControl = SWEEP_BANDWIDTH_FIXED;
  bandwidthControlParam->set(int64_t{SWEEP_BANDWIDTH_FIXED});
}

void SweeperParams::forceMinimalBandwidth() {
  // Only a bandwidth of zero or less is replaced.
  if (!(bandwidth <= 0)) return;
  QM_LOG(logging::warning) << "When using negative frequencies a bandwidth setting smaller "
                           << "or equal to zero is not supported. Will force a minimal bandwidth of 10Hz. "
                           << "Set the bandwidth to a positive value to avoid this message.";
  bandwidth = kMinimalBandwidth;
  bandwidthParam->set(kMinimalBandwidth);
}

void SweeperParams::onChangeXMapping() {
  // The restart depends on the final mapping, so a log request forced back to linear restarts
  // nothing: with start -5, xmapping 1 ends false, as before.
  const bool old = logMapping;
  logMapping = xMappingParam->value == 1;
  if (notPositive(start) || notPositive(stop)) forceLinearMapping();
  if (old != logMapping) restartIfRunning();
}

void SweeperParams::onChangeSettlingTc() {
  // First-order step response: after n time constants exp(-n) of the step remains.
  settlingInaccuracy = std::exp(-settlingTc);
  settlingInaccuracyParam->set(settlingInaccuracy);
  QM_LOG(logging::warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                           << "Use settling/inaccuracy instead. "
                           << "Will use first order settling behavior to convert " << settlingTc << "tc to "
                           << settlingInaccuracy << " inaccuracy setting.";
  restartIfRunning();
}

void SweeperParams::onChangeSettlingInaccuracy() {
  // With order 0 no filter model is built and settling/tc stays as it was.
  if (order == 0) return;
  settlingTc = DemodulatorFilter(order).settlingTcMultiple(settlingInaccuracy);
  settlingTcParam->set(settlingTc);
}

void SweeperParams::onChangeOrder() {
  const uint64_t old = order;
  order = static_cast<uint64_t>(orderParam->value);
  // Only between two nonzero orders in fixed mode, since 0 stands for the devices' own order and
  // has no filter here.
  if (order != 0 && old != 0 && order != old && bandwidthControl == SWEEP_BANDWIDTH_FIXED) {
    // Keep the time constant: the same filter speed at the new order.
    const double tc = DemodulatorFilter(old).nebwToTimeConstant(bandwidth);
    bandwidth = DemodulatorFilter(order).timeConstantToNebw(tc);
    bandwidthParam->set(bandwidth);
  }
  // An unchanged order restarts nothing.
  if (order == old) return;
  if (order != 0) {
    // The same inaccuracy needs a different multiple of the time constant at another order, so
    // settling/tc is derived again.
    settlingTc = DemodulatorFilter(order).settlingTcMultiple(settlingInaccuracy);
    settlingTcParam->set(settlingTc);
  }
  restartIfRunning();
}

void SweeperParams::onChangeBandwidth() {
  // Both parameters are read here, because this action serves a set of either one.
  const int32_t oldControl = bandwidthControl;
  const int32_t newControl = static_cast<int32_t>(bandwidthControlParam->value);
  bandwidthControl = newControl;
  const double oldBandwidth = bandwidth;
  bandwidth = bandwidthParam->value;
  const bool bandwidthChanged = doubleValueChanged(oldBandwidth, bandwidth);
  // With a zero or negative end the same forcing as in the start/stop rules applies, and the
  // switch to auto below is skipped.
  if (notPositive(start) || notPositive(stop)) {
    if (gridIsOscFrequency) forceFixedBandwidth();
    forceMinimalBandwidth();
    forceLinearMapping();
  } else {
    // Leaving auto with no positive bandwidth falls back to 10 Hz, which the next check then
    // leaves alone.
    if (oldControl == SWEEP_BANDWIDTH_AUTO && bandwidthControl != SWEEP_BANDWIDTH_AUTO && bandwidth <= 0) {
      bandwidth = kMinimalBandwidth;
      bandwidthParam->set(kMinimalBandwidth);
    }
    // Otherwise a bandwidth of zero or less outside auto mode switches to auto, as when fixed mode
    // stays and the bandwidth is set to 0.
    if (bandwidth <= 0 && bandwidthControl != SWEEP_BANDWIDTH_AUTO) {
      QM_LOG(logging::warning) << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
                               << "Set the bandwidth to a positive value to avoid this message.";
      bandwidthControl = SWEEP_BANDWIDTH_AUTO;
      bandwidthControlParam->set(int64_t{SWEEP_BANDWIDTH_AUTO});
    }
  }
  // The test uses the requested mode, not the one the rules above may have set; a bandwidth change
  // alone restarts only in fixed mode.
  if (oldControl != newControl || (newControl == SWEEP_BANDWIDTH_FIXED && bandwidthChanged)) restartIfRunning();
}

}  // namespace quelmar
