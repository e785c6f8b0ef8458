#pragma once
// The makers of the family strategies, each defined beside its strategy
// (Px2SyncStrategy.cpp, LqSyncStrategy.cpp, VrzSyncStrategy.cpp, TorvaSyncStrategy.cpp).
// The factory calls the one of the group's family once per run or regained group, so
// each run starts with fresh strategy fields.
#include <memory>

namespace quelmar {
namespace impl {

class MultiDeviceSyncModuleImpl;
class MultiDeviceSyncStrategyBase;

std::unique_ptr<MultiDeviceSyncStrategyBase> makePx2SyncStrategy(MultiDeviceSyncModuleImpl* module);
std::unique_ptr<MultiDeviceSyncStrategyBase> makeLqSyncStrategy(MultiDeviceSyncModuleImpl* module);
std::unique_ptr<MultiDeviceSyncStrategyBase> makeVrzSyncStrategy(MultiDeviceSyncModuleImpl* module);
std::unique_ptr<MultiDeviceSyncStrategyBase> makeTorvaSyncStrategy(MultiDeviceSyncModuleImpl* module);

}  // namespace impl
}  // namespace quelmar
