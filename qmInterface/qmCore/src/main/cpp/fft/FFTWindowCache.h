#pragma once
// A caller's small cache of windows, so a calculator that runs every record with the
// same settings does not recompute the table; bounded for callers whose settings change.
#include "FFTWindow.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quelmar {

struct FFTWindowCacheEntry {
  FFT_WINDOW_enum kind;
  std::size_t size;
  std::shared_ptr<const FFTWindow> window;
};

/// Entries in the order they were made; owned and used by one thread, without a lock.
using FFTWindowCache = std::vector<FFTWindowCacheEntry>;

/// Entries kept after every call.
constexpr std::size_t kFFTWindowCacheCapacity = 10;

/// The cached window of the kind and size, else a new one appended to the cache; the
/// oldest entry is dropped beyond the capacity (first in, first out: a hit does not
/// reorder). A window a caller still holds outlives its entry. Throws what
/// createFFTWindow throws, leaving the cache unchanged.
std::shared_ptr<const FFTWindow> getCachedFFTWindow(FFTWindowCache& cache, FFT_WINDOW_enum kind, std::size_t size);

}  // namespace quelmar
