#pragma once
// The recorder's progress as a pure function of what the worker publishes.
#include <cstdint>

namespace quelmar {
namespace impl {

/// The share of the row being filled (grids of 2 rows or more) plus the completed
/// recordings, over count; endless recordings report the row share alone. Never above
/// 1; a count of 0 gives 1.
double recorderProgress(uint64_t rows, uint64_t rowIndex, uint64_t completed, uint64_t count, bool endless);

}  // namespace impl
}  // namespace quelmar
