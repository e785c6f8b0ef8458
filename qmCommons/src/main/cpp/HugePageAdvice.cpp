#include "HugePageAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quelmar {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;
/// MADV_POPULATE_WRITE (Linux 5.14); older system headers lack the name.
constexpr int kPopulateWrite = 23;
/// Requests waiting beyond this are dropped: the pages then come with the first write.
constexpr std::size_t kMaxQueued = 64;

thread_local bool t_populateAhead = false;

/// One background thread that makes queued ranges resident, one huge page at a time
/// (so a range freed meanwhile costs at most a step's worth of work).
class Populator {
 public:
  void add(std::uintptr_t begin, std::uintptr_t end) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unsupported || m_queue.size() >= kMaxQueued) return;
    // A forked child has no copy of the thread: it starts its own.
    const pid_t pid = ::getpid();
    if (m_threadPid != pid) {
      m_threadPid = pid;
      m_queue.clear();
      std::thread([this] { run(); }).detach();
    }
    m_queue.emplace_back(begin, end);
    m_wake.notify_one();
  }

 private:
  void run() {
    const pid_t pid = ::getpid();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_threadPid == pid && !m_unsupported) {
      if (m_queue.empty()) {
        m_wake.wait(lock);
        continue;
      }
      const auto range = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      const bool supported = populate(range.first, range.second);
      lock.lock();
      if (!supported) {
        m_unsupported = true;
        m_queue.clear();
      }
    }
  }

  /// False when the kernel does not know the request.
  static bool populate(std::uintptr_t begin, std::uintptr_t end) {
    for (std::uintptr_t at = begin; at < end;) {
      const std::uintptr_t next = std::min(end, (at + kHugePage) & ~(kHugePage - 1));
      if (::madvise(reinterpret_cast<void*>(at), next - at, kPopulateWrite) != 0 && errno == EINVAL) return false;
      // Other failures (a range freed meanwhile) only end this step.
      at = next;
    }
    return true;
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<std::uintptr_t, std::uintptr_t>> m_queue;
  pid_t m_threadPid = 0;
  bool m_unsupported = false;
};

/// The thread may still wait when static objects are destroyed: never destroyed.
Populator& populator() {
  static Populator* instance = new Populator;
  return *instance;
}

}  // namespace

void adviseHugePages(const void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kHugePageAdviceBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last <= first) return;
  // Advice only: a refusal (no huge pages, an older kernel) leaves ordinary pages.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void populateAhead(const void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kHugePageAdviceBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The request takes whole pages; the partial pages at the ends come with the writes.
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) populator().add(first, last);
}

PopulateAheadScope::PopulateAheadScope() : m_outer(t_populateAhead) { t_populateAhead = true; }

PopulateAheadScope::~PopulateAheadScope() { t_populateAhead = m_outer; }

bool PopulateAheadScope::active() { return t_populateAhead; }

}  // namespace quelmar
