#pragma once
// The common part of every module parameter: its path relative to the module, its
// flags, the read bookkeeping and the on-change action.
#include "ModuleParamLimits.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quelmar {

class qmNode;

/// Held through std::shared_ptr by the module's parameter map, the module's own
/// handle and queued sets. Values are written only under the module's parameter
/// mutex (recursive: modules publish results by setting parameters while they hold
/// it); the on-change action runs after the mutex is released, on the thread that
/// set the value (normally the module's worker), and may set parameters again.
class ModuleParamBase {
 public:
  using Callback = std::function<void()>;

  ModuleParamBase(std::recursive_mutex& mutex, const std::string& name, int32_t flags, Callback onChange);
  ModuleParamBase(const ModuleParamBase&) = delete;
  ModuleParamBase& operator=(const ModuleParamBase&) = delete;
  virtual ~ModuleParamBase();

  /// Set from a number; clamping and conversion are the kind's.
  virtual void set(double value) = 0;
  virtual void set(int64_t value) = 0;
  /// A new node holding the current value; callers hold the parameter mutex.
  virtual std::shared_ptr<qmNode> makeNode() const = 0;
  /// The kind's name shown by the listings.
  virtual std::string typeName() const = 0;

  /// Logs "Module parameter <path> is deprecated. ..." when PARAM_DEPRECATED is set.
  void warnIfDeprecated() const;
  bool isReadOnly() const { return (flags & PARAM_READONLY) != 0; }
  /// Copies readCount into changeStamp: the next read of a subscribed parameter reports it.
  void markChanged() { changeStamp.store(readCount.load(std::memory_order_relaxed), std::memory_order_relaxed); }
  /// True when a read would report the parameter now.
  bool changedSinceRead() const {
    return changeStamp.load(std::memory_order_relaxed) >= readCount.load(std::memory_order_relaxed);
  }

  /// "/" followed by the declared name; also the key in the module's parameter map.
  const std::string path;
  const int32_t flags;
  // Written by API threads (subscribe) and read by the worker without a common lock.
  std::atomic<bool> subscribed{false};
  std::atomic<uint64_t> changeStamp{0};
  std::atomic<uint64_t> readCount{0};
  const Callback onChange;
  /// The owning module's parameter mutex; not owned, outlives the parameter.
  std::recursive_mutex* const mutex;

 protected:
  void runOnChange() const {
    if (onChange) onChange();
  }
};

}  // namespace quelmar
