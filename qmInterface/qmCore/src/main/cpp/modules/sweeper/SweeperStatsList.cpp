// The statistics list of the sweep: one statistics object per signal path that
// delivers data, of the kind its value type calls for.
#include "SweeperModuleImpl.h"

#include "EventStatistics.h"
#include "PathLevels.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SampleRecords.h"
#include "SweeperEventData.h"
#include "SweeperUnknownEventType.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace quelmar {
namespace impl {

namespace {

// The level of a channel number in /devN/demods/N/sample.
constexpr uint64_t kChannelLevel = 2;

// Whether the path has a level at index level (levels are the non-empty parts between "/").
bool hasLevel(const std::string& path, uint64_t level) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, path, boost::algorithm::is_any_of("/"));
  const auto levels = static_cast<uint64_t>(
      std::count_if(parts.begin(), parts.end(), [](const std::string& part) { return !part.empty(); }));
  return level < levels;
}

// The channel number of a demodulator or impedance path; 0 when the path is shorter,
// and a number that matches no channel when the level holds no number.
uint64_t signalIndexOf(const std::string& path) {
  if (!hasLevel(path, kChannelLevel)) return 0;
  try {
    return extractIndexFromPathLevel(path, kChannelLevel);
  } catch (const std::exception&) {
    return std::numeric_limits<uint64_t>::max();
  }
}

}  // namespace

bool SweeperModuleImpl::updateStatsList(const std::string& path, StatsIter_t& entry) {
  const std::string lower = lowerCasePath(path);
  if (lower.find("raw") != std::string::npos) return false;
  const QMEvent& event = *m_intake.event;
  if (boost::algorithm::ends_with(lower, "order")) {
    // The sweep's plan rests on the filter order: a change made elsewhere restarts it.
    double value = 0;
    if (fastMode && bandwidthControl != SWEEP_BANDWIDTH_MANUAL && lastNumericValue(event, value) &&
        value != static_cast<double>(m_setup.filterOrder)) {
      QM_LOG(logging::status) << "Detected a demodulator filter order change during the sweep.";
      resetStateIfRunning();
    }
    return false;
  }
  const std::string grid = lowerCasePath(gridNode);
  if (grid.empty() || !boost::algorithm::ends_with(lower, grid)) {
    uint64_t deviceIndex = 0;
    uint64_t signalIndex = 0;
    if (event.valueType == QM_VALUE_DEMOD_SAMPLE || event.valueType == QM_VALUE_IMPEDANCE_SAMPLE) {
      const std::size_t found = findDevice(getDeviceFromPath(path));
      deviceIndex = found < m_devices.size() ? found : 0;
      signalIndex = signalIndexOf(path);
    }
    auto statistics = makeEventStatisticsFor(event.valueType, connection().getConnectionAPILevel(), deviceIndex,
                                             signalIndex, phaseUnwrap);
    if (!statistics) QM_THROW(SweeperUnknownEventType());
    entry = m_intake.statistics.emplace(path, std::move(statistics)).first;
    return true;
  }
  // The grid node's own value: in fast sinc mode it tells which frequency to expect.
  if (fastMode && m_applied.sincOn) {
    double value = 0;
    if (lastNumericValue(event, value)) {
      m_gridFeedback.eventSeen = true;
      m_gridFeedback.expectedValue = value;
    }
  }
  return false;
}

}  // namespace impl
}  // namespace quelmar
