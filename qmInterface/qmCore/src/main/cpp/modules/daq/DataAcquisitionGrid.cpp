/*
 * Turns processed segments into grid chunks. assembleGridOutput pulls segments from the source,
 * picks the grid row and hands each active signal of each node to writeSignal. writeSignal makes
 * or grows the signal's output node, prepares the row, then fills it through writeTimeDomain or
 * writeSpectrum, which both feed accumulateCell, and finally writeHeader. The current row and the
 * row-complete flag carry over from segment to segment and from call to call. finishGrid marks the
 * last chunk of every output node finished when the row counter wraps.
 */
#include "DataAcquisitionGrid.h"

#include "DataAcquisitionSignal.h"
#include "DemodulatorFilter.h"
#include "QMLog.h"
#include "TimeTicks.h"
#include "ValueNodes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace quelmar {
namespace impl {

namespace {

// NaN marks a cell that holds no value yet; blank samples are {timestamp 0, NaN}.
constexpr double kEmptyValue = std::numeric_limits<double>::quiet_NaN();

using GridOutputNode = qmData<CoreDouble>;

void setHeaderBit(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// Row row of a chunk with cols columns covers indices row*cols up to row*cols+cols-1, clipped to
// the chunk, so row 2 with 4 columns blanks indices 8 to 11. A row past the end is left alone.
void blankOutputRow(std::vector<CoreDouble>& chunk, uint64_t row, uint64_t cols) {
  const uint64_t first = row * cols;
  if (first >= chunk.size()) return;
  const uint64_t last = std::min<uint64_t>(first + cols, chunk.size());
  std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(first), chunk.begin() + static_cast<std::ptrdiff_t>(last),
            CoreDouble{0, kEmptyValue});
}

/// The noise-equivalent bandwidth of the demodulator filter; NaN where it is not known.
double spectrumNoiseBandwidth(uint64_t order, double timeConstant) {
  // An unknown time constant gives NaN without building a filter.
  if (std::isnan(timeConstant)) return kEmptyValue;
  try {
    return DemodulatorFilter(order).timeConstantToNebw(timeConstant);
  } catch (const std::exception&) {
    // An order the filter does not know leaves the bandwidth unknown, not the grid unwritten.
    return kEmptyValue;
  }
}

/// timestamp + delay ticks, saturated at both ends of the tick range.
uint64_t shiftedTimestamp(uint64_t timestamp, int64_t delay) {
  if (delay >= 0) {
    const auto up = static_cast<uint64_t>(delay);
    return up > std::numeric_limits<uint64_t>::max() - timestamp ? std::numeric_limits<uint64_t>::max()
                                                                 : timestamp + up;
  }
  // Written as -(delay+1)+1 so that the most negative int64 is never negated directly. For delay
  // -5 this gives 4+1 = 5, and a timestamp of 3 then saturates to 0.
  const uint64_t down = static_cast<uint64_t>(-(delay + 1)) + 1;
  return down > timestamp ? 0 : timestamp - down;
}

void logCellOutOfBounds() {
  QM_LOG(logging::error) << "Access out of bounds in data acquisition. This should never happen.";
}

// Inline in the loops over a row's columns and bins, which call it once per value.
inline bool accumulateCell(uint64_t outputRow, uint64_t cols, uint32_t direction, uint64_t column,
                           std::vector<CoreDouble>& chunk, GridBuffer& buffer, double value,
                           const NodeTrigMetaData& record, const GridSignal& signal, uint64_t repetitions,
                           uint64_t row, bool force) {
  uint64_t mapped = column;
  // Direction 1 always reverses the column and direction 2 reverses it on odd output rows. With
  // cols 4 and direction 2, column 0 on output row 1 maps to column 3. Parity comes from the
  // output row, not the buffer row.
  if (direction == 1 || (direction == 2 && outputRow % 2 == 1)) mapped = cols - 1 - column;
  const uint64_t cell = row * cols + mapped;
  const uint64_t out = outputRow * cols + mapped;
  // A column at or past cols is rejected here, even though mapped was already worked out from it
  // above.
  if (column >= cols || cell >= buffer.size || out >= chunk.size()) {
    logCellOutOfBounds();
    return false;
  }
  GridAccumulator& acc = buffer.cells[cell];
  // A preview is shown but must not count as a repetition: the cell gets its earlier
  // repetitions back after the write, so a later complete row still finds them.
  const GridAccumulator before = acc;
  bool complete = false;
  double x = value;
  if (!std::isnan(value)) {
    // Only a real value stamps the cell, so a NaN keeps the cell's earlier timestamp.
    buffer.timestamps[cell] = column < record.timestamps.size() ? record.timestamps[column] : 0;
    // With pwr the square is accumulated, so avg then yields the mean square.
    if (signal.pwr) x = value * value;
    acc.add(x);
    complete = acc.count >= repetitions && !record.incomplete;
  }
  CoreDouble& sample = chunk[out];
  sample.timestamp = buffer.timestamps[cell];
  // Otherwise the chunk sample keeps its old value and only its timestamp changes.
  if (complete || force) {
    if (signal.avg) {
      sample.value = acc.meanOrNaN();
    } else if (signal.std) {
      sample.value = acc.standardDeviation();
    } else {
      sample.value = x;
    }
  }
  // Only the accumulator is restored; the timestamp a preview wrote stays in the buffer.
  if (record.incomplete) acc = before;
  return complete;
}

}  // namespace

bool accumulateGridValue(uint64_t outputRow, uint64_t cols, uint32_t direction, uint64_t column,
                         std::vector<CoreDouble>& chunk, GridBuffer& buffer, double value,
                         const NodeTrigMetaData& record, const GridSignal& signal, uint64_t repetitions, uint64_t row,
                         bool force) {
  // Exposes the inline helper so it can be called outside this file.
  return accumulateCell(outputRow, cols, direction, column, chunk, buffer, value, record, signal, repetitions, row,
                        force);
}

/// What one segment's signals share while they are written.
struct DataAcquisitionGrid::SegmentPass {
  const GridOutputSettings& settings;
  ChunkNameGenerator& names;
  const TriggerMetaData& segment;
  uint64_t outputTimestamp;
  // The chunk count of the tree's first node before this segment; a node made during the pass is
  // lined up with it.
  std::size_t chunkCountBefore;
  bool newChunk;
  // Set once any record of the segment is incomplete. A held segment does not count as a grid
  // segment and does not move the row forward.
  bool held;
};

DataAcquisitionGrid::DataAcquisitionGrid() = default;

bool DataAcquisitionGrid::assembleGridOutput(const GridOutputSettings& settings, const GridSegmentSource& source,
                                             const GridSignalLookup& lookup, ChunkNameGenerator& names) {
  std::vector<GridSignal> signals;
  // Runs until the source is empty, a lookup fails, or finishGrid reports the measurement done.
  for (;;) {
    const TriggerMetaData::Ptr_t segment = source();
    if (!segment) return false;
    // Signed and saturated: a negative delay before the first tick must not wrap.
    const uint64_t outputTimestamp = shiftedTimestamp(segment->timestamp, ticksFromSeconds(settings.delay, settings.timeBase));

    // Under AWG control the row comes from the segment's trigger value shifted right by 18 bits.
    // It is then wrapped into range, so with rows 4 a value of 6 becomes row 2.
    if (settings.awgControl) m_currentRow = segment->trigger >> 18;
    if (settings.rows != 0 && m_currentRow >= settings.rows) m_currentRow %= settings.rows;
    bool newChunk = false;
    // Reaching row 0 after a completed row starts a new grid. The grid is written to a new chunk,
    // except with endless and overwrite both set, when the same chunk is written again.
    if (m_currentRow == 0 && m_rowComplete) {
      m_gridSegments = 0;
      newChunk = !(settings.endless && settings.overwrite);
    }
    m_rowComplete = false;

    SegmentPass pass{settings, names, *segment, outputTimestamp, firstNodeChunkCount(m_outputTree), newChunk, false};
    for (const auto& node : segment->nodes) {
      signals.clear();
      // Returning here drops the nodes of the segment that were not yet written.
      if (!lookup(node.first, signals)) return false;  // unsubscribed meanwhile: the segment is dropped
      // A node with no record still had to pass the lookup; it writes nothing.
      if (!node.second) continue;
      for (const GridSignal& signal : signals) writeSignal(pass, node.first, *node.second, signal);
    }
    m_lastSegmentTimestamp = settings.lastDataTimestamp;
    if (!pass.held) ++m_gridSegments;

    bool finishes = false;
    // With row repetition the row moves on only after a cell completed in it, and wrapping past
    // the last row always finishes the grid. Without it, each segment that is not held moves the
    // row on, and the wrap finishes the grid only if the last row was complete.
    if (settings.rowRepetition) {
      if (m_rowComplete) {
        ++m_currentRow;
        if (m_currentRow >= settings.rows) {
          m_currentRow = 0;
          finishes = true;
        } else {
          m_rowComplete = false;
        }
      }
    } else {
      if (!pass.held) ++m_currentRow;
      if (m_currentRow >= settings.rows) {
        m_currentRow = 0;
        finishes = m_rowComplete;
      }
    }
    // When finishGrid says the measurement is not done, the loop goes on with the next segment.
    if (finishes && finishGrid(settings, outputTimestamp, true)) return true;
  }
}

void DataAcquisitionGrid::writeSignal(SegmentPass& pass, const std::string& nodePath, const NodeTrigMetaData& record,
                                      const GridSignal& signal) {
  const GridOutputSettings& s = pass.settings;
  // A node path p with subscription text t gives the output path "p.t".
  const std::string outputPath = signal.text.empty() ? nodePath : nodePath + "." + signal.text;
  auto found = m_outputTree.find(outputPath);
  if (found == m_outputTree.end()) {
    auto node = std::make_shared<GridOutputNode>(true);
    // Set one below the count of the existing nodes, because newChunk makes the new node grow by
    // one and so reach that same count.
    if (pass.chunkCountBefore != 0) node->setChunkCount(pass.chunkCountBefore - 1);
    node->setChunkedOutput(true);
    node->setEquisampled(true);
    node->setTimeBase(s.timeBase);
    found = m_outputTree.emplace(outputPath, node).first;
    pass.newChunk = true;
  }
  auto& node = static_cast<GridOutputNode&>(*found->second);

  uint64_t cols = s.cols;
  const FFTResult* spectrum = nullptr;
  if (signal.fft) {
    const auto result = record.fftResults.find(signal.signalName);
    if (result != record.fftResults.end()) {
      spectrum = &result->second;
      // A spectrum has one column per FFT bin, not the configured column count.
      cols = spectrum->binCount;
    } else {
      QM_LOG(logging::error) << "No fft result found for frequency domain signal";
    }
  }
  GridBuffer& buffer = getGridBuffer(m_gridBuffers, outputPath, s.rows, cols, pass.newChunk);

  bool grew = false;
  if (pass.newChunk || node.empty()) {
    // The history limit trims the chunk count to one below historyLength before growing. With
    // historyLength 100 and 100 chunks the count drops to 99 and then grows back to 100. A limit
    // below 2 disables trimming.
    if (s.historyLength >= 2 && node.chunkCount() >= s.historyLength) node.setChunkCount(s.historyLength - 1);
    node.grow(1);
    grew = true;
  }
  auto& chunk = node.lastChunk();
  // Growing the samples pads with blanks and keeps existing values.
  chunk.samples.resize(buffer.size, CoreDouble{0, kEmptyValue});
  chunk.trigger = pass.segment.timestamp;
  if (record.incomplete) pass.held = true;

  // Without row repetition each value shows at once. With it, row 0 is forced only while the
  // current chunk is not yet marked finished.
  bool force = !s.rowRepetition;
  if (s.rowRepetition && m_currentRow == 0) force = (chunk.header->flags & ChunkHeader::kFlagFinished) == 0;

  // Row preparation.
  const uint64_t row = m_currentRow;
  const uint64_t k = buffer.cols;
  if (buffer.rows > row && k != 0) {
    const uint64_t first = row * k;
    // A row whose first cell already holds all repetitions begins a new round. Its accumulators
    // are cleared, and its chunk row is blanked unless in waterfall mode.
    if (buffer.cells[first].count == s.repetitions) {
      buffer.clearRow(row);
      if (!s.waterfall) blankOutputRow(chunk.samples, row, k);
    }
    uint64_t outputRow = row;
    // Waterfall writes only output row 0. Just before the last repetition of a complete, unforced
    // row, the chunk rows shift down by one and the last row is dropped. With 3 rows of 4 columns,
    // samples 0 to 7 move to 4 to 11 and row 0 is blanked.
    if (s.waterfall) {
      outputRow = 0;
      if (buffer.rows >= 2 && !record.incomplete && !force && buffer.cells[first].count + 1 == s.repetitions) {
        const auto begin = chunk.samples.begin();
        const auto moved = static_cast<std::ptrdiff_t>((buffer.rows - 1) * k);
        std::copy_backward(begin, begin + moved, begin + moved + static_cast<std::ptrdiff_t>(k));
        blankOutputRow(chunk.samples, 0, k);
      }
    }
    if (!signal.fft) {
      writeTimeDomain(pass, record, signal, buffer, chunk.samples, outputRow, force);
    } else if (spectrum) {
      writeSpectrum(pass, record, signal, *spectrum, buffer, chunk.samples, outputRow, force);
    }
  }

  if (s.rows * cols != buffer.size) {
    QM_LOG(logging::error) << "Illegal size in data acquisition (" << s.rows << " * " << cols << " != " << buffer.size
                           << ").";
  }
  writeHeader(pass, node, record, signal, spectrum, cols, grew, force);
}

void DataAcquisitionGrid::writeTimeDomain(SegmentPass& pass, const NodeTrigMetaData& record, const GridSignal& signal,
                                          GridBuffer& buffer, std::vector<CoreDouble>& chunk, uint64_t outputRow,
                                          bool force) {
  const GridOutputSettings& s = pass.settings;
  // A value row the segment lacks reads as NaN rather than out of bounds.
  const std::vector<double>* values = signal.valueRow < record.values.size() ? &record.values[signal.valueRow] : nullptr;
  for (uint64_t c = 0; c < buffer.cols; ++c) {
    // A value row shorter than the grid leaves the remaining columns NaN.
    const double v = values && values->size() > c ? (*values)[c] : kEmptyValue;
    // The buffer row is the current row, while the chunk row is outputRow, which is 0 in waterfall
    // mode.
    if (accumulateCell(outputRow, buffer.cols, s.direction, c, chunk, buffer, v, record, signal, s.repetitions,
                       m_currentRow, force)) {
      m_rowComplete = true;
    }
  }
}

void DataAcquisitionGrid::writeSpectrum(SegmentPass& pass, const NodeTrigMetaData& record, const GridSignal& signal,
                                        const FFTResult& x, GridBuffer& buffer, std::vector<CoreDouble>& chunk,
                                        uint64_t outputRow, bool force) {
  const GridOutputSettings& s = pass.settings;
  const uint64_t size = x.spectrum.size();
  const bool complex = x.signalKind == SIGKIND_COMPLEX;
  // A complex spectrum holds both sides, so only half of its entries are bins per side.
  const uint64_t bins = complex ? size / 2 : size;
  const double binWidth = spectrumBinWidth(x);

  const std::vector<double>* response = nullptr;
  // The filter response exists only for the filter selector with a known time constant; it has one
  // entry per bin.
  if (signal.complexSelector == SEL_FILTER && !std::isnan(x.timeConstant)) {
    response = &m_transferFunctions.response(binWidth, x.timeConstant, x.filterOrder, bins);
  }

  auto write = [&](uint64_t bin, uint64_t column, double factor, uint64_t frequencyIndex) {
    const double re = x.spectrum[bin].real() * x.amplitudeScale * factor;
    const double im = x.spectrum[bin].imag() * x.amplitudeScale * factor;
    double value = kEmptyValue;
    switch (signal.complexSelector) {
      case SEL_REAL: value = re; break;
      case SEL_IMAG: value = im; break;
      case SEL_ABS: value = std::sqrt(re * re + im * im); break;
      case SEL_PHASE: value = std::atan2(im, re); break;
      case SEL_FILTER:
        // Without a time constant there is no response: the value stays NaN.
        if (response && frequencyIndex < response->size()) value = (*response)[frequencyIndex];
        break;
      default: break;
    }
    // Direction 0 is passed, so spectra are never reversed.
    if (accumulateCell(outputRow, buffer.cols, 0, column, chunk, buffer, value, record, signal, s.repetitions,
                       m_currentRow, force)) {
      m_rowComplete = true;
    }
  };

  uint64_t column = 0;
  if (complex) {
    // Two-sided: negative frequencies first, so the DC bin sits in the middle.
    column = x.binStride - 1;
    for (uint64_t bin = bins + 1; bin < size; ++bin, column += x.binStride) write(bin, column, 1.0, size - bin);
    for (uint64_t bin = 0; bin < bins; ++bin, column += x.binStride) write(bin, column, 1.0, bin);
    return;
  }
  for (uint64_t bin = 0; bin < bins; ++bin, column += x.binStride) {
    // A one-sided spectrum doubles every bin except DC. For frequency deviation the factor becomes
    // 2·bin·binWidth instead, which makes DC zero.
    double factor = bin == 0 ? 1.0 : 2.0;
    if (x.signalKind == SIGKIND_FREQDEV) factor = 2.0 * static_cast<double>(bin) * binWidth;
    write(bin, column, factor, bin);
  }
}

double DataAcquisitionGrid::spectrumBinWidth(const FFTResult& x) {
  // For example, an FFT length of 1024, 10 sample ticks and 1e-8 s per tick give 1/(1.024e-4 s) =
  // 9765.625 Hz.
  return 1.0 / (static_cast<double>(x.fftLength) * static_cast<double>(x.sampleTicks) * x.timeBase);
}

void DataAcquisitionGrid::writeHeader(SegmentPass& pass, qmNode& node, const NodeTrigMetaData& record,
                                      const GridSignal& signal, const FFTResult* spectrum, uint64_t cols, bool grew,
                                      bool force) {
  const GridOutputSettings& s = pass.settings;
  // A fresh header is made only when the chunk grew. Its trigger number is the count of grids
  // finished so far.
  if (grew) {
    auto fresh = makeTimestampedChunkHeader(pass.outputTimestamp, pass.names.nextName(pass.outputTimestamp));
    fresh->triggernumber = m_gridsFinished;
    setHeaderBit(fresh->flags, ChunkHeader::kFlagFinished, false);
    setHeaderBit(fresh->flags, ChunkHeader::kFlagGridSpectrum, signal.fft);
    setHeaderBit(fresh->flags, ChunkHeader::kFlagGridSpectrumEnable, s.spectrumEnable);
    setHeaderBit(fresh->flags, ChunkHeader::kFlagGridOverlapped, s.spectrumOverlapped);
    setHeaderBit(fresh->flags, ChunkHeader::kFlagGridRowRepetition, s.rowRepetition);
    // Only the low two bits of the window are kept, and only when the time constant is known.
    fresh->moduleflags =
        spectrum && !std::isnan(spectrum->timeConstant) ? static_cast<uint32_t>(spectrum->window & 3) : 0;
    fresh->gridrows = static_cast<uint32_t>(s.rows);
    fresh->gridcols = static_cast<uint32_t>(cols);
    fresh->gridmode = s.mode;
    fresh->gridoperation = s.gridOperation;
    fresh->griddirection = s.direction;
    fresh->gridrepetitions = static_cast<uint32_t>(s.repetitions);
    fresh->gridrowdelta = 1.0;
    fresh->gridrowoffset = 0.0;
    node.setLastChunkHeader(fresh);
  }

  ChunkHeader& h = *node.getLastChunkHeader();
  const TriggerMetaData& segment = pass.segment;
  if (!signal.fft) {
    // Time-domain columns are gridStep ticks apart; the offset moves the start by delayColumns
    // such steps.
    h.gridcoldelta = static_cast<double>(segment.gridStep) * s.timeBase;
    h.gridcoloffset = s.timeBase * segment.delayColumns * static_cast<double>(segment.gridStep);
    h.bandwidth = kEmptyValue;
    h.center = 0.0;
    h.nenbw = kEmptyValue;
  } else if (spectrum) {
    // The column step is the bin width divided by the stride. For a complex spectrum of 8 entries
    // with stride 1, half is 4 and the first column sits at -3 steps, which puts DC at column 3.
    // fftAbsolute then adds the center frequency.
    const double columnStep = spectrumBinWidth(*spectrum) / static_cast<double>(spectrum->binStride);
    double firstColumn = 0.0;
    if (spectrum->signalKind == SIGKIND_COMPLEX) {
      const auto half = static_cast<int64_t>(spectrum->spectrum.size() * spectrum->binStride / 2);
      firstColumn = static_cast<double>(1 - half) * columnStep;
    }
    h.gridcoldelta = columnStep;
    h.gridcoloffset = firstColumn + (s.fftAbsolute ? spectrum->centerFrequency : 0.0);
    h.bandwidth = spectrumNoiseBandwidth(spectrum->filterOrder, spectrum->timeConstant);
    h.center = spectrum->centerFrequency;
    h.nenbw = spectrum->nenbw;
  } else {
    h.gridcoldelta = 0.0;
    h.gridcoloffset = 0.0;
    h.bandwidth = kEmptyValue;
    h.center = 0.0;
    h.nenbw = kEmptyValue;
  }
  h.changedtimestamp = s.lastDataTimestamp;

  // Waterfall reports row 0 and a forced write reports the current row. Otherwise a completed row
  // reports itself, and an incomplete one reports the row before it, so row 0 with 5 rows reports
  // row 4.
  if (s.waterfall || force) {
    h.activerow = s.waterfall ? 0 : static_cast<uint32_t>(m_currentRow);
    setHeaderBit(h.flags, ChunkHeader::kFlagGridRowComplete, m_rowComplete);
  } else if (m_rowComplete) {
    h.activerow = static_cast<uint32_t>(m_currentRow);
    setHeaderBit(h.flags, ChunkHeader::kFlagGridRowComplete, true);
  } else {
    h.activerow = static_cast<uint32_t>(m_currentRow == 0 ? h.gridrows - 1 : m_currentRow - 1);
    setHeaderBit(h.flags, ChunkHeader::kFlagGridRowComplete, false);
  }
  setHeaderBit(h.flags, ChunkHeader::kFlagGridOnGrid, record.onGrid);
  setHeaderBit(h.flags, ChunkHeader::kFlagGridHeld, pass.held);

  if (!node.empty()) node.setLastTimestamp(s.lastDataTimestamp);
  // The fill fraction is the share of the row's columns a held preview covers, and 0 otherwise.
  m_rowFillFraction =
      pass.held && h.gridcols != 0 ? static_cast<double>(record.sampleCount) / static_cast<double>(h.gridcols) : 0.0;
}

bool DataAcquisitionGrid::finishGrid(const GridOutputSettings& settings, uint64_t timestamp, bool finished) {
  // The grid is not counted when the tree is empty or a node has no chunk or an already finished
  // last chunk. In that case the loop stops, and the nodes it marked before the stop stay marked.
  bool ok = !m_outputTree.empty();
  for (auto& entry : m_outputTree) {
    qmNode& node = *entry.second;
    if (node.empty()) {
      ok = false;
      break;
    }
    ChunkHeader::Ptr_t header = node.getLastChunkHeader();
    if (header->flags & ChunkHeader::kFlagFinished) {
      ok = false;
      break;
    }
    setHeaderBit(header->flags, ChunkHeader::kFlagFinished, finished);
    header->changedtimestamp = timestamp;
  }
  if (ok) {
    m_gridSegments = 0;
    ++m_gridsFinished;
    // gridsDone is raised by one only while it is below gridsFinished.
    if (m_gridsDone < m_gridsFinished) ++m_gridsDone;
  }
  // An endless measurement never reports done. Otherwise it is done once gridsDone reaches count,
  // whether or not this call counted a grid.
  return settings.endless ? false : m_gridsDone >= settings.count;
}

void DataAcquisitionGrid::resetGrid() {
  m_currentRow = 0;
  // Row complete at row 0 makes the next segment start a new grid; output nodes and counters stay
  // as they are.
  m_rowComplete = true;
  m_gridBuffers.clear();
}

void DataAcquisitionGrid::resetState() {
  resetGrid();
  m_gridsFinished = 0;
  m_gridSegments = 0;
  m_rowFillFraction = 0.0;
  m_gridsDone = 0;
  m_lastSegmentTimestamp = 0;
  m_outputTree.clear();
  m_transferFunctions.clear();
}

}  // namespace impl
}  // namespace quelmar
