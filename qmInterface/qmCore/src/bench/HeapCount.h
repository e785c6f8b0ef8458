#pragma once
// Heap use of a benchmark program: every operator new and delete of the program is
// counted (HeapCount.cpp replaces them), so a benchmark can report the peak of one
// operation per byte it handles. Memory that does not go through operator new (numpy
// arrays, Python objects) is not seen here.
#include <cstdint>

namespace quelmar {
namespace bench {

/// Starts a measurement: the peak is counted from the bytes in use now, which are returned.
int64_t resetHeapPeak();
/// Bytes in use now.
int64_t heapInUse();
/// Highest bytes in use since the last reset.
int64_t heapPeak();
/// Allocations since the last reset.
int64_t heapAllocations();

}  // namespace bench
}  // namespace quelmar
