#include "MATFileStream.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quelmar {

namespace {

/// Consecutive blocks of a part at their place in the file, in the order they are written.
struct BlockTask {
  const MATFileStream::BlockFiller* fill;
  uint64_t firstBlock;
  uint64_t blocks;
  uint64_t blockBytes;
  std::streamoff offset;
  std::size_t bytes;

  void fillInto(char* out) const {
    for (uint64_t b = 0; b < blocks; ++b) (*fill)(firstBlock + b, out + b * blockBytes);
  }
};

/// Slots filled ahead of the write: enough to ride out a short stall of either side.
constexpr std::size_t kRingSlots = 8;
/// Blocks of a part filled and written together beside the write: a quarter of the
/// system calls, while the records a round of blocks reads still stay in the cache
/// (more blocks measured slower).
constexpr uint64_t kOverlapGroupBlocks = 4;

/// The room of one block, aligned for every value type a filler writes.
class BlockSlot {
 public:
  explicit BlockSlot(std::size_t bytes)
      : m_words(new std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]) {}
  char* data() const { return reinterpret_cast<char*>(m_words.get()); }

 private:
  std::unique_ptr<std::max_align_t[]> m_words;
};

/// The blocks between the filling thread and the writing one. Each side waits for half
/// of the ring rather than for one slot, so that the two wake each other once per half
/// ring, not once per block.
class BlockRing {
 public:
  BlockRing(const std::vector<BlockTask>& tasks, std::size_t slotBytes) : m_tasks(tasks) {
    m_slots.reserve(kRingSlots);
    for (std::size_t i = 0; i < kRingSlots; ++i) m_slots.emplace_back(slotBytes);
  }

  /// The filling thread: every block in order, until the end, a failure or stop().
  void fillAll() noexcept {
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (i - m_written >= kRingSlots) {
          m_fillerWaits = true;
          m_fillerWake.wait(lock, [this, i] { return m_stop || i - m_written < kRingSlots; });
          m_fillerWaits = false;
        }
        if (m_stop) return;
      }
      const BlockTask& task = m_tasks[i];
      try {
        task.fillInto(slot(i));
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_error = std::current_exception();
        }
        m_writerWake.notify_one();
        return;
      }
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filled = i + 1;
        wake = m_writerWaits && (m_filled - m_written >= kRingSlots / 2 || m_filled == m_tasks.size());
      }
      if (wake) m_writerWake.notify_one();
    }
  }

  /// The writing thread: the slot of block i once it is filled; null when the filling
  /// failed first.
  char* waitFilled(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_filled <= i && !m_error) {
      m_writerWaits = true;
      m_writerWake.wait(lock, [this, i] { return m_filled > i || m_error; });
      m_writerWaits = false;
    }
    return m_error ? nullptr : slot(i);
  }

  /// The writing thread: block i is written, its slot free again.
  void release(std::size_t i) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_written = i + 1;
      wake = m_fillerWaits && m_filled - m_written <= kRingSlots / 2;
    }
    if (wake) m_fillerWake.notify_one();
  }

  /// Ends the filling at its next block.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_fillerWake.notify_one();
  }

  std::exception_ptr error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
  }

 private:
  char* slot(std::size_t i) const { return m_slots[i % kRingSlots].data(); }

  const std::vector<BlockTask>& m_tasks;
  std::vector<BlockSlot> m_slots;  // slot i % kRingSlots: the filler's from m_written on, the writer's below m_filled
  std::mutex m_mutex;
  std::condition_variable m_fillerWake;
  std::condition_variable m_writerWake;
  std::size_t m_filled = 0;   // guarded by m_mutex
  std::size_t m_written = 0;  // guarded by m_mutex
  bool m_fillerWaits = false;  // guarded by m_mutex
  bool m_writerWaits = false;  // guarded by m_mutex
  bool m_stop = false;         // guarded by m_mutex
  std::exception_ptr m_error;  // guarded by m_mutex
};

/// Writes the blocks while a thread of its own fills them; false when no thread could be
/// had (nothing written then). What a filler throws passes through once it is joined.
template <class WriteBlock>
bool writeBesideFiller(std::ostream& os, const std::vector<BlockTask>& tasks, std::size_t slotBytes,
                       const WriteBlock& writeBlock) {
  BlockRing ring(tasks, slotBytes);
  std::thread filler;
  try {
    filler = std::thread([&ring] { ring.fillAll(); });
  } catch (const std::system_error&) {
    return false;
  }
  {
    // Joined on every way out: the filler reads the parts and the ring.
    struct Join {
      BlockRing& ring;
      std::thread& thread;
      ~Join() {
        ring.stop();
        thread.join();
      }
    } join{ring, filler};
    for (std::size_t i = 0; i < tasks.size() && !os.fail(); ++i) {
      const char* data = ring.waitFilled(i);
      if (data == nullptr) break;
      writeBlock(tasks[i], data);
      ring.release(i);
    }
  }
  if (const std::exception_ptr error = ring.error()) std::rethrow_exception(error);
  return true;
}

}  // namespace

MATFileStream::MATFileStream(const std::string& path, uint64_t overlapMinBytes)
    : FileWriter(path), m_overlapMinBytes(overlapMinBytes) {}

void MATFileStream::defer(uint64_t bytes, uint64_t blockBytes, BlockFiller fill) {
  assert(bytes > 0 && blockBytes > 0);
  const std::streamoff offset = tellp();
  m_parts.push_back(Part{offset, bytes, blockBytes, std::move(fill)});
  // The room stays a hole until its values arrive; a part at the very end is written
  // before the file is closed, so the file never ends in a hole.
  seekp(offset + static_cast<std::streamoff>(bytes));
}

void MATFileStream::writeDeferred() {
  uint64_t total = 0;
  for (const Part& part : m_parts) total += part.bytes;
  const bool overlap = total >= m_overlapMinBytes;
  std::vector<BlockTask> tasks;
  std::size_t slotBytes = 0;
  const uint64_t group = overlap ? kOverlapGroupBlocks : 1;
  for (uint64_t block = 0;; block += group) {
    bool any = false;
    for (const Part& part : m_parts) {
      const uint64_t start = block * part.blockBytes;
      if (start >= part.bytes) continue;
      const auto bytes = static_cast<std::size_t>(std::min(group * part.blockBytes, part.bytes - start));
      const uint64_t blocks = (bytes + part.blockBytes - 1) / part.blockBytes;
      tasks.push_back(BlockTask{&part.fill, block, blocks, part.blockBytes,
                                part.offset + static_cast<std::streamoff>(start), bytes});
      slotBytes = std::max(slotBytes, bytes);
      any = true;
    }
    if (!any) break;
  }
  const auto writeBlock = [this](const BlockTask& task, const char* data) {
    seekp(task.offset);
    write(data, static_cast<std::streamsize>(task.bytes));
  };
  if (overlap && tasks.size() > 1 && writeBesideFiller(*this, tasks, slotBytes, writeBlock)) {
    m_parts.clear();
    seekp(0, std::ios::end);
    return;
  }
  if (!tasks.empty()) {
    const BlockSlot slot(slotBytes);
    for (std::size_t i = 0; i < tasks.size() && !fail(); ++i) {
      tasks[i].fillInto(slot.data());
      writeBlock(tasks[i], slot.data());
    }
  }
  m_parts.clear();
  seekp(0, std::ios::end);
}

}  // namespace quelmar
