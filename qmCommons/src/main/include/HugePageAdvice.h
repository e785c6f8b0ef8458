#pragma once
// Large sample storage asks the kernel for huge pages. On a machine whose transparent
// huge pages are in "madvise" mode (the usual default), every first touch of a 4 KiB
// page of fresh storage costs a fault; on a virtual machine that is several
// microseconds, far more than the copy that touches it. Backed by 2 MiB pages, a
// stream's storage takes a fault per 512 pages instead.
#include <cstddef>

namespace quelmar {

/// Storage at least this large is advised.
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

/// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes) when bytes
/// is at least kHugePageAdviceBytes; the memory and its contents are untouched, and a
/// kernel without huge pages simply declines.
void adviseHugePages(const void* data, std::size_t bytes);

}  // namespace quelmar
