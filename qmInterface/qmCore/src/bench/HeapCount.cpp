/*
 * Counts heap use by replacing the global operator new and delete. Each allocation adds its
 * block's malloc_usable_size to a running total, counts one allocation and raises the peak when
 * the total passes it; each delete subtracts the same size. resetHeapPeak starts a measurement
 * from the bytes in use at that moment. The counters are relaxed atomics, so threads may allocate
 * at the same time.
 */
#include "HeapCount.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quelmar {
namespace bench {
namespace {

// Constant-initialised, so counting works for allocations made before main.
std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_allocations{0};

void count(void* p) {
  // The usable size, not the requested one: delete knows only the pointer.
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = g_inUse.fetch_add(size, std::memory_order_relaxed) + size;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  int64_t seen = g_peak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads seen, so the loop ends once the peak is at least now,
  // even when another thread raised it first.
  while (now > seen && !g_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void uncount(void* p) { g_inUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed); }

}  // namespace

int64_t resetHeapPeak() {
  const int64_t now = g_inUse.load();
  g_peak.store(now);
  g_allocations.store(0);
  return now;
}
int64_t heapInUse() { return g_inUse.load(); }
int64_t heapPeak() { return g_peak.load(); }
int64_t heapAllocations() { return g_allocations.load(); }

}  // namespace bench
}  // namespace quelmar

void* operator new(std::size_t size) {
  // A request of zero asks malloc for one byte, since malloc(0) may return null, which would be
  // thrown here as bad_alloc.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  quelmar::bench::count(p);
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  quelmar::bench::uncount(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { ::operator delete(p); }
