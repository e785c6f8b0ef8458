#pragma once
// The nine columns of demodulator samples, as a poll hands them to Python, made once
// so that filling them costs no allocation: the plain reader's target.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelmar {
namespace replay {

struct DemodColumns {
  /// Every column holds capacity rows from the start (and its pages are touched).
  explicit DemodColumns(std::size_t capacity)
      : timestamp(capacity), x(capacity), y(capacity), frequency(capacity), phase(capacity), dio(capacity),
        trigger(capacity), auxin0(capacity), auxin1(capacity) {}

  std::size_t capacity() const { return timestamp.size(); }

  std::vector<uint64_t> timestamp;
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> frequency;
  std::vector<double> phase;
  std::vector<uint32_t> dio;
  std::vector<uint32_t> trigger;
  std::vector<double> auxin0;
  std::vector<double> auxin1;
  /// Rows filled; the reader starts again at row 0 when the columns are full.
  std::size_t rows = 0;
};

}  // namespace replay
}  // namespace quelmar
