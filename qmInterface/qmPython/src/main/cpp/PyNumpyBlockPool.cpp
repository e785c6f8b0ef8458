#include "PyNumpyBlockPool.h"

#include "PyArgsNumpyApi.h"

#include "HugePageAdvice.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quelmar {
namespace python {

namespace {

using SteadyClock = std::chrono::steady_clock;

/// Blocks are whole huge pages.
constexpr std::size_t kBlockGranule = std::size_t{2} << 20;
/// Waiting blocks never hold more than this.
constexpr std::size_t kMaxCachedBytes = std::size_t{512} << 20;
/// A block nobody took for this long goes back to the system at the pool's next use:
/// polls a tenth of a second apart reuse theirs at once, a stream that slowed down does
/// not keep the blocks of its fastest polls.
constexpr auto kMaxIdle = std::chrono::seconds(1);
/// Blocks of one poll remembered for the next, at most.
constexpr std::size_t kMaxRememberedBlocks = 256;

std::size_t roundUp(std::size_t bytes) { return (bytes + kBlockGranule - 1) / kBlockGranule * kBlockGranule; }

thread_local bool t_pollConversion = false;
thread_local std::size_t t_conversionBlocks = 0;  // blocks taken by the running poll conversion

class BlockPool {
 public:
  void* take(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (t_pollConversion) {
      ++t_conversionBlocks;
      if (m_pollSizes.size() < kMaxRememberedBlocks) m_pollSizes.push_back(size);
    }
    dropIdle(SteadyClock::now());
    // The smallest waiting block that fits, unless earlier arrays touched more than
    // twice the size in it: those pages would be memory held for nothing.
    for (auto found = m_cached.lower_bound(size); found != m_cached.end(); ++found) {
      if (found->second.touched > 2 * size) continue;
      void* block = found->second.block;
      const std::size_t touched = found->second.touched;
      m_live.emplace(block, Extent{found->first, std::max(touched, size)});
      m_cachedBytes -= found->first;
      m_cached.erase(found);
      // The pages beyond those earlier arrays touched are fresh: resident ahead of the
      // conversion that is about to fill them, while it fills the ones before.
      if (touched < size) populateAhead(static_cast<char*>(block) + touched, size - touched);
      return block;
    }
    // Room beyond the size lets the next, larger result reuse the block (results grow
    // while a stream speeds up); room never touched costs address space only.
    const std::size_t capacity = roundUp(2 * size);
    void* block = nullptr;
    if (posix_memalign(&block, kBlockGranule, capacity) != 0) return nullptr;
    adviseHugePages(block, capacity);
    populateAhead(block, size);
    m_live.emplace(block, Extent{capacity, size});
    return block;
  }

  /// Takes back a block of the pool; false for memory the pool did not give.
  bool give(void* block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_live.find(block);
    if (found == m_live.end()) return false;
    const Extent extent = found->second;
    m_live.erase(found);
    const auto now = SteadyClock::now();
    dropIdle(now);
    m_cached.emplace(extent.capacity, Cached{block, extent.touched, now});
    m_cachedBytes += extent.capacity;
    while (m_cachedBytes > kMaxCachedBytes) dropOldest();
    return true;
  }

  /// The capacity of a live block of the pool; 0 for other memory.
  std::size_t capacity(void* block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_live.find(block);
    return found == m_live.end() ? 0 : found->second.capacity;
  }

  void prepareForPoll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = SteadyClock::now();
    dropIdle(now);
    std::vector<void*> chosen;
    for (const std::size_t last : m_pollSizes) {
      const std::size_t size = last + last / 8;
      // As take() will choose, passing over blocks chosen for an earlier size.
      auto found = m_cached.lower_bound(size);
      for (; found != m_cached.end(); ++found) {
        if (found->second.touched > 2 * size) continue;
        if (std::find(chosen.begin(), chosen.end(), found->second.block) == chosen.end()) break;
      }
      if (found != m_cached.end()) {
        Cached& waiting = found->second;
        chosen.push_back(waiting.block);
        if (waiting.touched < size) {
          populateAhead(static_cast<char*>(waiting.block) + waiting.touched, size - waiting.touched);
          waiting.touched = size;
        }
        waiting.since = now;
        continue;
      }
      if (m_cachedBytes + roundUp(2 * size) > kMaxCachedBytes) continue;
      const std::size_t capacity = roundUp(2 * size);
      void* block = nullptr;
      if (posix_memalign(&block, kBlockGranule, capacity) != 0) continue;
      adviseHugePages(block, capacity);
      populateAhead(block, size);
      m_cached.emplace(capacity, Cached{block, size, now});
      m_cachedBytes += capacity;
      chosen.push_back(block);
    }
    m_pollSizes.clear();
  }

  void forgetWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& waiting : m_cached) std::free(waiting.second.block);
    m_cached.clear();
    m_cachedBytes = 0;
    m_pollSizes.clear();
  }

  NumpyBlockPoolFigures figures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_live.size(), m_cached.size(), m_cachedBytes};
  }

 private:
  struct Extent {
    std::size_t capacity;
    std::size_t touched;  // the most any array used of it: those pages are resident
  };
  struct Cached {
    void* block;
    std::size_t touched;
    SteadyClock::time_point since;
  };

  void dropIdle(SteadyClock::time_point now) {
    for (auto it = m_cached.begin(); it != m_cached.end();) {
      if (now - it->second.since > kMaxIdle) {
        m_cachedBytes -= it->first;
        std::free(it->second.block);
        it = m_cached.erase(it);
      } else {
        ++it;
      }
    }
  }

  void dropOldest() {
    auto oldest = m_cached.begin();
    for (auto it = m_cached.begin(); it != m_cached.end(); ++it) {
      if (it->second.since < oldest->second.since) oldest = it;
    }
    m_cachedBytes -= oldest->first;
    std::free(oldest->second.block);
    m_cached.erase(oldest);
  }

  std::mutex m_mutex;
  std::unordered_map<void*, Extent> m_live;      // held by arrays
  std::multimap<std::size_t, Cached> m_cached;    // capacity -> block, waiting
  std::size_t m_cachedBytes = 0;
  std::vector<std::size_t> m_pollSizes;  // taken by the last poll's conversion
};

/// Arrays keep their handler to the end, which may come after static destruction: the
/// pool and the handler are never destroyed.
BlockPool& pool() {
  static BlockPool* instance = new BlockPool;
  return *instance;
}

void* poolMalloc(void* /*ctx*/, std::size_t size) {
  if (size < kPooledArrayBytes) return std::malloc(size);
  return pool().take(size);
}

void* poolCalloc(void* /*ctx*/, std::size_t count, std::size_t size) { return std::calloc(count, size); }

void* poolRealloc(void* /*ctx*/, void* block, std::size_t size) {
  const std::size_t capacity = block == nullptr ? 0 : pool().capacity(block);
  if (capacity == 0) return std::realloc(block, size);
  if (size <= capacity) return block;
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, capacity);
  pool().give(block);
  return moved;
}

void poolFree(void* /*ctx*/, void* block, std::size_t /*size*/) {
  if (block != nullptr && !pool().give(block)) std::free(block);
}

PyObject* handlerCapsule() {
  static PyObject* capsule = [] {
    static PyDataMem_Handler handler{"qmPython block pool", 1,
                                     {nullptr, poolMalloc, poolCalloc, poolRealloc, poolFree}};
    return PyCapsule_New(&handler, "mem_handler", nullptr);
  }();
  return capsule;
}

/// The memory-handler interface came with numpy 1.22 (C feature version 15).
bool handlersAvailable() {
  static const bool available = PyArray_API != nullptr && PyArray_GetNDArrayCFeatureVersion() >= 0xf;
  return available;
}

}  // namespace

PooledArrayScope::PooledArrayScope(double bytes) {
  if (!(bytes >= static_cast<double>(kPooledArrayBytes)) || !handlersAvailable()) return;
  PyObject* capsule = handlerCapsule();
  if (capsule == nullptr) {
    PyErr_Clear();
    return;
  }
  m_previous = PyDataMem_SetHandler(capsule);
  if (m_previous == nullptr) PyErr_Clear();
}

PooledArrayScope::~PooledArrayScope() {
  if (m_previous == nullptr) return;
  PyObject* previous = static_cast<PyObject*>(m_previous);
  PyObject* ours = PyDataMem_SetHandler(previous);
  Py_XDECREF(ours);
  Py_DECREF(previous);
}

NumpyBlockPoolFigures numpyBlockPoolFigures() { return pool().figures(); }

PollConversionScope::PollConversionScope() {
  t_pollConversion = true;
  t_conversionBlocks = 0;
}

PollConversionScope::~PollConversionScope() {
  t_pollConversion = false;
  // A poll without a large result follows a stream that paused or ended (unsubscribed,
  // say): the blocks waiting for it would hold their memory until the pool's next use
  // a second later, and an idle session never comes back to free them.
  if (t_conversionBlocks == 0) pool().forgetWaiting();
}

void prepareNumpyBlocksForPoll() { pool().prepareForPoll(); }

void forgetWaitingNumpyBlocks() { pool().forgetWaiting(); }

}  // namespace python
}  // namespace quelmar
