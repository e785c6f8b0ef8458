/*
 * Keeps an exponential moving average for each output position. prepareAverager resets the state
 * when the weight, a restart request or the recording length changes. accumulateAverager then
 * blends each new value into its position and skips NaN inputs.
 */
#include "ScopeAverager.h"

#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

void prepareAverager(ScopeAverager& averager, const ScopeSettings& settings, bool restart, std::size_t n) {
  if (settings.averagerWeight != averager.weight) {
    averager.weight = settings.averagerWeight;
    // Weight 9 gives alpha 2/10 = 0.2; weights 0 and 1 give alpha 1 and leave averaging off.
    averager.alpha = 2.0f / (static_cast<float>(std::max<int64_t>(averager.weight, 1)) + 1.0f);
    averager.active = averager.weight > 1;
    averager.average.clear();
  }
  if (settings.averagerRestart || restart || averager.reserved != n) {
    decltype(averager.average) fresh;
    fresh.reserve(n);
    averager.average.swap(fresh);
    averager.reserved = n;
  }
}

float accumulateAverager(ScopeAverager& averager, std::size_t p, float y) {
  if (!averager.active) return y;
  auto& average = averager.average;
  if (average.size() < p) {
    QM_LOG(logging::warning) << "Averager: data continuity violation, filling missing data with NaNs";
    average.resize(p, std::numeric_limits<float>::quiet_NaN());
  }
  if (average.size() == p) {
    average.push_back(y);
  } else if (!std::isnan(y)) {
    float& x = average[p];
    x = std::isnan(x) ? y : x * (1.0f - averager.alpha) + y * averager.alpha;
  }
  return average[p];
}

}  // namespace impl
}  // namespace quelmar
