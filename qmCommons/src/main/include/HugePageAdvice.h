#pragma once
// Large sample storage asks the kernel for huge pages. On a machine whose transparent
// huge pages are in "madvise" mode (the usual default), every first touch of a 4 KiB
// page of fresh storage costs a fault; on a virtual machine that is several
// microseconds, far more than the copy that touches it. Backed by 2 MiB pages, a
// stream's storage takes a fault per 512 pages instead.
//
// Even on huge pages, fresh memory is zeroed by the kernel on first touch, and on a
// virtual machine that costs more than the copy into it. The first polls of a fast
// stream grow into fresh storage and arrays all the time; their pages are made resident
// ahead, on a thread of their own, while the poll is still filling the pages before them.
#include <cstddef>

namespace quelmar {

/// Storage at least this large is advised.
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

/// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes) when bytes
/// is at least kHugePageAdviceBytes; the memory and its contents are untouched, and a
/// kernel without huge pages simply declines.
void adviseHugePages(const void* data, std::size_t bytes);

/// Has the pages of [data, data + bytes) made resident (zeroed by the kernel, as a
/// first write would) by a background thread, and returns at once; nothing when bytes
/// is below kHugePageAdviceBytes. The contents are never read or written, so the memory
/// may be written, or freed, meanwhile: pages of a freed range are simply skipped or
/// made resident for whoever holds them next. A kernel without the request (before
/// Linux 5.14) leaves the pages to the first write.
void populateAhead(const void* data, std::size_t bytes);

/// While one lives on a thread, storage that grows on that thread (reserveMore) has the
/// pages of its new room made resident ahead (populateAhead). The session poll uses it:
/// its storage is carried to the next poll and filled there, so the room is not wasted;
/// elsewhere room never touched costs address space only, and stays so.
class PopulateAheadScope {
 public:
  PopulateAheadScope();
  ~PopulateAheadScope();
  PopulateAheadScope(const PopulateAheadScope&) = delete;
  PopulateAheadScope& operator=(const PopulateAheadScope&) = delete;
  /// Whether a scope lives on the calling thread.
  static bool active();

 private:
  bool m_outer;
};

}  // namespace quelmar
