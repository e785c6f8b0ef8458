#pragma once
// One moment at which a trigger condition was met, and the module's queue of them.
#include <cstdint>
#include <deque>

namespace quelmar {

struct TriggerEvent {
  uint64_t timestamp = 0;  // trigger time in device ticks
  uint32_t trigger = 0;    // trigger bits of the sample that fired; 0 for kinds without them
};

/// Triggers append at the back and read the size; the owning module consumes the front.
using TriggerEventQueue = std::deque<TriggerEvent>;

}  // namespace quelmar
