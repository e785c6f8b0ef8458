// Preparing a sweep, second half: the filter order, the bandwidth control applied to
// the devices, and the plan (grid, per-point filter and settling, order, estimate).
#include "SweeperModuleImpl.h"

#include "DemodulatorFilter.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "SweeperNodePaths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

// The order when the order parameter is 0 (the devices' own) and no used demodulator
// reports one.
constexpr uint64_t kDefaultOrder = 4;
// Samples per second below which no demodulator delivers a point in useful time; when
// all are that slow, they are set to kForcedRate.
constexpr double kMinimalRate = 0.01;
constexpr double kForcedRate = 200;
// The automatic bandwidth of a synchronous sweep starts here, Hz; every used
// demodulator can only narrow it.
constexpr double kSynchronousBandwidthCeiling = 2000;

// Index of the first used demodulator of a device; demods.size() when none is used.
std::size_t firstUsedDemod(const SweepDevice& entry) {
  for (std::size_t i = 0; i < entry.demods.size(); ++i) {
    if (entry.demods[i].used()) return i;
  }
  return entry.demods.size();
}

}  // namespace

// Marks that a demodulator is used as soon as any device has one, and probes minTimeConstant with
// the index of that device's first used demodulator only while it is still zero and the bandwidth
// is not manual, so at most one device sets it.
void SweeperModuleImpl::chooseFilterOrder() {
  for (const SweepDevice& entry : m_devices) {
    const std::size_t first = firstUsedDemod(entry);
    if (first == entry.demods.size()) continue;
    m_setup.findings.anyDemodUsed = true;
    if (minTimeConstant == 0 && bandwidthControl != SWEEP_BANDWIDTH_MANUAL) {
      minTimeConstant = probeMinTimeConstant(first);
    }
  }
  // With the order parameter at 0, the order comes from the first device, in m_devices order, that
  // has a used demodulator; a reported 0, or no used demodulator at all, gives kDefaultOrder (4).
  int64_t chosen = static_cast<int64_t>(order);
  if (order == 0) {
    chosen = kDefaultOrder;
    for (const SweepDevice& entry : m_devices) {
      const std::size_t first = firstUsedDemod(entry);
      if (first == entry.demods.size()) continue;
      chosen = connection().getInt(devicePath(entry, demodNode(first, "order")));
      if (chosen == 0) chosen = kDefaultOrder;
      break;
    }
  }
  // A negative value from either source is rejected here, before it is stored as unsigned.
  if (chosen < 0) QM_THROW(QMAPIException("Order must be larger than zero."));
  // In fast mode every device with impedance channels gets enableImpedanceAutoSuppress with 0.
  if (fastMode) {
    for (SweepDevice& entry : m_devices) {
      if (!entry.imps.empty()) enableImpedanceAutoSuppress(entry, 0);
    }
  }
  m_setup.filterOrder = static_cast<uint64_t>(chosen);
  // This factor holds for fast and synchronous control; readManualBandwidth replaces it with the
  // factor of the slowest demodulator.
  m_setup.findings.settlingFactor = DemodulatorFilter(m_setup.filterOrder).settlingTcMultiple(settlingInaccuracy);
}

// Each branch reads m_setup.filterOrder, so chooseFilterOrder must have run before this.
void SweeperModuleImpl::controlBandwidth() {
  if (bandwidthControl == SWEEP_BANDWIDTH_MANUAL) {
    readManualBandwidth();
  } else if (fastMode) {
    controlFastBandwidth();
  } else {
    setSynchronousBandwidth();
  }
  QM_LOG(logging::debug) << "Sweep fast: " << (fastMode ? 1 : 0) << ", bandwidth control: " << bandwidthControl
                         << ", bw: " << bandwidth;
}

// The order is written only to used demodulators, but every demodulator's rate is read back and
// every one records the order.
void SweeperModuleImpl::controlFastBandwidth() {
  const uint64_t filterOrder = m_setup.filterOrder;
  bool fastEnough = false;
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        connection().setInt(devicePath(entry, demodNode(i, "order")), static_cast<int64_t>(filterOrder));
      }
      demod.rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
      demod.order = filterOrder;
      // The test is strict: used rates of 0.005 and 0.01 both fail it, so both demodulators are
      // set to kForcedRate.
      if (demod.used() && demod.rate > kMinimalRate) fastEnough = true;
    }
  }
  if (fastEnough) return;
  QM_LOG(logging::warning)
      << "All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value.";
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      if (!entry.demods[i].used()) continue;
      connection().setDouble(devicePath(entry, demodNode(i, "rate")), kForcedRate);
      entry.demods[i].rate = kForcedRate;
    }
  }
}

// Only used demodulators are read; unused ones keep their stored rate.
void SweeperModuleImpl::readManualBandwidth() {
  SweepFindings& findings = m_setup.findings;
  double longestTc = minTimeConstant;
  uint64_t longestOrder = m_setup.filterOrder;
  double longestSettling = 0;
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        const double tc = connection().getDouble(devicePath(entry, demodNode(i, "timeconstant")));
        const double rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
        const int64_t n = connection().getInt(devicePath(entry, demodNode(i, "order")));
        if (n < 0) QM_THROW(QMAPIException("Order must be larger than zero."));
        const double factor = DemodulatorFilter(static_cast<uint64_t>(n)).settlingTcMultiple(settlingInaccuracy);
        // The slowest demodulator sets the settling of every point.
        if (factor * tc > longestSettling) findings.settlingFactor = factor;
        longestSettling = std::max(longestSettling, factor * tc);
        // The order goes with the demodulator of the longest tc, and only one whose tc is strictly
        // above minTimeConstant and above every earlier tc; otherwise the chosen filter order
        // stays.
        if (tc > longestTc) longestOrder = static_cast<uint64_t>(n);
        longestTc = std::max(longestTc, tc);
        demod.rate = rate;
      }
      // This check runs for every demodulator, used or not, so settling/tc is set only when the
      // factor has just changed.
      if (settlingTc != findings.settlingFactor) {
        // settling/tc reports the factor the sweep uses.
        settlingTc = findings.settlingFactor;
        settlingTcParam->warnIfDeprecated();
        settlingTcParam->set(settlingTc);
      }
    }
  }
  // longestTc is zero only when minTimeConstant is zero and no used demodulator reported a
  // positive tc; this is logged, not thrown, and the bandwidth is still computed from 0.
  if (longestTc == 0) {
    QM_LOG(logging::error) << "Timeconstant is zero. This condition is illegal and could only be triggered if no "
                              "demodulator is subscribed.";
  }
  // The bandwidth parameter reports the noise-equivalent bandwidth of the slowest demodulator
  // under its own order.
  bandwidth = DemodulatorFilter(longestOrder).timeConstantToNebw(longestTc);
}

// The resulting bandwidth becomes one time constant that is written to every used demodulator.
void SweeperModuleImpl::setSynchronousBandwidth() {
  const DemodulatorFilter filter(m_setup.filterOrder);
  const double w = omegaSuppressionFactor(omegaSuppression, m_setup.filterOrder);
  const auto oscFrequency = [&](const SweepDevice& entry, const DemodInfo& demod) {
    return connection().getDouble(devicePath(entry, oscFrequencyNode(demod.oscIndex)));
  };
  // An impedance channel's demodulator keeps the sinc setting of the channel.
  const auto setSinc = [&](const SweepDevice& entry, std::size_t i, DemodInfo& demod, bool wanted) {
    if (demod.impedanceUsed) {
      demod.sinc = connection().getInt(devicePath(entry, demodNode(i, "sinc"))) == 1;
    } else {
      demod.sinc = wanted;
      connection().setInt(devicePath(entry, demodNode(i, "sinc")), demod.sinc ? 1 : 0);
    }
  };
  // A fixed bandwidth stays; otherwise the narrowest any demodulator needs is taken.
  const bool fixed = bandwidthControl == SWEEP_BANDWIDTH_FIXED && bandwidth > 0;
  if (!fixed) bandwidth = kSynchronousBandwidthCeiling;
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (!demod.used()) continue;
      const double f = oscFrequency(entry, demod);
      // Written as a negation, so a NaN frequency is skipped as well as zero and negative ones.
      if (!(f > 0)) continue;
      if (fixed) {
        // With a fixed bandwidth, sinc is wanted only where that bandwidth exceeds what
        // suppression at f allows.
        setSinc(entry, i, demod, sincFilter && bandwidth > suppressionBandwidth(filter, f, w));
        continue;
      }
      double candidate = suppressionBandwidth(filter, f, w);
      setSinc(entry, i, demod, sincFilter && f < kSincFrequencyLimit);
      // With sinc on and f = 100 Hz below the limit, the candidate is 100 Hz, so the bandwidth
      // becomes min(100, 2000) = 100; an impedance channel whose sinc is read as on can still
      // yield kSincFrequencyLimit.
      if (demod.sinc) candidate = std::min(kSincFrequencyLimit, f);
      bandwidth = std::min(candidate, bandwidth);
    }
  }
  applySynchronousFilter(filter.nebwToTimeConstant(bandwidth));
}

// Order and time constant go only to used demodulators; every demodulator's rate is read after
// those writes.
void SweeperModuleImpl::applySynchronousFilter(double timeConstant) {
  const uint64_t filterOrder = m_setup.filterOrder;
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        connection().setInt(devicePath(entry, demodNode(i, "order")), static_cast<int64_t>(filterOrder));
        connection().setDouble(devicePath(entry, demodNode(i, "timeconstant")), timeConstant);
      }
      demod.rate = connection().getDouble(devicePath(entry, demodNode(i, "rate")));
      demod.order = filterOrder;
    }
  }
}

// The longest sinc period over subscribed demodulators with sinc on: f = 50 Hz at harmonic 2 gives
// 1/(50·2) = 0.01 s; it is 0 when none qualifies or when every frequency or harmonic is not
// positive.
double SweeperModuleImpl::sincPeriodOfSynchronousMode() {
  double period = 0;
  for (const SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      const DemodInfo& demod = entry.demods[i];
      if (!demod.subscribed || !demod.sinc) continue;
      // The oscillator is read from the device's oscselect node here, not taken from
      // demod.oscIndex.
      const int64_t osc = connection().getInt(devicePath(entry, demodNode(i, "oscselect")));
      const int64_t harmonic = connection().getInt(devicePath(entry, demodNode(i, "harmonic")));
      const double f = connection().getDouble(devicePath(entry, oscFrequencyNode(osc)));
      if (f > 0 && harmonic > 0) period = std::max(period, 1.0 / (f * static_cast<double>(harmonic)));
    }
  }
  return period;
}

// Must follow chooseFilterOrder and controlBandwidth, since it copies the filter order, bandwidth
// and findings they leave behind.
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
  in.filterOrder = m_setup.filterOrder;
  // Assigns the SweepFindings base part of in from the findings gathered so far.
  static_cast<SweepFindings&>(in) = m_setup.findings;
  in.minTimeConstant = minTimeConstant;
  in.fastMode = fastMode;
  // With no devices, the plan is made for VRZ.
  in.family = m_devices.empty() ? VRZ : m_devices.front().family;
  m_setup.plan = makeSweepPlan(in);
  QM_LOG(logging::debug) << "Used settlingTimeFactor " << m_setup.findings.settlingFactor;

  // A new plan starts from its first point, with nothing applied to the devices yet.
  const std::vector<uint64_t>& pointOrder = m_setup.plan.pointOrder;
  const std::size_t n = m_setup.plan.grid.size();
  m_schedule.restart(n);
  m_progress.pointCount.store(n);
  m_schedule.loopIndex = 0;
  m_schedule.state = SWEEP_STATE_NEXT;
  m_progress.stepIndex.store(0);
  // Scheduling begins at the first index of the plan's point order, or at 0 when that order is
  // empty.
  m_schedule.currentPoint = pointOrder.empty() ? 0 : pointOrder.front();
  m_schedule.armedPointCount = 0;
  m_triggers = TriggerState();
  // NaN marks that no time constant has been applied yet.
  m_applied.timeConstant = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace impl
}  // namespace quelmar
