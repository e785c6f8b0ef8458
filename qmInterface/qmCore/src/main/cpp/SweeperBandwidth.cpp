// Preparing a sweep, second half: the filter order, the bandwidth control applied to
// the devices, and the plan (grid, per-point filter and settling, order, estimate).
#include "SweeperModuleImpl.h"

#include "DemodulatorFilter.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <algorithm>
#include <cmath>

namespace quelmar {
namespace impl {

namespace {

constexpr uint64_t kDefaultOrder = 4;
constexpr double kMinimalRate = 0.01;
constexpr double kForcedRate = 200;
constexpr double kSincFrequencyLimit = 50;

std::string demodNode(uint64_t index, const char* leaf) { return "demods/" + std::to_string(index) + "/" + leaf; }

// Index of the first used demodulator of a device; demods.size() when none is used.
std::size_t firstUsedDemod(const SweepDevice& entry) {
  for (std::size_t i = 0; i < entry.demods.size(); ++i) {
    if (entry.demods[i].used()) return i;
  }
  return entry.demods.size();
}

}  // namespace

// Each device whose demodulators include a used one sets findings.anyDemodUsed. While
// minTimeConstant is still 0 and bandwidth control is on, it is probed through that device's first
// used demodulator, so the probe repeats on later devices until it returns a non-zero value.
void SweeperModuleImpl::chooseFilterOrder() {
  for (const SweepDevice& entry : devices) {
    const std::size_t first = firstUsedDemod(entry);
    if (first == entry.demods.size()) continue;
    findings.anyDemodUsed = true;
    if (minTimeConstant == 0 && bandwidthControl != 0) minTimeConstant = probeMinTimeConstant(first);
  }
  // Held as a signed value so that a negative order read from a device is caught by the check
  // below.
  int64_t chosen = static_cast<int64_t>(order);
  // An order of 0 takes the order of the first used demodulator of the first device that has one.
  // If that reads 0, or no demodulator is used, kDefaultOrder (4) is used.
  if (order == 0) {
    chosen = kDefaultOrder;
    for (const SweepDevice& entry : devices) {
      const std::size_t first = firstUsedDemod(entry);
      if (first == entry.demods.size()) continue;
      chosen = connection().getInt(devicePath(entry, demodNode(first, "order")));
      if (chosen == 0) chosen = kDefaultOrder;
      break;
    }
  }
  if (chosen < 0) QM_THROW(QMAPIException("Order must be larger than zero."));
  // In fast mode, every device with impedance entries gets enableImpedanceAutoSuppress called with
  // 0.
  if (fastMode) {
    for (SweepDevice& entry : devices) {
      if (!entry.imps.empty()) enableImpedanceAutoSuppress(entry, 0);
    }
  }
  filterOrder = static_cast<uint64_t>(chosen);
  // The settling factor is the multiple of the time constant that a filter of the chosen order
  // needs to settle to settlingInaccuracy.
  findings.settlingFactor = DemodulatorFilter(filterOrder).settlingTcMultiple(settlingInaccuracy);
}

// Bandwidth control 0 reads the devices' own filter settings. Fast mode keeps the devices' rates.
// Any other setting computes one time constant and writes it to every used demodulator.
void SweeperModuleImpl::controlBandwidth() {
  if (bandwidthControl == 0) {
    readManualBandwidth();
  } else if (fastMode) {
    controlFastBandwidth();
  } else {
    setSynchronousBandwidth();
  }
  QM_LOG(logging::debug) << "Sweep fast: " << (fastMode ? 1 : 0) << ", bandwidth control: " << bandwidthControl
                         << ", bw: " << bandwidth;
}

// Order and demod.order are written only for used demodulators, but the rate is read back for
// every demodulator. If no used demodulator has a rate above kMinimalRate, every used one is set
// to kForcedRate.
void SweeperModuleImpl::controlFastBandwidth() {
  bool fastEnough = false;
  for (SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) connection().setInt(devicePath(entry, demodNode(i, "order")), static_cast<int64_t>(filterOrder));
      demod.rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
      demod.order = filterOrder;
      if (demod.used() && demod.rate > kMinimalRate) fastEnough = true;
    }
  }
  if (fastEnough) return;
  QM_LOG(logging::warning) << "All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value.";
  for (SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      if (!entry.demods[i].used()) continue;
      connection().setDouble(devicePath(entry, demodNode(i, "rate")), kForcedRate);
      entry.demods[i].rate = kForcedRate;
    }
  }
}

// The settling factor follows the demodulator with the longest settling time (factor × tc). The
// bandwidth follows the one with the longest time constant, using that demodulator's own order.
// For example, tc 1 ms at order 4 and tc 10 ms at order 1 give the NEBW of order 1 at 10 ms. With
// no used demodulator, minTimeConstant and filterOrder stay in effect.
void SweeperModuleImpl::readManualBandwidth() {
  double longestTc = minTimeConstant;
  uint64_t longestOrder = filterOrder;
  double longestSettling = 0;
  for (SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        const double tc = connection().getDouble(devicePath(entry, demodNode(i, "timeconstant")));
        const double rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
        const int64_t n = connection().getInt(devicePath(entry, demodNode(i, "order")));
        // A negative device order is rejected before the cast to unsigned.
        if (n < 0) QM_THROW(QMAPIException("Order must be larger than zero."));
        const double factor = DemodulatorFilter(static_cast<uint64_t>(n)).settlingTcMultiple(settlingInaccuracy);
        if (factor * tc > longestSettling) findings.settlingFactor = factor;
        longestSettling = std::max(longestSettling, factor * tc);
        if (tc > longestTc) longestOrder = static_cast<uint64_t>(n);
        longestTc = std::max(longestTc, tc);
        demod.rate = rate;
      }
      // Runs once per demodulator index, used or not, but writes the settlingTc parameter only
      // when it differs from the current factor.
      if (settlingTc != findings.settlingFactor) {
        settlingTc = findings.settlingFactor;
        settlingTcParam->warnIfDeprecated();
        settlingTcParam->set(settlingTc);
      }
    }
  }
  // Only logged: the bandwidth is still computed from a zero time constant.
  if (longestTc == 0) {
    QM_LOG(logging::error) << "Timeconstant is zero. This condition is illegal and could only be triggered if no "
                              "demodulator is subscribed.";
  }
  bandwidth = DemodulatorFilter(longestOrder).timeConstantToNebw(longestTc);
}

void SweeperModuleImpl::setSynchronousBandwidth() {
  const DemodulatorFilter filter(filterOrder);
  // w is handed to every suppressionBandwidth call below for this order and omega suppression.
  const double w = omegaSuppressionFactor(omegaSuppression, filterOrder);
  const auto oscFrequency = [&](const SweepDevice& entry, const DemodInfo& demod) {
    return connection().getDouble(devicePath(entry, "oscs/" + std::to_string(demod.oscIndex) + "/freq"));
  };
  // Demodulators in impedance use keep the sinc setting read from the device. All others get the
  // wanted setting written.
  const auto readOrWriteSinc = [&](const SweepDevice& entry, std::size_t i, DemodInfo& demod, bool wanted) {
    if (demod.impedanceUsed) {
      demod.sinc = connection().getInt(devicePath(entry, demodNode(i, "sinc"))) == 1;
    } else {
      demod.sinc = wanted;
      connection().setInt(devicePath(entry, demodNode(i, "sinc")), demod.sinc ? 1 : 0);
    }
  };
  // With fixed bandwidth control (1) and a positive bandwidth, the bandwidth is kept. Sinc is
  // requested only when sincFilter is set and the bandwidth exceeds the suppression bandwidth at
  // that oscillator frequency.
  if (bandwidthControl == 1 && bandwidth > 0) {
    for (SweepDevice& entry : devices) {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        DemodInfo& demod = entry.demods[i];
        if (!demod.used()) continue;
        const double f = oscFrequency(entry, demod);
        // Demodulators whose oscillator frequency is not positive keep their sinc state.
        if (f > 0) readOrWriteSinc(entry, i, demod, sincFilter && bandwidth > suppressionBandwidth(filter, f, w));
      }
    }
  } else {
    // 2000 is the upper bound of the automatic case. It stays the result if no used demodulator
    // has a positive frequency.
    bandwidth = 2000;
    for (SweepDevice& entry : devices) {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        DemodInfo& demod = entry.demods[i];
        if (!demod.used()) continue;
        const double f = oscFrequency(entry, demod);
        if (!(f > 0)) continue;
        double candidate = suppressionBandwidth(filter, f, w);
        readOrWriteSinc(entry, i, demod, sincFilter && f < kSincFrequencyLimit);
        // With sinc the candidate becomes min(50, f). For example, f = 20 gives 20. An impedance
        // demodulator read back with sinc at f = 80 gives 50.
        if (demod.sinc) candidate = std::min(kSincFrequencyLimit, f);
        bandwidth = std::min(candidate, bandwidth);
      }
    }
  }
  // One time constant is shared by all used demodulators.
  const double tc = filter.nebwToTimeConstant(bandwidth);
  for (SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        connection().setInt(devicePath(entry, demodNode(i, "order")), static_cast<int64_t>(filterOrder));
        connection().setDouble(devicePath(entry, demodNode(i, "timeconstant")), tc);
      }
      demod.rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
      demod.order = filterOrder;
    }
  }
}

// Returns the longest period 1/(f·harmonic) over subscribed demodulators with sinc, or 0 if there
// are none. For example, f = 100 and harmonic 2 give 5 ms. The oscillator is read from oscselect,
// not from demod.oscIndex.
double SweeperModuleImpl::sincPeriodOfSynchronousMode() {
  double period = 0;
  for (const SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      const DemodInfo& demod = entry.demods[i];
      if (!demod.subscribed || !demod.sinc) continue;
      const int64_t osc = connection().getInt(devicePath(entry, demodNode(i, "oscselect")));
      const int64_t harmonic = connection().getInt(devicePath(entry, demodNode(i, "harmonic")));
      const double f = connection().getDouble(devicePath(entry, "oscs/" + std::to_string(osc) + "/freq"));
      if (f > 0 && harmonic > 0) period = std::max(period, 1.0 / (f * static_cast<double>(harmonic)));
    }
  }
  return period;
}

// Needs filterOrder, bandwidth and findings from the steps above. It copies them with the sweep
// parameters into the plan input, takes over the plan's per-point vectors, and resets the
// per-point run state.
void SweeperModuleImpl::buildPlan() {
  SweepPlanInput in;
  in.sampleCount = sampleCount;
  in.start = SweeperParams::start;
  in.stop = SweeperParams::stop;
  in.logMapping = logMapping;
  in.bandwidthControl = bandwidthControl;
  in.scan = scan;
  in.bandwidth = bandwidth;
  in.maxBandwidth = maxBandwidth;
  in.bandwidthOverlap = bandwidthOverlap;
  in.omegaSuppression = omegaSuppression;
  in.sincFilter = sincFilter;
  in.settlingTime = settlingTime;
  in.averagingTc = averagingTc;
  in.averagingSamples = averagingSamples;
  in.filterOrder = filterOrder;
  // Assigns only the SweepFindings base part of the input.
  static_cast<SweepFindings&>(in) = findings;
  in.minTimeConstant = minTimeConstant;
  in.fastMode = fastMode;
  // The family comes from the first device, or VRZ when there are no devices.
  in.family = devices.empty() ? VRZ : devices.front().family;
  SweepPlan plan = makeSweepPlan(in);
  QM_LOG(logging::debug) << "Used settlingTimeFactor " << findings.settlingFactor;

  logAutoBandwidth = plan.logAutoBandwidth;
  pointOverhead = plan.pointOverhead;
  estimatedSweepTime = plan.estimatedSweepTime;
  grid = std::move(plan.grid);
  bandwidths = std::move(plan.bandwidths);
  timeConstants = std::move(plan.timeConstants);
  settlingTimes = std::move(plan.settlingTimes);
  sincPerPoint = std::move(plan.sincPerPoint);
  effectiveTimeConstants = std::move(plan.effectiveTimeConstants);
  pointOrder = std::move(plan.pointOrder);
  // Per-point timestamps and skip flags are sized to the grid and zeroed.
  const std::size_t n = grid.size();
  setTimestamps.assign(n, 0);
  nextTimestamps.assign(n, 0);
  pointSkipped.assign(n, 0);
  pointCount.store(n);
  loopIndex = 0;
  sweepState = SWEEP_STATE_NEXT;
  stepIndex.store(0);
  currentPoint = pointOrder.empty() ? 0 : pointOrder.front();
  armedPointCount = 0;
  lastTriggerBits = 0;
  lastTriggerTimestamp = 0;
  // NaN compares unequal to any value, so no time constant counts as already applied.
  appliedTimeConstant = std::nan("");
}

}  // namespace impl
}  // namespace quelmar
