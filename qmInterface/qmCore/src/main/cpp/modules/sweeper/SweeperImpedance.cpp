// The impedance channels of a sweep: how they relate to the swept oscillator, how
// their inputs range (read at the preparation), and the range set-up, re-arming and
// auto-suppression requests the points need.
#include "SweeperModuleImpl.h"

#include "QMClientException.h"
#include "QMLog.h"
#include "SweeperNodePaths.h"
#include "TimeTicks.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace quelmar {
namespace impl {

namespace {

// Values of imps/N/mode and imps/N/auto/inputrange.
constexpr int64_t kFourTerminal = 0;
constexpr int64_t kTwoTerminal = 1;
constexpr int64_t kAutoRangeEveryStep = 1;
// Input selects below this are the device's direct inputs, whose range steps the
// sweep may trigger.
constexpr int64_t kFirstIndirectInput = 8;
// Invalidation and minimal acquisition time of a range step in a fast sweep, s: short,
// so that a range step does not hold up points measured at sweep speed.
constexpr double kFastRangeStepTime = 0.08;
// Entries of the devices' table of current ranges per frequency.
constexpr int kFrequencyLimitCount = 8;
// (range, frequency) of the first ranges when the devices' table cannot be read; the
// rest of the table stays zero.
constexpr std::pair<double, double> kFourTerminalLimits[] = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}};
constexpr std::pair<double, double> kTwoTerminalLimits[] = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1000}};
// A limit whose range reads 0 (not set on the device) asks for this current range
// instead, A.
constexpr double kSmallestMinimalRange = 1e-7;
// At the first point LQ devices start autoranging from this current range, A, not from
// wherever the last sweep left the input.
constexpr double kLqFirstPointRange = 1e-6;
// A request for auto-suppression is renewed after this long, s; renewing it at every
// point would flood the device with writes.
constexpr double kSuppressionRenewal = 10.0;

}  // namespace

void SweeperModuleImpl::relateImpedanceChannels(SweepDevice& entry) {
  m_impedance.twoTerminal = false;
  try {
    for (std::size_t k = 0; k < entry.imps.size(); ++k) {
      ImpedanceInfo& imp = entry.imps[k];
      imp.enabled = connection().getInt(devicePath(entry, impNode(k, "enable"))) == 1;
      if (!imp.subscribed) continue;
      const int64_t osc = connection().getInt(devicePath(entry, impNode(k, "demod/oscselect")));
      const auto v = static_cast<uint64_t>(connection().getInt(devicePath(entry, impNode(k, "voltage/demodselect"))));
      const auto c = static_cast<uint64_t>(connection().getInt(devicePath(entry, impNode(k, "current/demodselect"))));
      const int64_t mode = connection().getInt(devicePath(entry, impNode(k, "mode")));
      m_impedance.twoTerminal = m_impedance.twoTerminal || mode == kTwoTerminal;
      // Four-terminal channels measure the voltage on a demodulator of their own.
      bool voltageControlled = false;
      if (mode == kFourTerminal && v < entry.demods.size()) {
        voltageControlled = fastMode && entry.demods[v].oscIndex == static_cast<uint64_t>(osc);
        entry.demods[v].controlled = entry.demods[v].controlled || voltageControlled;
        entry.demods[v].impedanceUsed = true;
        entry.hasControlledDemod = true;
      }
      bool currentControlled = false;
      if (c < entry.demods.size()) {
        currentControlled = fastMode && entry.demods[c].oscIndex == static_cast<uint64_t>(osc);
        entry.demods[c].controlled = entry.demods[c].controlled || currentControlled;
        entry.demods[c].impedanceUsed = true;
        entry.hasControlledDemod = true;
      }
      imp.controlled = mode == kFourTerminal ? currentControlled && voltageControlled : currentControlled;
      imp.demodRate = connection().getDouble(devicePath(entry, impNode(k, "demod/rate")));
      imp.currentDemodIndex = c;
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access impedance registers.";
  }
}

void SweeperModuleImpl::readImpedanceAutoRange() {
  m_impedance.autoRangeOn = false;
  m_impedance.currentInputsDirect = true;
  m_impedance.voltageInputsDirect = true;
  m_impedance.autoRangeUsed = false;
  try {
    for (SweepDevice& entry : m_devices) {
      for (std::size_t k = 0; k < entry.imps.size(); ++k) {
        if (!entry.imps[k].enabled || !entry.imps[k].subscribed) continue;
        const int64_t autoRange = connection().getInt(devicePath(entry, impNode(k, "auto/inputrange")));
        const int64_t current = connection().getInt(devicePath(entry, impNode(k, "current/inputselect")));
        const int64_t voltage = connection().getInt(devicePath(entry, impNode(k, "voltage/inputselect")));
        m_impedance.autoRangeOn = m_impedance.autoRangeOn || autoRange == kAutoRangeEveryStep;
        m_impedance.autoRangeUsed = m_impedance.autoRangeUsed || autoRange != 0;
        m_impedance.currentInputsDirect = m_impedance.currentInputsDirect && current < kFirstIndirectInput;
        m_impedance.voltageInputsDirect = m_impedance.voltageInputsDirect && voltage < kFirstIndirectInput;
      }
      if (fastMode && m_impedance.autoRangeOn) {
        QM_LOG(logging::status) << "Found impedance in auto range mode. Will set invalidation time to "
                                << kFastRangeStepTime << "s.";
        for (const char* node : {"raw/sigins/0/rangestep/invalidatetime", "raw/currins/0/rangestep/invalidatetime",
                                 "raw/sigins/0/rangestep/minacquisitiontime",
                                 "raw/currins/0/rangestep/minacquisitiontime"}) {
          connection().setDouble(devicePath(entry, node), kFastRangeStepTime);
        }
      }
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access impedance registers.";
  }
}

void SweeperModuleImpl::readFrequencyLimits() {
  if (!m_impedance.autoRangeUsed || m_devices.empty()) return;
  const SweepDevice& entry = m_devices.front();
  std::vector<std::pair<double, double>>& limits = m_impedance.frequencyLimits;
  limits.clear();
  const std::string terminals = m_impedance.twoTerminal ? "freqlimit2T" : "freqlimit4T";
  try {
    for (int index = 0; index < kFrequencyLimitCount; ++index) {
      const std::string base = "system/impedance/" + terminals + "/" + std::to_string(index) + "/";
      const double range = connection().getDouble(devicePath(entry, base + "range"));
      const double frequency = connection().getDouble(devicePath(entry, base + "freq"));
      limits.emplace_back(range, frequency);
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Cannot access frequency limit registers. Use Fallback values.";
    limits.assign(kFrequencyLimitCount, {0.0, 0.0});
    if (m_impedance.twoTerminal) {
      std::copy(std::begin(kTwoTerminalLimits), std::end(kTwoTerminalLimits), limits.begin());
    } else {
      std::copy(std::begin(kFourTerminalLimits), std::end(kFourTerminalLimits), limits.begin());
    }
    QM_LOG(logging::status) << "Sweeper: wrote standard frequency limits.";
  }
}

void SweeperModuleImpl::setUpImpedanceRanges() {
  const double value = m_setup.plan.grid[m_schedule.currentPoint];
  const bool firstStep = m_progress.stepIndex.load() == 0;
  const std::vector<std::pair<double, double>>& limits = m_impedance.frequencyLimits;
  if (m_impedance.autoRangeUsed && m_impedance.currentInputsDirect) {
    const double previous = m_applied.gridValue;
    for (std::size_t k = 0; k < limits.size(); ++k) {
      const double limit = limits[k].second;
      if (!(value > limit)) continue;
      // Within the band of the previous point the minimal range is already set.
      const bool sameBand = !firstStep && previous > limit && (k == 0 || !(previous > limits[k - 1].second));
      if (!sameBand) {
        const double range = limits[k].first;
        asyncSetDoubleOnAllDevices("raw/currins/0/rangestep/minrange", range == 0 ? kSmallestMinimalRange : range);
      }
      break;
    }
  }
  if (m_impedance.autoRangeOn && !firstStep) {
    const bool current = m_impedance.currentInputsDirect;
    const bool voltage = m_impedance.voltageInputsDirect;
    if (current && voltage) {
      asyncSetIntOnAllDevices("raw/impedance/rangesteptrigger", 1);
    } else if (current) {
      asyncSetIntOnAllDevices("currins/0/rangestep/trigger", 1);
    } else if (voltage) {
      asyncSetIntOnAllDevices("sigins/0/rangestep/trigger", 1);
    }
  }
}

void SweeperModuleImpl::rearmImpedanceAutorange() {
  for (const SweepDevice& entry : m_devices) {
    if (entry.family == PX2) continue;
    try {
      if (m_progress.stepIndex.load() == 0) {
        if (entry.family == LQ) connection().setDouble(devicePath(entry, "currins/0/range"), kLqFirstPointRange);
        connection().setInt(devicePath(entry, "raw/impedance/minmaxreset"), 1);
      }
      if (m_impedance.currentInputsDirect) connection().setInt(devicePath(entry, "currins/0/autorange"), 1);
      if (m_impedance.voltageInputsDirect) connection().setInt(devicePath(entry, "sigins/0/autorange"), 1);
    } catch (const QMException&) {
      // Devices without these inputs: the next device is re-armed all the same.
    }
  }
}

void SweeperModuleImpl::enableImpedanceAutoSuppress(SweepDevice& entry, uint64_t timestamp) {
  for (std::size_t k = 0; k < entry.imps.size(); ++k) {
    if (entry.imps[k].enabled) {
      connection().asyncSetInt("/" + entry.id + "/" + impNode(k, "auto/suppress"), 1);
    }
  }
  entry.suppressUntil = timestamp + ticksTruncated(kSuppressionRenewal, entry.timeBase);
}

}  // namespace impl
}  // namespace quelmar
