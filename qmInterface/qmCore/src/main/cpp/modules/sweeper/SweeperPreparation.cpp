// Preparing a sweep: parameter checks, the channels of every device and how they
// relate to the swept node, the set mode, the filters and the plan (see
// SweeperBandwidth.cpp), the device preparation, the result history and the run state.
#include "SweeperModuleImpl.h"

#include "AppendSupport.h"
#include "DemodulatorFilter.h"
#include "ModuleHelpers.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SweeperEventData.h"
#include "SweeperNodePaths.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

// Oscillator of demodulators 0 to 7 when a device cannot tell; a demodulator beyond
// the table is taken as not controlled.
constexpr std::size_t kFallbackDemods = 8;
// Indexed by demodulator, each value is an oscillator; relateDemodulators uses one of these when
// oscselect cannot be read, the first for PX2 devices.
constexpr uint64_t kPx2OscFallback[kFallbackDemods] = {0, 0, 0, 1, 1, 1, 0, 1};
constexpr uint64_t kOtherOscFallback[kFallbackDemods] = {0, 0, 0, 0, 1, 1, 1, 1};
// Where the N of a grid node oscs/N/freq stands (a single digit, as the mode's
// pattern requires).
constexpr std::size_t kGridOscDigit = 5;
// A synchronous sweep learns its signals before the first point, from at most this
// many events (an empty poll ends it early), so the first point already waits for all.
constexpr int kDiscoveryPolls = 10;

}  // namespace

// The order matters: findings are cleared before the steps that fill them, relateSignals sets
// fastMode before decideSetMode may clear it, the later steps read fastMode, buildPlan needs the
// findings, prepareDevices reads the plan's grid and order, and statistics are cleared before
// discoverSynchronousSignals refills them.
void SweeperModuleImpl::resetState() {
  QM_LOG(logging::debug) << "Sweep execute, averaging " << averagingSamples << " samples " << averagingTime
                         << " s or " << averagingTc << " x tc, settling " << settlingTime << "s or " << settlingTc
                         << " x tc (" << settlingInaccuracy << ")";
  checkParameters();
  m_setup.findings = SweepFindings();
  discoverChannels();
  subscribeGridNode();
  relateSignals();
  decideSetMode();
  chooseFilterOrder();
  controlBandwidth();
  summariseDemodulators();
  scanBoxcars();
  m_setup.findings.sincPeriod = fastMode ? 0.0 : sincPeriodOfSynchronousMode();
  buildPlan();
  readImpedanceAutoRange();
  readFrequencyLimits();
  prepareDevices();
  trimResultHistory();
  m_intake.statistics.clear();
  m_intake.ignoredPaths.clear();
  discoverSynchronousSignals();
  if (awgControl) restartAwgSweep();
  startTimeEstimate();
}

// Throws QMAPIException on the first failed check; a check on the user subscription comes last.
void SweeperModuleImpl::checkParameters() const {
  if (deviceParam->value.empty()) {
    QM_THROW(QMAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order "
                            "for the sweeper module to work."));
  }
  // Negated, so a NaN start or stop fails too.
  if (!(SweeperParams::start < SweeperParams::stop)) {
    QM_THROW(QMAPIException("Sweep start value " + std::to_string(SweeperParams::start) +
                            " must be smaller than the stop value " + std::to_string(SweeperParams::stop) + "."));
  }
  if (sampleCount < 2) QM_THROW(QMAPIException("At least two samples must be recorded in a sweep."));
  if (settlingTime < 0) QM_THROW(QMAPIException("Sweep settling time must be equal or larger zero."));
  refuseWithoutUserSubscription();
}

// Resizing keeps existing entries and adds defaults; every demodulator is then rebuilt from a
// default, keeping only controlled and subscribed, while impedance channels and boxcars have their
// learned fields reset.
void SweeperModuleImpl::discoverChannels() {
  for (SweepDevice& entry : m_devices) {
    const std::size_t demodCount = listDeviceChannelIndices(connection(), entry.id, "demods").size();
    entry.demods.resize(demodCount);
    // Everything but the subscription is learned again.
    for (DemodInfo& demod : entry.demods) {
      DemodInfo fresh;
      fresh.controlled = demod.controlled;
      fresh.subscribed = demod.subscribed;
      demod = fresh;
    }
    entry.imps.resize(listDeviceChannelIndices(connection(), entry.id, "imps").size());
    for (ImpedanceInfo& imp : entry.imps) {
      imp.enabled = false;
      imp.controlled = false;
      // NaN until a rate is learned.
      imp.demodRate = std::nan("");
      imp.currentDemodIndex = 0;
    }
    entry.boxcars.resize(listDeviceChannelIndices(connection(), entry.id, "boxcars").size());
    for (BoxcarInfo& boxcar : entry.boxcars) boxcar.enabled = false;
  }
}

// A device is subscribed when the grid is an oscillator frequency on a TORVA, or for any device
// when sincFilter is set. An empty grid node ends the loop for all remaining devices.
void SweeperModuleImpl::subscribeGridNode() {
  // The grid node's own events confirm points where the samples cannot: on a TORVA
  // sweeping an oscillator, and with the sinc filter.
  for (SweepDevice& entry : m_devices) {
    if (gridIsOscFrequency && entry.family == TORVA) {
      QM_LOG(logging::status) << "Device is an TORVA.";
    } else if (!sincFilter) {
      continue;
    }
    if (gridNode.empty()) {
      QM_LOG(logging::warning) << "Tried to subscribe to an empty grid node.";
      return;
    }
    entry.gridPath = devicePath(entry, gridNode);
    doSubscribe(entry.gridPath, SUBSCRIBE_MODULE);
  }
}

void SweeperModuleImpl::relateSignals() {
  static const std::regex oscFrequency("oscs/[0-9]/freq", std::regex::icase);
  // True only when the whole node matches oscs/<digit>/freq, case-insensitively.
  fastMode = std::regex_match(gridNode, oscFrequency);
  for (SweepDevice& entry : m_devices) {
    entry.hasControlledDemod = false;
    if (fastMode) {
      // In "oscs/3/freq" character 5 is '3', giving oscillator 3.
      m_gridFeedback.oscIndex = static_cast<uint64_t>(gridNode[kGridOscDigit] - '0');
      QM_LOG(logging::debug) << "Oscillator index " << m_gridFeedback.oscIndex << " for path " << gridNode;
    }
    relateDemodulators(entry);
    relateImpedanceChannels(entry);
  }
}

// A demodulator is controlled only in fast mode and when its oscillator is the swept one; the
// device counts as controlled only if such a demodulator is also subscribed.
void SweeperModuleImpl::relateDemodulators(SweepDevice& entry) {
  const uint64_t gridOsc = m_gridFeedback.oscIndex;
  try {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      demod.oscIndex = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "oscselect"))));
      demod.controlled = fastMode && demod.oscIndex == gridOsc;
      entry.hasControlledDemod = entry.hasControlledDemod || (demod.controlled && demod.subscribed);
    }
  } catch (const QMAPIException&) {
    // Any failed read sends the whole device to the fallback, which starts again from demodulator
    // 0. Example: PX2 sweeping oscillator 1 gets demodulators 3, 4, 5 and 7 controlled.
    if (entry.family != PX2) {
      QM_LOG(logging::error) << "All newer devices should have a valid oscselect node for the demodulators.";
    }
    const uint64_t* table = entry.family == PX2 ? kPx2OscFallback : kOtherOscFallback;
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      demod.oscIndex = gridOsc;
      demod.controlled = fastMode && i < kFallbackDemods && table[i] == gridOsc;
      entry.hasControlledDemod = entry.hasControlledDemod || (demod.controlled && demod.subscribed);
    }
  }
}

// Fast mode survives only if some device has a subscribed controlled demodulator.
void SweeperModuleImpl::decideSetMode() {
  bool any = false;
  for (const SweepDevice& entry : m_devices) any = any || entry.hasControlledDemod;
  if (!fastMode) {
    QM_LOG(logging::status)
        << "Sweeper will run in slower synchronous set mode as sweep parameter is not a oscillator frequency.";
  } else if (!any) {
    // Fast mode confirms points from controlled demodulators: without one it cannot.
    fastMode = false;
    QM_LOG(logging::warning)
        << "Sweeper will run in slower synchronous set mode. Enable controlled demodulators to get fast mode.";
  }
}

// For each used demodulator reads the time constant, order, harmonic and sinc flag, derives the
// noise-equivalent bandwidth from the filter model, and lowers minHarmonic and minRate when it
// finds smaller values.
void SweeperModuleImpl::summariseDemodulators() {
  SweepFindings& findings = m_setup.findings;
  m_applied.sincOn = false;
  for (SweepDevice& entry : m_devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      if (demod.used()) {
        demod.timeConstant = connection().getDouble(devicePath(entry, demodNode(i, "timeconstant")));
        demod.order = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "order"))));
        demod.harmonic = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "harmonic"))));
        const int64_t sinc = connection().getInt(devicePath(entry, demodNode(i, "sinc")));
        demod.nebw = DemodulatorFilter(demod.order).timeConstantToNebw(demod.timeConstant);
        demod.sinc = sinc == 1;
        // Fast mode with bandwidth control turns sinc off on the device; otherwise the read flag
        // feeds the findings.
        if (bandwidthControl != SWEEP_BANDWIDTH_MANUAL && fastMode) {
          // The plan switches the sinc filter per point; it starts off.
          connection().setInt(devicePath(entry, demodNode(i, "sinc")), 0);
          demod.sinc = false;
        } else {
          findings.anySinc = findings.anySinc || sinc != 0;
          // A controlled demodulator sets sincOn once any demodulator read so far had sinc on.
          if (demod.controlled) m_applied.sincOn = m_applied.sincOn || findings.anySinc;
        }
        if (demod.harmonic < findings.minHarmonic) {
          findings.minHarmonic = demod.harmonic;
          findings.harmonicFound = true;
        }
        if (demod.rate < findings.minRate) findings.minRate = demod.rate;
      }
      QM_LOG(logging::debug) << "D" << i << " " << entry.id << ": subscribed=" << (demod.subscribed ? 1 : 0)
                             << ", active=" << (demod.controlled ? 1 : 0) << ", sinc=" << (demod.sinc ? 1 : 0)
                             << ", harm=" << demod.harmonic << ", order=" << demod.order << ", rate=" << demod.rate
                             << ", tc=" << demod.timeConstant;
    }
  }
}

// Only subscribed boxcars are read; the first QMAPIException ends the scan with the findings
// gathered so far.
void SweeperModuleImpl::scanBoxcars() {
  SweepFindings& findings = m_setup.findings;
  try {
    for (SweepDevice& entry : m_devices) {
      for (std::size_t j = 0; j < entry.boxcars.size(); ++j) {
        BoxcarInfo& boxcar = entry.boxcars[j];
        if (!boxcar.subscribed) continue;
        boxcar.enabled = connection().getInt(devicePath(entry, boxcarNode(j, "enable"))) == 1;
        const int64_t periods = connection().getInt(devicePath(entry, boxcarNode(j, "periods")));
        const int64_t osc = connection().getInt(devicePath(entry, boxcarNode(j, "oscselect")));
        const double f = connection().getDouble(devicePath(entry, oscFrequencyNode(osc)));
        if (fastMode && static_cast<uint64_t>(osc) == m_gridFeedback.oscIndex) {
          // On the swept oscillator the window changes with every point: the plan works it out.
          findings.boxcarOnGrid = true;
          // A negative period count is taken as 0.
          findings.gridBoxcarPeriods = static_cast<uint64_t>(std::max<int64_t>(periods, 0));
        } else if (f > 0) {
          // Settling is two windows: 100 periods at 1 kHz give 0.2 s; the longest over all boxcars
          // is kept, and a frequency not above 0 adds nothing.
          findings.boxcarSettling =
              std::max(findings.boxcarSettling, kBoxcarSettlingWindows * static_cast<double>(periods) / f);
        }
        if (!boxcar.enabled) QM_LOG(logging::warning) << "Boxcar " << j << " is subscribed but not enabled.";
      }
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access boxcar registers.";
  }
}

// In fast mode auto-suppression of impedance starts from timestamp 0, and each device's current
// grid value is read.
void SweeperModuleImpl::prepareDevices() {
  if (fastMode) {
    for (SweepDevice& entry : m_devices) {
      if (!entry.imps.empty()) enableImpedanceAutoSuppress(entry, 0);
    }
    const double first = m_setup.plan.grid[m_setup.plan.pointOrder.front()];
    for (SweepDevice& entry : m_devices) {
      m_applied.gridValue = connection().getDouble(devicePath(entry, gridNode));
      // Otherwise setting the first point would not change the value, and no change would show.
      if (entry.frequencyResolution > std::fabs(first - m_applied.gridValue)) {
        connection().setDouble(devicePath(entry, gridNode), first * kSweepNudgeFactor);
      }
    }
  }
  // Both modes wait here until every device has taken the writes above.
  echoAllDevices();
}

// Stops early on an event without data; paths already known or ignored are skipped, and each new
// one gets statistics or is ignored.
void SweeperModuleImpl::discoverSynchronousSignals() {
  if (fastMode) return;
  for (int poll = 0; poll < kDiscoveryPolls; ++poll) {
    connection().pollRawEvent(*m_intake.event, kEventPollTimeoutMs);
    const QMEvent& event = *m_intake.event;
    if (!eventHoldsData(event)) return;
    const std::string path = lowerCaseEventPath(event);
    if (m_intake.statistics.count(path) != 0 || m_intake.ignoredPaths.count(path) != 0) continue;
    StatsIter_t entry;
    addStatisticsOrIgnore(path, entry);
  }
}

void SweeperModuleImpl::startTimeEstimate() {
  m_remainingTime.restart(m_setup.plan.estimatedSweepTime, awgControl);
}

}  // namespace impl
}  // namespace quelmar
