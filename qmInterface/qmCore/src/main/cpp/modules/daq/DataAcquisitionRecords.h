#pragma once
// The records one segment of the data acquisition module travels in: made by the
// trigger and segment step on the module thread, completed by the FFT worker, and
// written into the grids by the output assembly. A segment is changed only by whoever
// holds it outside the queues, so the records carry no lock.
#include "ResampledRow.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// The request for, and after the FFT worker the result of, one spectrum of one signal
/// of one node in one segment. The creator sets the fields up to centerFrequency; the
/// worker writes the rest.
struct FFTResult {
  double timeBase = 0.0;      ///< seconds per tick of the node
  uint64_t sampleTicks = 0;   ///< ticks between grid columns
  uint64_t sourceRow = 0;     ///< row of the node record's values: real (or only) input
  uint64_t imagSourceRow = 0; ///< row of the imaginary input for the complex kind, else 0
  int32_t signalKind = 0;     ///< a SignalKind (DataAcquisitionSignal.h)
  int32_t window = 0;         ///< "fft/window", a kind of createFFTWindow
  double timeConstant = std::numeric_limits<double>::quiet_NaN();  ///< s; NaN: none
  uint64_t filterOrder = 0;   ///< 0: none
  double centerFrequency = 0.0;  ///< Hz
  uint64_t fftLength = 0;     ///< points transformed
  uint64_t binCount = 0;      ///< grid columns the spectrum fills
  uint64_t binStride = 1;     ///< grid columns per transformed bin
  double amplitudeScale = 1.0;
  double nenbw = 1.0;
  std::vector<std::complex<double>> spectrum;
};

/// One node's share of one segment: the resampled row (a timestamp per grid column,
/// one row of values per entry of the node's signal-index list) and its spectra.
struct NodeTrigMetaData : ResampledRow {
  using Ptr_t = std::shared_ptr<NodeTrigMetaData>;
  /// rows value rows of cols NaNs, cols zero timestamps.
  NodeTrigMetaData(std::size_t rows, std::size_t cols) : ResampledRow(rows, cols) {}

  /// Signal name -> spectrum of that signal.
  std::map<std::string, FFTResult> fftResults;
};

/// One recorded segment: one trigger event, one grid row of every buffered node.
struct TriggerMetaData {
  using Ptr_t = std::shared_ptr<TriggerMetaData>;
  /// Node path -> its share; only nodes with a subscription entry.
  std::map<std::string, NodeTrigMetaData::Ptr_t> nodes;
  uint64_t timestamp = 0;   ///< the trigger event's time, ticks
  uint32_t trigger = 0;     ///< the trigger event's bits
  uint64_t gridStep = 0;    ///< ticks between grid columns
  double delayColumns = 0.0;
};

}  // namespace impl
}  // namespace quelmar
