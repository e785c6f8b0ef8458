// The statistics list of the sweep (one object per signal path that delivers data),
// and the helpers that re-arm the impedance suppression and the AWG sweep engine.
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "NodeTypes.h"
#include "PathLevels.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SweeperEventData.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <limits>

namespace quelmar {
namespace impl {

namespace {

// Builds the statistics object for one value type. The first argument marks whether the type
// carries timestamps. Only demodulator and impedance samples receive device and channel indices
// and the phase-unwrap setting. An unknown type throws kUnknownEventType, which pollAndHandleEvent
// catches, and timestamped byte arrays keep std::string below API level 6.
std::shared_ptr<EventStatisticsBase> makeStatistics(uint32_t valueType, int32_t apiLevel, uint64_t deviceIndex,
                                                    uint64_t signalIndex, bool unwrapPhase) {
  switch (valueType) {
    case QM_VALUE_DOUBLE: return makeEventStatistics<double>(false, 1);
    case QM_VALUE_DOUBLE_TS: return makeEventStatistics<double>(true, 1);
    case QM_VALUE_INTEGER: return makeEventStatistics<long long>(false, 1);
    case QM_VALUE_INTEGER_TS: return makeEventStatistics<long long>(true, 1);
    case QM_VALUE_DEMOD_SAMPLE:
      return makeEventStatistics<qmDemodSample>(true, 8, deviceIndex, signalIndex, unwrapPhase);
    case QM_VALUE_IMPEDANCE_SAMPLE:
      return makeEventStatistics<CoreImpedanceSample>(true, 11, deviceIndex, signalIndex, unwrapPhase);
    case QM_VALUE_AUXIN_SAMPLE: return makeEventStatistics<qmAuxInSample>(true, 2);
    case QM_VALUE_COUNTER_SAMPLE: return makeEventStatistics<CoreCounterSample>(true, 1);
    case QM_VALUE_SCOPE_WAVE_OLD: return makeEventStatistics<qmScopeWave>(false, 1);
    case QM_VALUE_SCOPE_WAVE:
    case QM_VALUE_SCOPE_WAVE_EX: return makeEventStatistics<qmScopeWave>(true, 1);
    case QM_VALUE_DIO_SAMPLE: return makeEventStatistics<qmDioSample>(true, 1);
    case QM_VALUE_PWA_WAVE: return makeEventStatistics<qmPwaWave>(true, 1);
    case QM_VALUE_BYTE_ARRAY: return makeEventStatistics<std::string>(false, 1);
    case QM_VALUE_BYTE_ARRAY_TS:
      if (apiLevel < 6) return makeEventStatistics<std::string>(true, 1);
      return makeEventStatistics<CoreString>(true, 1);
    case QM_VALUE_TREE_CHANGE: return makeEventStatistics<qmTreeChanged>(false, 1);
    case QM_VALUE_TREE_CHANGE_TS: return makeEventStatistics<qmTreeChanged>(true, 1);
    case QM_VALUE_ASYNC_REPLY: return makeEventStatistics<CoreAsyncReply>(true, 1);
    case QM_VALUE_VECTOR_DATA: return makeEventStatistics<CoreVectorData>(true, 1);
    default: QM_THROW(QMException(kUnknownEventType));
  }
}

// The channel number in the fourth "/"-separated field (/dev1/demods/N/sample); 0
// when the path is shorter; a number that is none can match no channel.
uint64_t signalIndexOf(const std::string& path) {
  try {
    return extractIndexFromPathLevel(path, 2);
  } catch (const QMException& e) {
    // rfind at position 0 is a prefix test on the message.
    return e.message().rfind("Index not found", 0) == 0 ? 0 : std::numeric_limits<uint64_t>::max();
  } catch (const std::exception&) {
    return std::numeric_limits<uint64_t>::max();
  }
}

}  // namespace

// Returns true only when a new statistics entry was created and stored in entry. Paths containing
// "raw" anywhere get none. Paths ending in "order" only check for a filter order change. The grid
// node's own path only records its value for fast sinc sweeps.
bool SweeperModuleImpl::updateStatsList(const std::string& path, StatsIter_t& entry) {
  const std::string lower = boost::algorithm::to_lower_copy(path);
  if (lower.find("raw") != std::string::npos) return false;
  const QMEvent& event = *eventBuffer;
  if (boost::algorithm::ends_with(lower, "order")) {
    double value = 0;
    if (fastMode && bandwidthControl != 0 && lastNumericValue(event, value) &&
        value != static_cast<double>(filterOrder)) {
      QM_LOG(logging::status) << "Detected a demodulator filter order change during the sweep.";
      // In fast mode with bandwidth control, a changed demodulator filter order invalidates the
      // per-point settings, so the sweep state is reset.
      resetStateIfRunning();
    }
    return false;
  }
  const std::string grid = boost::algorithm::to_lower_copy(gridNode);
  if (grid.empty() || !boost::algorithm::ends_with(lower, grid)) {
    uint64_t deviceIndex = 0;
    uint64_t signalIndex = 0;
    if (event.valueType == QM_VALUE_DEMOD_SAMPLE || event.valueType == QM_VALUE_IMPEDANCE_SAMPLE) {
      const std::size_t found = findDevice(getDeviceFromPath(path));
      // A device that is not found falls back to index 0.
      deviceIndex = found < devices.size() ? found : 0;
      signalIndex = signalIndexOf(path);
    }
    auto statistics = makeStatistics(event.valueType, connection().getConnectionAPILevel(), deviceIndex, signalIndex,
                                     phaseUnwrap);
    entry = statsMap.emplace(path, std::move(statistics)).first;
    return true;
  }
  // Marks the grid value as seen and stores it, but only when the value can be read as a number.
  if (fastMode && sincActive) {
    double value = 0;
    if (lastNumericValue(event, value)) {
      gridEventSeen = true;
      gridEventValue = value;
    }
  }
  return false;
}

void SweeperModuleImpl::enableImpedanceAutoSuppress(SweepDevice& entry, uint64_t timestamp) {
  for (std::size_t k = 0; k < entry.imps.size(); ++k) {
    if (entry.imps[k].enabled) {
      connection().asyncSetInt("/" + entry.id + "/imps/" + std::to_string(k) + "/auto/suppress", 1);
    }
  }
  // Ten seconds of device ticks until the suppression is requested again.
  entry.suppressUntil = timestamp + ticksTruncated(10.0, entry.timeBase);
}

// Reprograms the AWG sweep engine: it is disabled first and enabled last, so it never runs
// half-configured. In trigger mode it counts sampleCount steps; otherwise it makes one step and
// drives each device's grid node. A failure is logged only, and the sweep goes on.
void SweeperModuleImpl::restartAwgSweep() {
  try {
    setIntOnAllDevices("raw/awgs/0/sweeps/0/enable", 0);
    setDoubleOnAllDevices("raw/awgs/0/sweeps/0/duration", 100);
    setIntOnAllDevices("raw/awgs/0/sweeps/0/mode", awgTriggerSweep ? 0 : 1);
    if (awgTriggerSweep) {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", sampleCount);
    } else {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", 1);
      for (const SweepDevice& entry : devices) {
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
