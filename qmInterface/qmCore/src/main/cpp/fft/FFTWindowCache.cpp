/*
 * Looks up a window by kind and size in a caller's vector, or creates one and appends it.
 */
#include "FFTWindowCache.h"

#include <algorithm>

namespace quelmar {

std::shared_ptr<const FFTWindow> getCachedFFTWindow(FFTWindowCache& cache, FFT_WINDOW_enum kind, std::size_t size) {
  const auto hit = std::find_if(cache.begin(), cache.end(), [&](const FFTWindowCacheEntry& entry) {
    return entry.kind == kind && entry.size == size;
  });
  if (hit != cache.end()) return hit->window;
  std::shared_ptr<const FFTWindow> window = createFFTWindow(kind, size);
  // The entry is appended only after createFFTWindow succeeds, so a throw leaves the cache as it
  // was.
  cache.push_back({kind, size, window});
  // With capacity 10, the eleventh new window drops the oldest entry.
  if (cache.size() > kFFTWindowCacheCapacity) cache.erase(cache.begin());
  return window;
}

}  // namespace quelmar
