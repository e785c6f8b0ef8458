#pragma once
// Puts one node's buffered samples onto one grid row: columns gridStep ticks apart
// from gridStart. Samples that already lie on the grid are copied; other data are
// averaged where denser than the grid, else interpolated linearly (grid modes 2 and 4)
// or taken from the nearest sample (every other mode). Gaps of at least twice the
// smallest sample spacing seen are left unfilled.
#include "NodeTypes.h"
#include "ResampledRow.h"

#include <cstdint>
#include <vector>

namespace quelmar {

class qmNode;

namespace impl {

/// One resampler serves one node of one segment, on the module thread. It keeps
/// pointers to output, signalIndices and frequencyOut, which must outlive it.
class DataResampler {
 public:
  DataResampler(ResampledRow* output, const std::vector<uint64_t>* signalIndices, tickType gridStart,
                tickType gridStep, uint64_t gridCols, int32_t gridMode, double* frequencyOut, bool incomplete);

  /// Fills output from node's chunks, oldest first. Demodulator and impedance nodes
  /// also write the frequency of the oldest non-empty chunk's last sample to
  /// *frequencyOut. An index the node's kind does not know throws QMAPIException
  /// (see SelectSignal.h); columns written before stay written.
  void resample(qmNode& node);

  ResampledRow* const output;
  const std::vector<uint64_t>* const signalIndices;
  const tickType gridStart;
  const tickType gridStep;
  const uint64_t gridCols;
  const int32_t gridMode;
  double* const frequencyOut;
  const bool incomplete;
};

}  // namespace impl
}  // namespace quelmar
