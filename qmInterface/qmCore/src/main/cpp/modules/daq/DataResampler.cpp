#include "DataResampler.h"

#include "CoreVectorData.h"
#include "NodeVisitorAdapter.h"
#include "QMException.h"
#include "QMLog.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"
#include "SelectSignal.h"
#include "ValueRecords.h"
#include "qmData.h"
#include "qmNodeNone.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace quelmar {
namespace impl {

// Named, since the module's sources are compiled in batches that share one scope.
namespace resampling {
namespace {

template <class T>
tickType timestampOf(const T& record) {
  return record.timestamp;
}
tickType timestampOf(const CoreTriggerSample& record) { return record.timeStamp; }

// Timestamps may wrap: a sample lies before key when key is ahead of it by a
// positive signed distance.
template <class T>
bool isBelow(const T& sample, tickType key) {
  return static_cast<int64_t>(key - timestampOf(sample)) > 0;
}

template <class Iterator>
Iterator firstNotBelow(Iterator begin, Iterator end, tickType key) {
  return std::lower_bound(begin, end, key, [](const auto& sample, tickType k) { return isBelow(sample, k); });
}

/// Records ahead of the scan that are asked into the cache (two kilobytes of
/// demodulator samples).
constexpr std::ptrdiff_t kPrefetchAhead = 32;

// Halving that rounds toward minus infinity, as the nearest-sample rule requires.
int64_t floorHalf(int64_t value) { return value / 2 - ((value % 2) < 0 ? 1 : 0); }

/// The algorithm for one node of record type T; one object per resample call.
template <class T>
class RowFill {
 public:
  using Samples = std::vector<T>;
  using Iterator = typename Samples::const_iterator;

  RowFill(const DataResampler& settings, const qmData<T>& node)
      : m_settings(settings),
        m_node(node),
        m_row(*settings.output),
        m_indices(*settings.signalIndices),
        m_halfStep(settings.gridStep / 2),
        m_columns(writableColumns()),
        m_sums(m_indices.size(), 0.0) {
    if (m_row.values.size() < m_indices.size()) {
      QM_THROW(QMException("Resampled row holds " + std::to_string(m_row.values.size()) + " value rows for " +
                           std::to_string(m_indices.size()) + " signals."));
    }
  }

  void run() {
    if (liesOnGrid()) {
      copyOnGrid();
    } else {
      interpolate();
    }
  }

 private:
  // A row sized for fewer columns than the grid (a geometry change under way) is
  // written only as far as it reaches.
  uint64_t writableColumns() const {
    uint64_t columns = std::min<uint64_t>(m_settings.gridCols, m_row.timestamps.size());
    for (std::size_t j = 0; j < m_indices.size() && j < m_row.values.size(); ++j) {
      columns = std::min<uint64_t>(columns, m_row.values[j].size());
    }
    return columns;
  }

  tickType columnTime(uint64_t i) const { return m_settings.gridStart + i * m_settings.gridStep; }
  double value(const T& sample, std::size_t j) const { return selectSignal(sample, m_indices[j]); }

  void store(uint64_t i, const T& sample) {
    m_row.timestamps[i] = timestampOf(sample);
    for (std::size_t j = 0; j < m_indices.size(); ++j) m_row.values[j][i] = value(sample, j);
  }

  // The data chose the copy, not the grid mode. A step of 0 never counts as on grid:
  // the spacing is unknown then, and the modulo would divide by zero.
  bool liesOnGrid() const {
    for (const auto& chunk : m_node.chunks()) {
      if (chunk->ratechange != 0) return false;
    }
    if (m_node.empty() || m_settings.gridStep == 0) return false;
    if (m_node.lastChunk().mindelta != m_settings.gridStep) return false;
    return (m_node.getLastTimestamp() - m_settings.gridStart) % m_settings.gridStep == 0;
  }

  void copyOnGrid() {
    const tickType gridEnd = m_settings.gridStart + m_settings.gridCols * m_settings.gridStep;
    uint64_t i = 0;
    tickType key = m_settings.gridStart;
    uint64_t count = 0;
    for (const auto& chunk : m_node.chunks()) {
      const Samples& samples = chunk->samples;
      if (samples.empty()) continue;
      const Iterator lo = firstNotBelow(samples.cbegin(), samples.cend(), key);
      const Iterator hi = firstNotBelow(lo, samples.cend(), gridEnd);
      count += static_cast<uint64_t>(hi - lo);
      for (Iterator s = lo; s != hi; ++s) {
        if (hi - s > kPrefetchAhead) __builtin_prefetch(&*(s + kPrefetchAhead));  // as in scanColumn
        while (i < m_settings.gridCols && columnTime(i) < timestampOf(*s)) ++i;
        if (i >= m_columns) {
          QM_LOG(logging::error) << "Out of bound access in exact mode due to sudden step size change. "
                                 << "This should never happen as the chunk should be removed in this case.";
          break;
        }
        store(i, *s);
        ++i;
      }
      key = columnTime(i);
    }
    m_row.incomplete = m_settings.incomplete;
    m_row.sampleCount = count;
    if (!m_settings.incomplete && count != m_settings.gridCols) {
      QM_LOG(logging::warning) << "Missed samples in on grid sampling. Number of samples: " << count
                               << ", cols: " << m_settings.gridCols;
    }
  }

  void interpolate() {
    m_row.onGrid = false;
    const tickType searchStart =
        m_settings.gridStart < m_halfStep ? m_settings.gridStart : m_settings.gridStart - m_halfStep;
    const tickType searchEnd = searchStart + m_settings.gridCols * m_settings.gridStep;
    for (const auto& chunk : m_node.chunks()) {
      if (m_column >= m_columns) break;
      interpolateChunk(chunk->samples, searchStart, searchEnd);
    }
    m_row.incomplete = m_settings.incomplete;
    m_row.sampleCount = m_filled;
  }

  void interpolateChunk(const Samples& samples, tickType searchStart, tickType searchEnd) {
    const Iterator begin = samples.cbegin();
    const Iterator end = samples.cend();
    const Iterator lo = firstNotBelow(begin, end, searchStart);
    const Iterator hi = firstNotBelow(lo, end, searchEnd);
    // One sample either side of the window brackets its first and last columns.
    const Iterator rangeBegin = (lo == begin || lo == end) ? lo : lo - 1;
    const Iterator rangeEnd = (hi == begin || hi == end) ? hi : hi + 1;
    uint64_t lossCount = 0;
    Iterator cursor = rangeBegin;
    while (m_column < m_columns) {
      const tickType t = columnTime(m_column);
      ColumnScan scan = scanColumn(cursor, rangeEnd, t);
      if (scan.next == nullptr) {
        if (samples.empty()) break;
        if (m_prev != nullptr && rangeEnd == begin) {
          scan.next = &*begin;  // every sample lies at or beyond the window
        } else {
          // A chunk lying wholly before the window still holds the newest sample so far:
          // keeping an older prev would bridge the column across this whole chunk.
          if (rangeEnd == end) m_prev = &samples.back();
          break;  // the column stays open for the next chunk
        }
      }
      fillColumn(scan, cursor, rangeEnd, t, lossCount);
      ++m_column;
    }
    if (lossCount > 0) QM_LOG(logging::debug) << "DataResampler detected sample loss " << lossCount << " times.";
  }

  // The sums of the column being scanned live in m_sums, one buffer for the whole
  // row: a buffer per column made the row cost an allocation per column.
  struct ColumnScan {
    uint64_t count = 0;
    tickType firstTimestamp = 0;
    const T* next = nullptr;
  };

  // Takes the samples up to the column's time; from the fourth on, those within half
  // a step before it are summed for an average.
  ColumnScan scanColumn(Iterator& cursor, Iterator rangeEnd, tickType t) {
    ColumnScan scan;
    // A segment's samples are megabytes of whole records read once: asking for the
    // records a few columns ahead keeps the scan from waiting on memory at each one.
    if (rangeEnd - cursor > kPrefetchAhead) __builtin_prefetch(&*(cursor + kPrefetchAhead));
    for (uint64_t k = 0; cursor != rangeEnd; ++cursor, ++k) {
      if (timestampOf(*cursor) > t) {
        scan.next = &*cursor;
        break;
      }
      if (k >= 3 && timestampOf(*cursor) + m_halfStep >= t) {
        if (scan.count == 0) {
          scan.firstTimestamp = timestampOf(*cursor);
          // Zeroed only for a column that averages: most columns are interpolated.
          std::fill(m_sums.begin(), m_sums.end(), 0.0);
        }
        addTo(scan, *cursor);
      }
      m_prev = &*cursor;
    }
    return scan;
  }

  void addTo(ColumnScan& scan, const T& sample) {
    for (std::size_t j = 0; j < m_indices.size(); ++j) m_sums[j] += value(sample, j);
    ++scan.count;
  }

  void fillColumn(ColumnScan& scan, Iterator cursor, Iterator rangeEnd, tickType t, uint64_t& lossCount) {
    if (m_prev == nullptr || timestampOf(*m_prev) > t) return;
    const tickType delta = timestampOf(*scan.next) - timestampOf(*m_prev);
    // delta / 2 >= minDelta is delta >= 2 minDelta without the overflow.
    if (m_hasMinDelta && delta / 2 >= m_minDelta) {
      ++lossCount;
      return;
    }
    const uint64_t i = m_column;
    if (scan.count > 0) {
      for (Iterator s = cursor; s != rangeEnd && timestampOf(*s) < t + m_halfStep; ++s) addTo(scan, *s);
      m_row.timestamps[i] = scan.firstTimestamp;
      for (std::size_t j = 0; j < m_indices.size(); ++j) {
        m_row.values[j][i] = m_sums[j] / static_cast<double>(scan.count);
      }
    } else {
      interpolateColumn(*m_prev, *scan.next, t, delta);
    }
    ++m_filled;
    m_minDelta = m_hasMinDelta ? std::min(m_minDelta, delta) : delta;
    m_hasMinDelta = true;
  }

  void interpolateColumn(const T& prev, const T& next, tickType t, tickType delta) {
    const auto d = static_cast<int64_t>(t - timestampOf(prev));
    const auto span = static_cast<int64_t>(delta);
    const bool linear = m_settings.gridMode == 2 || m_settings.gridMode == 4;
    for (std::size_t j = 0; j < m_indices.size(); ++j) {
      double v = value(prev, j);
      if (linear) {
        if (span != 0) v += (value(next, j) - v) * static_cast<double>(d) / static_cast<double>(span);
      } else if (d > floorHalf(span)) {
        v = value(next, j);  // at exactly half the bracket the earlier sample wins
      }
      m_row.values[j][m_column] = v;
    }
    m_row.timestamps[m_column] = t;
  }

  const DataResampler& m_settings;
  const qmData<T>& m_node;
  ResampledRow& m_row;
  const std::vector<uint64_t>& m_indices;
  const tickType m_halfStep;
  const uint64_t m_columns;
  std::vector<double> m_sums;
  // Interpolation state carried across the node's chunks.
  uint64_t m_column = 0;
  const T* m_prev = nullptr;
  bool m_hasMinDelta = false;
  tickType m_minDelta = 0;
  uint64_t m_filled = 0;
};

// The frequency of the oldest chunk that holds samples, from its newest sample.
template <class T>
void reportFrequency(const qmData<T>& node, double* frequencyOut) {
  if (frequencyOut == nullptr) return;
  for (const auto& chunk : node.chunks()) {
    if (!chunk->samples.empty()) {
      *frequencyOut = chunk->samples.back().frequency;
      return;
    }
  }
}

class ResampleVisitor : public NodeVisitorAdapter<ResampleVisitor> {
 public:
  explicit ResampleVisitor(const DataResampler& settings) : m_settings(settings) {}

 private:
  friend class quelmar::NodeVisitorAccess;

  template <class T>
  void visitNode(qmData<T>& node) {
    RowFill<T>(m_settings, node).run();
  }
  void visitNode(qmData<qmDemodSample>& node) {
    RowFill<qmDemodSample>(m_settings, node).run();
    reportFrequency(node, m_settings.frequencyOut);
  }
  void visitNode(qmData<CoreImpedanceSample>& node) {
    RowFill<CoreImpedanceSample>(m_settings, node).run();
    reportFrequency(node, m_settings.frequencyOut);
  }
  // Kinds without timestamped records have nothing to place on a grid.
  void visitNode(qmNodeNone& /*node*/) {}
  void visitNode(qmData<std::string>& /*node*/) {}
  void visitNode(qmData<Slot4Value>& /*node*/) {}

  const DataResampler& m_settings;
};

}  // namespace
}  // namespace resampling

DataResampler::DataResampler(ResampledRow* output, const std::vector<uint64_t>* signalIndices, tickType gridStart,
                             tickType gridStep, uint64_t gridCols, int32_t gridMode, double* frequencyOut,
                             bool incomplete)
    : output(output),
      signalIndices(signalIndices),
      gridStart(gridStart),
      gridStep(gridStep),
      gridCols(gridCols),
      gridMode(gridMode),
      frequencyOut(frequencyOut),
      incomplete(incomplete) {}

void DataResampler::resample(qmNode& node) {
  if (output == nullptr || signalIndices == nullptr) {
    QM_THROW(QMException("DataResampler needs a row and a signal list."));
  }
  resampling::ResampleVisitor visitor(*this);
  node.accept(visitor);
}

}  // namespace impl
}  // namespace quelmar
