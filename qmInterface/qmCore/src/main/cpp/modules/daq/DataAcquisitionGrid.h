#pragma once
// The grid output of the data acquisition module: takes processed segments and writes
// each as one row of every subscribed signal's grid, averaging repetitions, laying
// spectra out in frequency and finishing grids. Lives on the module thread only; it
// takes what it needs from the module per call, so it can be exercised alone.
#include "ChunkNameGenerator.h"
#include "CoreNodeTree.h"
#include "DataAcquisitionRecords.h"
#include "GridBuffer.h"
#include "TransferFunctionRepo.h"
#include "ValueRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// The parameters and module values one assembly pass reads, copied by the module.
struct GridOutputSettings {
  uint64_t rows = 1;
  uint64_t cols = 1;
  uint64_t repetitions = 1;
  bool rowRepetition = false;
  uint32_t direction = 0;
  bool waterfall = false;
  bool overwrite = false;
  uint32_t mode = 4;
  double delay = 0.0;  ///< s
  bool awgControl = false;
  bool endless = false;
  uint64_t count = 1;
  uint64_t historyLength = 100000;
  bool fftAbsolute = false;
  bool spectrumEnable = false;
  bool spectrumOverlapped = false;
  uint32_t gridOperation = 1;
  double timeBase = 0.0;  ///< s per tick
  uint64_t lastDataTimestamp = 0;
};

/// One active signal of a subscribed node, as the output writes it.
struct GridSignal {
  std::string text;        ///< the subscription text after the node path; "" for the bare path
  std::string signalName;  ///< the key of the signal's FFTResult
  bool fft = false;
  bool avg = false;
  bool pwr = false;
  bool std = false;
  int32_t complexSelector = 0;  ///< a ComplexSelector (DataAcquisitionSignal.h)
  uint64_t valueRow = 0;        ///< row of NodeTrigMetaData::values holding the signal
};

/// The next processed segment, or null.
using GridSegmentSource = std::function<TriggerMetaData::Ptr_t()>;
/// Fills the node's active signals (in writing order); false when the node has no
/// subscription entry any more.
using GridSignalLookup = std::function<bool(const std::string& nodePath, std::vector<GridSignal>& signals)>;

/// Adds value (squared for "pwr"; NaN adds nothing) to cell (row, column) of buffer,
/// the column mapped by direction (1 reverse, 2 reverse on odd output rows), and
/// shows the cell in chunk at outputRow: its mean ("avg"), standard deviation ("std")
/// or the value itself, when the cell is complete (repetitions reached, not a
/// preview) or force is set. A preview never counts. True when the cell is complete;
/// a cell outside the buffer or chunk is logged and skipped.
bool accumulateGridValue(uint64_t outputRow, uint64_t cols, uint32_t direction, uint64_t column,
                         std::vector<CoreDouble>& chunk, GridBuffer& buffer, double value,
                         const NodeTrigMetaData& record, const GridSignal& signal, uint64_t repetitions, uint64_t row,
                         bool force);

class DataAcquisitionGrid {
 public:
  DataAcquisitionGrid();

  /// Writes processed segments until none is left, a segment names a node that is no
  /// longer subscribed (that segment is dropped), or the measurement finishes. True
  /// when the measurement is done; the module then sets its finished flag.
  bool assembleGridOutput(const GridOutputSettings& settings, const GridSegmentSource& source,
                          const GridSignalLookup& lookup, ChunkNameGenerator& names);
  /// Marks the last grid of every output node finished; true when the measurement is done.
  bool finishGrid(const GridOutputSettings& settings, uint64_t timestamp, bool finished);

  /// The history clear: row 0, row complete, no buffers.
  void resetGrid();
  /// The restart: resetGrid, counters zero, no output nodes.
  void resetState();

  /// The result; the read hand-over takes it and puts back unfinished nodes.
  CoreNodeTree& outputTree() noexcept { return m_outputTree; }
  const GridBufferMap& gridBuffers() const noexcept { return m_gridBuffers; }

  uint64_t currentRow() const noexcept { return m_currentRow; }
  bool rowComplete() const noexcept { return m_rowComplete; }
  uint64_t gridsFinished() const noexcept { return m_gridsFinished; }
  uint64_t gridSegments() const noexcept { return m_gridSegments; }
  uint64_t gridsDone() const noexcept { return m_gridsDone; }
  double rowFillFraction() const noexcept { return m_rowFillFraction; }
  uint64_t lastSegmentTimestamp() const noexcept { return m_lastSegmentTimestamp; }

 private:
  struct SegmentPass;
  void writeSignal(SegmentPass& pass, const std::string& nodePath, const NodeTrigMetaData& record,
                   const GridSignal& signal);
  void writeTimeDomain(SegmentPass& pass, const NodeTrigMetaData& record, const GridSignal& signal, GridBuffer& buffer,
                       std::vector<CoreDouble>& chunk, uint64_t outputRow, bool force);
  void writeSpectrum(SegmentPass& pass, const NodeTrigMetaData& record, const GridSignal& signal, const FFTResult& x,
                     GridBuffer& buffer, std::vector<CoreDouble>& chunk, uint64_t outputRow, bool force);
  void writeHeader(SegmentPass& pass, qmNode& node, const NodeTrigMetaData& record, const GridSignal& signal,
                   const FFTResult* spectrum, uint64_t cols, bool grew, bool force);
  /// The spectrum's bin width in Hz.
  static double spectrumBinWidth(const FFTResult& x);

  CoreNodeTree m_outputTree;
  GridBufferMap m_gridBuffers;
  TransferFunctionRepo m_transferFunctions;
  uint64_t m_currentRow = 0;
  bool m_rowComplete = true;
  uint64_t m_gridsFinished = 0;
  uint64_t m_gridSegments = 0;
  double m_rowFillFraction = 0.0;
  uint64_t m_gridsDone = 0;
  uint64_t m_lastSegmentTimestamp = 0;
};

}  // namespace impl
}  // namespace quelmar
