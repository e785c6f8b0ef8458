// Preparing a sweep: parameter checks, the channels of every device and how they
// relate to the swept node, the set mode, the plan (see SweeperBandwidth.cpp), the
// device preparation, the result history and the run state.
#include "SweeperModuleImpl.h"

#include "DemodulatorFilter.h"
#include "ModuleHelpers.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SweeperEventData.h"

#include <cmath>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

// Oscillator of demodulators 0 to 7 when the devices cannot tell.
constexpr uint64_t kPx2OscFallback[8] = {0, 0, 0, 1, 1, 1, 0, 1};
// Indexed by demodulator number for non-PX2 families when oscselect cannot be read.
constexpr uint64_t kOtherOscFallback[8] = {0, 0, 0, 0, 1, 1, 1, 1};
// Tested on the last chunk of each result node in trimResultHistory.
constexpr uint32_t kHeaderStamped = 0x08;
// discoverSynchronousSignals polls at most this many times, each waiting up to kPollTimeoutMs.
constexpr int kDiscoveryPolls = 10;
constexpr uint32_t kPollTimeoutMs = 500;

// Both build relative node paths such as demods/3/order, which devicePath then places under a
// device.
std::string demodNode(uint64_t index, const char* leaf) { return "demods/" + std::to_string(index) + "/" + leaf; }
std::string impNode(uint64_t index, const char* leaf) { return "imps/" + std::to_string(index) + "/" + leaf; }

template <class Info>
void resizeChannels(std::vector<Info>& records, std::size_t count) {
  records.resize(count);
}

}  // namespace

// The order matters: later steps read what earlier ones found. relateSignals sets fastMode and the
// controlled flags that decideSetMode, summariseDemodulators and scanBoxcars use, and
// prepareDevices reads pointOrder, so buildPlan runs before it. findings is reset first so nothing
// carries over from the previous sweep.
void SweeperModuleImpl::resetState() {
  QM_LOG(logging::debug) << "Sweep execute, averaging " << averagingSamples << " samples " << averagingTime
                         << " s or " << averagingTc << " x tc, settling " << settlingTime << "s or " << settlingTc
                         << " x tc (" << settlingInaccuracy << ")";
  checkParameters();
  findings = Findings();
  discoverChannels();
  subscribeGridNode();
  relateSignals();
  decideSetMode();
  chooseFilterOrder();
  controlBandwidth();
  summariseDemodulators();
  scanBoxcars();
  // In fast mode the sinc period stays zero.
  findings.sincPeriod = fastMode ? 0.0 : sincPeriodOfSynchronousMode();
  buildPlan();
  readImpedanceAutoRange();
  readFrequencyLimits();
  prepareDevices();
  trimResultHistory();
  // Cleared after the device work so discoverSynchronousSignals starts with no known or ignored
  // streams.
  statsMap.clear();
  m_ignoredPaths.clear();
  discoverSynchronousSignals();
  if (awgControl) restartAwgSweep();
  startTimeEstimate();
}

// Each failure throws QMAPIException; the negated start < stop test also rejects equal bounds and
// NaN.
void SweeperModuleImpl::checkParameters() const {
  if (deviceParam->value.empty()) {
    QM_THROW(QMAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order "
                            "for the sweeper module to work."));
  }
  if (!(SweeperParams::start < SweeperParams::stop)) {
    QM_THROW(QMAPIException("Sweep start value " + std::to_string(SweeperParams::start) +
                            " must be smaller than the stop value " + std::to_string(SweeperParams::stop) + "."));
  }
  if (sampleCount < 2) QM_THROW(QMAPIException("At least two samples must be recorded in a sweep."));
  if (settlingTime < 0) QM_THROW(QMAPIException("Sweep settling time must be equal or larger zero."));
}

// Channel counts come from the device's node listing each time. Demodulators keep only their
// controlled and subscribed flags; impedance and boxcar channels have their other state reset.
void SweeperModuleImpl::discoverChannels() {
  for (SweepDevice& entry : devices) {
    const std::size_t demodCount = listDeviceChannelIndices(connection(), entry.id, "demods").size();
    entry.demods.resize(demodCount);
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
      imp.demodRate = std::nan("");
      imp.currentDemodIndex = 0;
    }
    resizeChannels(entry.boxcars, listDeviceChannelIndices(connection(), entry.id, "boxcars").size());
    for (BoxcarInfo& boxcar : entry.boxcars) boxcar.enabled = false;
  }
}

// TORVA devices sweeping an oscillator frequency subscribe to the grid node; other devices only
// when sincFilter is set. An empty grid node ends the loop for all remaining devices.
void SweeperModuleImpl::subscribeGridNode() {
  for (SweepDevice& entry : devices) {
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
  // regex_match needs the whole string, so fast mode holds only for exactly oscs/<one digit>/freq;
  // decideSetMode may still turn it off.
  fastMode = std::regex_match(gridNode, oscFrequency);
  for (SweepDevice& entry : devices) {
    entry.hasControlledDemod = false;
    if (fastMode) {
      gridOscIndex = static_cast<uint64_t>(gridNode[5] - '0');  // the N of oscs/N/freq
      QM_LOG(logging::debug) << "Oscillator index " << gridOscIndex << " for path " << gridNode;
    }
    try {
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        DemodInfo& demod = entry.demods[i];
        // A demodulator is controlled when its oscillator is the swept one; hasControlledDemod
        // counts only subscribed controlled ones.
        demod.oscIndex = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "oscselect"))));
        demod.controlled = fastMode && demod.oscIndex == gridOscIndex;
        entry.hasControlledDemod = entry.hasControlledDemod || (demod.controlled && demod.subscribed);
      }
    } catch (const QMAPIException&) {
      if (entry.family != PX2) {
        QM_LOG(logging::error) << "All newer devices should have a valid oscselect node for the demodulators.";
      }
      const uint64_t* table = entry.family == PX2 ? kPx2OscFallback : kOtherOscFallback;
      for (std::size_t i = 0; i < entry.demods.size(); ++i) {
        DemodInfo& demod = entry.demods[i];
        // In this path every demodulator records the grid oscillator as its own.
        demod.oscIndex = gridOscIndex;
        // Beyond the table nothing is known: such a demodulator is not controlled.
        demod.controlled = fastMode && i < 8 && table[i] == gridOscIndex;
        entry.hasControlledDemod = entry.hasControlledDemod || (demod.controlled && demod.subscribed);
      }
    }
    // Impedance channels may mark further demodulators as controlled.
    relateImpedanceChannels(entry);
  }
}

void SweeperModuleImpl::relateImpedanceChannels(SweepDevice& entry) {
  // Reset on every call; since it runs once per device, the value left after relateSignals
  // describes the last device in the list.
  impTwoTerminal = false;
  try {
    for (std::size_t k = 0; k < entry.imps.size(); ++k) {
      ImpedanceInfo& imp = entry.imps[k];
      imp.enabled = connection().getInt(devicePath(entry, impNode(k, "enable"))) == 1;
      if (!imp.subscribed) continue;
      const int64_t osc = connection().getInt(devicePath(entry, impNode(k, "demod/oscselect")));
      const uint64_t v = static_cast<uint64_t>(connection().getInt(devicePath(entry, impNode(k, "voltage/demodselect"))));
      const uint64_t c = static_cast<uint64_t>(connection().getInt(devicePath(entry, impNode(k, "current/demodselect"))));
      const int64_t mode = connection().getInt(devicePath(entry, impNode(k, "mode")));
      impTwoTerminal = impTwoTerminal || mode == 1;
      bool voltageControlled = false;
      // Mode 0 uses a voltage demodulator besides the current one. Controlled flags are only
      // raised here, never cleared, and a selected index outside the demodulator list is ignored.
      if (mode == 0 && v < entry.demods.size()) {
        voltageControlled = fastMode && entry.demods[v].oscIndex == static_cast<uint64_t>(osc);
        entry.demods[v].controlled = entry.demods[v].controlled || voltageControlled;
        entry.demods[v].impedanceUsed = true;
        // Any in-range selected demodulator makes the device count as having a controlled
        // demodulator, whatever its oscillator.
        entry.hasControlledDemod = true;
      }
      bool currentControlled = false;
      if (c < entry.demods.size()) {
        currentControlled = fastMode && entry.demods[c].oscIndex == static_cast<uint64_t>(osc);
        entry.demods[c].controlled = entry.demods[c].controlled || currentControlled;
        entry.demods[c].impedanceUsed = true;
        entry.hasControlledDemod = true;
      }
      // In mode 0 the channel is controlled only when both demodulators follow the swept
      // oscillator; in other modes the current one decides.
      imp.controlled = mode == 0 ? currentControlled && voltageControlled : currentControlled;
      imp.demodRate = connection().getDouble(devicePath(entry, impNode(k, "demod/rate")));
      imp.currentDemodIndex = c;
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access impedance registers.";
  }
}

// Fast mode survives only if some device has a subscribed controlled demodulator.
void SweeperModuleImpl::decideSetMode() {
  bool any = false;
  for (const SweepDevice& entry : devices) any = any || entry.hasControlledDemod;
  if (!fastMode) {
    QM_LOG(logging::status)
        << "Sweeper will run in slower synchronous set mode as sweep parameter is not a oscillator frequency.";
  } else if (!any) {
    fastMode = false;
    QM_LOG(logging::warning)
        << "Sweeper will run in slower synchronous set mode. Enable controlled demodulators to get fast mode.";
  }
}

void SweeperModuleImpl::summariseDemodulators() {
  sincActive = false;
  for (SweepDevice& entry : devices) {
    for (std::size_t i = 0; i < entry.demods.size(); ++i) {
      DemodInfo& demod = entry.demods[i];
      // Demodulators that are not used keep the values from discoverChannels, which the log line
      // below still shows.
      if (demod.used()) {
        demod.timeConstant = connection().getDouble(devicePath(entry, demodNode(i, "timeconstant")));
        demod.order = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "order"))));
        demod.harmonic = static_cast<uint64_t>(connection().getInt(devicePath(entry, demodNode(i, "harmonic"))));
        const int64_t sinc = connection().getInt(devicePath(entry, demodNode(i, "sinc")));
        demod.nebw = DemodulatorFilter(demod.order).timeConstantToNebw(demod.timeConstant);
        demod.sinc = sinc == 1;
        // With bandwidth control in fast mode the sinc filter is switched off on the device and
        // not counted; otherwise any sinc seen so far makes a controlled demodulator mark sinc as
        // active.
        if (bandwidthControl != 0 && fastMode) {
          connection().setInt(devicePath(entry, demodNode(i, "sinc")), 0);
          demod.sinc = false;
        } else {
          findings.anySinc = findings.anySinc || sinc != 0;
          if (demod.controlled) sincActive = sincActive || findings.anySinc;
        }
        // minHarmonic and minRate collect the smallest values over all used demodulators.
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

// A boxcar on the swept oscillator in fast mode records its period count; any other adds two
// periods of its oscillator as settling, e.g. 100 periods at 1 kHz give 0.2 s, and the longest
// value is kept. A non-positive frequency adds nothing.
void SweeperModuleImpl::scanBoxcars() {
  try {
    for (SweepDevice& entry : devices) {
      for (std::size_t j = 0; j < entry.boxcars.size(); ++j) {
        BoxcarInfo& boxcar = entry.boxcars[j];
        if (!boxcar.subscribed) continue;
        const std::string base = "boxcars/" + std::to_string(j) + "/";
        boxcar.enabled = connection().getInt(devicePath(entry, base + "enable")) == 1;
        const int64_t periods = connection().getInt(devicePath(entry, base + "periods"));
        const int64_t osc = connection().getInt(devicePath(entry, base + "oscselect"));
        const double f = connection().getDouble(devicePath(entry, "oscs/" + std::to_string(osc) + "/freq"));
        if (fastMode && static_cast<uint64_t>(osc) == gridOscIndex) {
          findings.boxcarOnGrid = true;
          findings.gridBoxcarPeriods = static_cast<uint64_t>(std::max<int64_t>(periods, 0));
        } else if (f > 0) {
          findings.boxcarSettling = std::max(findings.boxcarSettling, 2.0 * static_cast<double>(periods) / f);
        }
        if (!boxcar.enabled) QM_LOG(logging::warning) << "Boxcar " << j << " is subscribed but not enabled.";
      }
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access boxcar registers.";
  }
}

// Aggregates over enabled, subscribed impedance channels: auto range is on if any reads 1 and used
// if any is non-zero; inputs count as direct only while every selection is below 8.
void SweeperModuleImpl::readImpedanceAutoRange() {
  impAutoRangeOn = false;
  impCurrentInputsDirect = true;
  impVoltageInputsDirect = true;
  impAutoRangeUsed = false;
  try {
    for (SweepDevice& entry : devices) {
      for (std::size_t k = 0; k < entry.imps.size(); ++k) {
        if (!entry.imps[k].enabled || !entry.imps[k].subscribed) continue;
        const int64_t autoRange = connection().getInt(devicePath(entry, impNode(k, "auto/inputrange")));
        const int64_t current = connection().getInt(devicePath(entry, impNode(k, "current/inputselect")));
        const int64_t voltage = connection().getInt(devicePath(entry, impNode(k, "voltage/inputselect")));
        impAutoRangeOn = impAutoRangeOn || autoRange == 1;
        impAutoRangeUsed = impAutoRangeUsed || autoRange != 0;
        impCurrentInputsDirect = impCurrentInputsDirect && current < 8;
        impVoltageInputsDirect = impVoltageInputsDirect && voltage < 8;
      }
      // impAutoRangeOn accumulates across devices, so once an earlier device had auto range on,
      // each later device also gets these times written.
      if (fastMode && impAutoRangeOn) {
        QM_LOG(logging::status) << "Found impedance in auto range mode. Will set invalidation time to " << 0.08
                                << "s.";
        for (const char* node : {"raw/sigins/0/rangestep/invalidatetime", "raw/currins/0/rangestep/invalidatetime",
                                 "raw/sigins/0/rangestep/minacquisitiontime",
                                 "raw/currins/0/rangestep/minacquisitiontime"}) {
          connection().setDouble(devicePath(entry, node), 0.08);
        }
      }
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access impedance registers.";
  }
}

void SweeperModuleImpl::readFrequencyLimits() {
  // Only the first device's tables are read, and only when some impedance channel used auto range.
  if (!impAutoRangeUsed || devices.empty()) return;
  const SweepDevice& entry = devices.front();
  frequencyLimits.clear();
  const std::string terminals = impTwoTerminal ? "freqlimit2T" : "freqlimit4T";
  try {
    // Eight range and frequency pairs are read; a failure part way replaces those already read
    // with the fallback set.
    for (int index = 0; index < 8; ++index) {
      const std::string base = "system/impedance/" + terminals + "/" + std::to_string(index) + "/";
      const double range = connection().getDouble(devicePath(entry, base + "range"));
      const double frequency = connection().getDouble(devicePath(entry, base + "freq"));
      frequencyLimits.emplace_back(range, frequency);
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access frequency limit registers. Use Fallback values.";
    // Fallback entries not assigned below stay zero.
    frequencyLimits.assign(8, {0.0, 0.0});
    frequencyLimits[0] = {0.01, 1e7};
    frequencyLimits[1] = {0.001, 1e6};
    if (impTwoTerminal) {
      frequencyLimits[2] = {1e-4, 5e4};
      frequencyLimits[3] = {1e-5, 1000};
    } else {
      frequencyLimits[2] = {1e-5, 1000};
    }
    QM_LOG(logging::status) << "Sweeper: wrote standard frequency limits.";
  }
}

void SweeperModuleImpl::prepareDevices() {
  if (fastMode) {
    for (SweepDevice& entry : devices) {
      if (!entry.imps.empty()) enableImpedanceAutoSuppress(entry, 0);
    }
    // pointOrder.front() requires at least one planned point.
    const double first = grid[pointOrder.front()];
    for (SweepDevice& entry : devices) {
      // Overwritten per device, so it ends holding the last device's value.
      deviceGridValue = connection().getDouble(devicePath(entry, gridNode));
      // Otherwise setting the first point would not change the value, and no change would show.
      if (entry.frequencyResolution > std::fabs(first - deviceGridValue)) {
        // e.g. a first point of 1000 Hz moves the node to 1010 Hz.
        connection().setDouble(devicePath(entry, gridNode), first * 1.01);
      }
    }
  }
  // Every device is echoed in both modes, after the settings above were written.
  for (const SweepDevice& entry : devices) connection().echoDevice(entry.id);
}

// If every result node up to the first empty one has a stamped last chunk, all nodes grow by one
// chunk. All are then cut to m_historyLength once the first node reaches it; a negative length
// counts as zero.
void SweeperModuleImpl::trimResultHistory() {
  if (results.empty()) return;
  bool grow = true;
  for (const auto& entry : results) {
    if (entry.second->empty()) break;
    if ((entry.second->getLastChunkHeader()->flags & kHeaderStamped) == 0) {
      grow = false;
      break;
    }
  }
  if (grow) growNodesByOne(results);
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(m_historyLength, 0));
  if (firstNodeChunkCount(results) >= limit) {
    for (auto& entry : results) entry.second->setChunkCount(limit);
  }
}

void SweeperModuleImpl::discoverSynchronousSignals() {
  // Only synchronous mode discovers streams before the sweep starts.
  if (fastMode) return;
  for (int poll = 0; poll < kDiscoveryPolls; ++poll) {
    connection().pollRawEvent(*eventBuffer, kPollTimeoutMs);
    eventSampleIndex = 0;
    // An event with no type or no records ends discovery early; eventSampleIndex restarts for each
    // polled event.
    if (eventBuffer->valueType == 0 || eventBuffer->count == 0) return;
    const std::string path = lowerCaseEventPath(*eventBuffer);
    // Known or ignored paths are skipped, but that poll still counts toward the limit.
    if (statsMap.count(path) != 0 || m_ignoredPaths.count(path) != 0) continue;
    StatsIter_t entry;
    try {
      updateStatsList(path, entry);
    } catch (const QMException& e) {
      // Only the unknown-event-type error is handled, by ignoring its path; any other exception
      // leaves resetState.
      if (e.message() != kUnknownEventType) throw;
      ignoreUnknownEvent(path, e);
    }
  }
}

// Does the same reset as endSweep: the estimate restarts at the full sweep time, and outside AWG
// control the factor and both clocks restart too.
void SweeperModuleImpl::startTimeEstimate() {
  std::lock_guard<std::mutex> lock(m_progressMutex);
  m_remaining.remaining = estimatedSweepTime;
  if (!awgControl) {
    m_remaining.factor = 1;
    m_remaining.sweepStart = m_remaining.lastUpdate = Clock::now();
  }
}

}  // namespace impl
}  // namespace quelmar
