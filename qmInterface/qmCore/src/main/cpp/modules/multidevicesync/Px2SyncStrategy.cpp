// The PX2 family's synchronisation strategy.
#include "Px2SyncStrategy.h"

#include "CoreConnection.h"
#include "StrategyMakers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {
namespace impl {

namespace px2_sync {

constexpr const char* kExtClk = "/$device$/system/extclk";
constexpr const char* kSyncEnable = "/$device$/system/syncenable";
constexpr const char* kTime = "/$device$/status/time";
constexpr const char* kSyncTime = "/$device$/system/synctime";
constexpr const char* kSyncReset = "/$device$/system/syncreset";
// Seconds between the latest device time and the common time: enough for every follower
// to have its time written before the reference's pulse applies it.
constexpr double kLeadTime = 1.0;
constexpr double kTolerance = 0.1;  // s
// Above the module's threshold, so that the first check comes on the next loop turn.
constexpr uint16_t kMonitorCounterAfterSync = 100;

}  // namespace px2_sync

MultiDeviceSyncStrategyPX2::MultiDeviceSyncStrategyPX2(MultiDeviceSyncModuleImpl* module)
    : MultiDeviceSyncStrategyBase(module) {}

int MultiDeviceSyncStrategyPX2::runStep() {
  namespace p = px2_sync;
  CoreConnection& connection = this->connection();
  const std::size_t count = deviceCount();
  const auto path = [this](std::size_t device, const char* node) { return devicePath(device, node); };

  connection.setInt(path(0, p::kExtClk), 0);
  connection.setInt(path(0, p::kSyncEnable), 0);
  connection.sync();

  double latest = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    latest = std::max(latest, timebase() * static_cast<double>(connection.getInt(path(i, p::kTime))));
  }
  const double syncTime = latest + p::kLeadTime;

  for (std::size_t i = 1; i < count; ++i) {
    connection.setInt(path(i, p::kExtClk), 1);
    connection.setInt(path(i, p::kSyncEnable), 1);
    connection.setDouble(path(i, p::kSyncTime), syncTime);
  }
  connection.sync();

  connection.setDouble(path(0, p::kSyncTime), syncTime);
  connection.setInt(path(0, p::kSyncReset), 1);
  connection.sync();
  connection.setInt(path(0, p::kSyncReset), 0);
  connection.sync();

  postMessage("Sync Done. Monitoring...");
  monitorCounter() = p::kMonitorCounterAfterSync;
  return MDS_MONITORING;
}

bool MultiDeviceSyncStrategyPX2::checkSync() { return checkTimestamps(px2_sync::kTolerance); }

void MultiDeviceSyncStrategyPX2::stop() {}

void MultiDeviceSyncStrategyPX2::syncPhases() { postMessage("Osc sync not supported on PX2."); }

std::unique_ptr<MultiDeviceSyncStrategyBase> makePx2SyncStrategy(MultiDeviceSyncModuleImpl* module) {
  return std::make_unique<MultiDeviceSyncStrategyPX2>(module);
}

}  // namespace impl
}  // namespace quelmar
