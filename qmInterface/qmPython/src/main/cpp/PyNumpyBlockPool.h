#pragma once
// The data of large numpy result arrays comes from a pool of blocks on huge pages,
// which takes back the blocks of dropped results. A poll of a fast stream converts
// tens of megabytes into fresh arrays every tenth of a second; from the allocator,
// each would be new pages, zeroed and faulted in one by one (on a virtual machine
// that costs more than the conversion itself), and handed back to the system when the
// caller drops the result. From the pool, the next poll's arrays land in the pages
// the last one's used. Interpreter lock held.
#include <cstddef>

namespace quelmar {
namespace python {

/// While one lives, numpy arrays made on this thread take their data from the pool
/// when it is large (kPooledArrayBytes or more); smaller ones, and all arrays made
/// outside such a scope, use numpy's own allocator. Without the memory-handler
/// interface (numpy before 1.22, or the array interface not loaded) it does nothing.
class PooledArrayScope {
 public:
  /// bytes: the size of the array about to be made; below kPooledArrayBytes the scope
  /// installs nothing (switching numpy's handler costs more than a small array).
  explicit PooledArrayScope(double bytes);
  ~PooledArrayScope();
  PooledArrayScope(const PooledArrayScope&) = delete;
  PooledArrayScope& operator=(const PooledArrayScope&) = delete;

 private:
  void* m_previous = nullptr;  // the handler to restore (a Python object)
};

/// Arrays with at least this many bytes of data come from the pool.
constexpr std::size_t kPooledArrayBytes = std::size_t{1} << 20;

/// While one lives on a thread, the pool remembers the sizes of the blocks taken there:
/// the conversion of a poll's result, for prepareNumpyBlocksForPoll. When it ends
/// without having taken a block (no large result), the blocks waiting go back to the
/// system and the sizes are forgotten (as forgetWaitingNumpyBlocks).
class PollConversionScope {
 public:
  PollConversionScope();
  ~PollConversionScope();
  PollConversionScope(const PollConversionScope&) = delete;
  PollConversionScope& operator=(const PollConversionScope&) = delete;
};

/// Before a poll: for each block the last poll's conversion took, a waiting block with
/// room for an eighth more is made ready, and its fresh pages are made resident by a
/// background thread while the poll waits for its samples, so that the conversion after
/// it writes into pages that are there (a stream's first polls grow into fresh memory
/// all the time). A waiting block that fits is used where there is one; the blocks made
/// wait as any other (at most a second, within the pool's bound). Nothing before the
/// first poll of a process, nor when the last poll took no block.
void prepareNumpyBlocksForPoll();

/// What the pool holds: blocks held by arrays, and blocks waiting for reuse.
struct NumpyBlockPoolFigures {
  std::size_t liveBlocks = 0;
  std::size_t cachedBlocks = 0;
  std::size_t cachedBytes = 0;
};
NumpyBlockPoolFigures numpyBlockPoolFigures();

/// Frees the blocks waiting for reuse and forgets the last poll's sizes, so that a test
/// counts from an empty pool (the pool is the process's, and outlives each test).
void forgetWaitingNumpyBlocks();

}  // namespace python
}  // namespace quelmar
