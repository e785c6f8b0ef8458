#pragma once
// Definitions of the node template's operations that build a chunk from another
// node's samples: cutting a time range, continuing the newest chunk and putting the
// samples onto a grid row. Included only through qmDataInstantiation.h.
#include "ChunkMetaData.h"
#include "qmDataImpl.h"

#include <limits>
#include <optional>
#include <string>

namespace quelmar {

namespace detail {

/// The source of a chunk-building operation: a node of the same record type other
/// than the receiving node (reading while appending to the same vector would crash).
template <class T>
const qmData<T>& chunkSource(const qmNode* source, const qmData<T>* self) {
  if (source == nullptr) {
    QM_THROW(QMAPIException("Cannot build a chunk without a source node."));
  }
  const auto* node = dynamic_cast<const qmData<T>*>(source);
  if (node == nullptr) {
    QM_THROW(QMAPIException("Cannot build a chunk from a node of another type."));
  }
  if (node == self) {
    QM_THROW(QMAPIException("Cannot build a chunk from the node itself."));
  }
  return *node;
}

/// Writes grid values into the cells of one row and keeps the cell counts.
template <class T>
class GridRowWriter {
 public:
  GridRowWriter(std::vector<T>& cells, ChunkMetaData& meta, std::size_t row, std::size_t columns, uint32_t direction,
                uint32_t accumulate)
      : m_cells(cells), m_meta(meta), m_row(row), m_columns(columns), m_accumulate(accumulate) {
    m_reverse = direction == 1 || (direction == 2 && row % 2 == 1);
  }

  /// Grid point j (0 .. columns-1) of the row receives value.
  void write(std::size_t j, const T& value) {
    const std::size_t column = m_reverse ? m_columns - 1 - j : j;
    const std::size_t cell = m_row * m_columns + column;
    uint32_t& count = m_meta.cellCounts[cell];
    if (m_accumulate == 0 || count == 0) {
      m_cells[cell] = value;
    } else if constexpr (RecordTraits<T>::kGridRule == GridRule::Numeric) {
      RecordTraits<T>::accumulate(m_cells[cell], value, count);
    }
    // Records that cannot be combined keep what the first repetition wrote.
    ++count;
    m_meta.maxCount = std::max(m_meta.maxCount, count);
  }

 private:
  std::vector<T>& m_cells;
  ChunkMetaData& m_meta;
  std::size_t m_row;
  std::size_t m_columns;
  uint32_t m_accumulate;
  bool m_reverse = false;
};

/// The source samples lie on the grid: each one goes to its own grid point.
template <class T>
void fillGridRowDirect(const qmData<T>& source, GridRowWriter<T>& writer, tickType start, tickType delta,
                       std::size_t columns) {
  using Traits = RecordTraits<T>;
  const tickType rowEnd = start + columns * delta;
  std::size_t j = 0;
  tickType g = start;
  for (const auto& chunk : source.chunks()) {
    const auto& samples = chunk->samples;
    auto from = lowerBoundByTime<T>(samples.begin(), samples.end(), g);
    auto to = lowerBoundByTime<T>(from, samples.end(), rowEnd);
    for (auto it = from; it != to; ++it) {
      while (j < columns && g < Traits::timestamp(*it)) {
        ++j;
        g = start + j * delta;
      }
      if (j >= columns) {
        continue;  // off the grid past the last column: it has no cell
      }
      writer.write(j, *it);
      ++j;
      g = start + j * delta;
    }
  }
}

/// The value of grid point g between the previous sample p and the next sample n.
template <class T>
T interpolatedGridValue(const T& p, const T& n, tickType g, uint32_t interpolation) {
  using Traits = RecordTraits<T>;
  if constexpr (Traits::kGridRule == GridRule::Numeric) {
    const tickType pt = Traits::timestamp(p);
    const tickType nt = Traits::timestamp(n);
    T value = p;
    if (interpolation == 2) {
      value = nt == pt ? p : Traits::interpolate(p, n, g);
    } else if ((g - pt) > ((nt - pt) >> 1)) {
      value = n;
    }
    Traits::setTimestamp(value, g);
    return value;
  } else {
    (void)n;
    (void)g;
    (void)interpolation;
    return p;  // never interpolated: the previous record whole, with its own timestamp
  }
}

/// The window-mean type of a record: its own for numeric records, none otherwise.
template <class T, bool Numeric = RecordTraits<T>::kGridRule == GridRule::Numeric>
struct GridMeanOf {
  struct type {
    explicit type(const T& /*first*/) {}
    void add(const T& /*sample*/) {}
  };
};
template <class T>
struct GridMeanOf<T, true> {
  using type = typename RecordTraits<T>::Mean;
};

template <class Mean, class T>
void addToMean(std::optional<Mean>& mean, const T& sample) {
  if (mean) {
    mean->add(sample);
  } else {
    mean.emplace(sample);
  }
}

/// Running state of the interpolating path across the source chunks of one call.
template <class T>
struct GridScanState {
  std::size_t j = 0;               // next grid point
  const T* previous = nullptr;     // newest sample at or before a grid point (the source is not changed)
  std::optional<tickType> minGap;  // smallest gap between previous and next seen so far
};

/// Fixed quantities of one interpolating pass.
struct GridPass {
  tickType start;
  tickType delta;
  tickType half;         // delta / 2: the reach of a window mean around a grid point
  tickType windowBegin;  // first tick that can matter for the row
  tickType windowEnd;
  std::size_t columns;
  uint32_t interpolation;
};

/// Grid point j with time g between previous and next: written unless it lies in a
/// hole (a gap at least twice the smallest one seen), which is remembered either way.
template <class T, class Mean>
void writeGridPoint(GridScanState<T>& state, GridRowWriter<T>& writer, const GridPass& pass, tickType g,
                    typename std::vector<T>::const_iterator next, typename std::vector<T>::const_iterator rangeEnd,
                    std::optional<Mean>& mean) {
  using Traits = RecordTraits<T>;
  (void)mean;  // only numeric records keep window means
  const T& previous = *state.previous;
  if (Traits::timestamp(previous) > g) {
    return;
  }
  const tickType gap = Traits::timestamp(*next) - Traits::timestamp(previous);
  const bool hole = state.minGap && gap / 2 >= *state.minGap;
  if (!hole) {
    if constexpr (Traits::kGridRule == GridRule::Numeric) {
      if (mean) {
        for (auto it = next; it != rangeEnd && Traits::timestamp(*it) < g + pass.half; ++it) {
          mean->add(*it);
        }
        writer.write(state.j, mean->value(g));
      } else {
        writer.write(state.j, interpolatedGridValue(previous, *next, g, pass.interpolation));
      }
    } else {
      // Records that cannot be averaged take the previous record whole, dense or not.
      writer.write(state.j, previous);
    }
  }
  state.minGap = state.minGap ? std::min(*state.minGap, gap) : gap;
}

/// Walks the grid points that fall into one source chunk; leaves the rest to the next chunk.
template <class T>
void scanChunkForGrid(const std::vector<T>& samples, GridScanState<T>& state, GridRowWriter<T>& writer,
                      const GridPass& pass) {
  using Traits = RecordTraits<T>;
  using Mean = typename GridMeanOf<T>::type;
  const auto first = lowerBoundByTime<T>(samples.begin(), samples.end(), pass.windowBegin);
  const auto last = lowerBoundByTime<T>(first, samples.end(), pass.windowEnd);
  const auto rangeBegin = (first == samples.begin() || first == samples.end()) ? first : first - 1;
  const auto rangeEnd = (last == samples.begin() || last == samples.end()) ? last : last + 1;
  auto pos = rangeBegin;
  while (state.j < pass.columns) {
    const tickType g = pass.start + state.j * pass.delta;
    std::optional<Mean> mean;
    std::size_t scanned = 0;
    auto it = pos;
    for (; it != rangeEnd && Traits::timestamp(*it) <= g; ++it, ++scanned) {
      // The first three samples scanned for a grid point never join its window mean.
      if (scanned >= 3 && Traits::timestamp(*it) + pass.half >= g) {
        addToMean(mean, *it);
      }
      state.previous = &*it;
    }
    auto next = it;
    if (it == rangeEnd) {
      if (samples.empty()) {
        return;
      }
      if (state.previous && rangeEnd == samples.begin()) {
        next = samples.begin();  // the whole chunk lies past the row: its first sample is next
      } else {
        if (!state.previous && rangeEnd == samples.end()) {
          state.previous = &samples.back();
        }
        return;
      }
    }
    if (state.previous) {
      writeGridPoint(state, writer, pass, g, next, rangeEnd, mean);
    }
    ++state.j;
    pos = next;
  }
}

template <class T>
void fillGridRowInterpolated(const qmData<T>& source, GridRowWriter<T>& writer, tickType start, tickType delta,
                             std::size_t columns, uint32_t interpolation) {
  const tickType half = delta >> 1;
  const tickType windowBegin = start < half ? start : start - half;
  const GridPass pass{start, delta, half, windowBegin, windowBegin + columns * delta, columns, interpolation};
  GridScanState<T> state;
  for (const auto& chunk : source.chunks()) {
    if (state.j >= columns) {
      break;
    }
    scanChunkForGrid(chunk->samples, state, writer, pass);
  }
}

}  // namespace detail

template <class T>
bool qmData<T>::createDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                                bool withNeighbours) {
  if constexpr (!RecordTraits<T>::kHasTimestamp) {
    (void)source, (void)start, (void)end, (void)trigger, (void)withNeighbours;
    return false;
  } else {
    const qmData<T>& from = detail::chunkSource(source, this);
    auto chunk = makeDataChunk<T>();
    chunk->trigger = trigger;
    m_chunks.push_back(chunk);
    for (const auto& sourceChunk : from.chunks()) {
      const auto& samples = sourceChunk->samples;
      auto lo = detail::lowerBoundByTime<T>(samples.begin(), samples.end(), start);
      auto hi = detail::lowerBoundByTime<T>(lo, samples.end(), end);
      if (withNeighbours) {
        if (lo != samples.begin() && lo != samples.end()) {
          --lo;
        }
        if (hi != samples.begin() && hi != samples.end()) {
          ++hi;
        }
      }
      chunk->samples.reserve(chunk->samples.size() + static_cast<std::size_t>(hi - lo));
      chunk->samples.insert(chunk->samples.end(), lo, hi);
    }
    return true;
  }
}

template <class T>
bool qmData<T>::appendToDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                                  bool withNeighbours) {
  if constexpr (!RecordTraits<T>::kHasTimestamp) {
    (void)source, (void)start, (void)end, (void)trigger, (void)withNeighbours;
    return false;
  } else {
    const qmData<T>& from = detail::chunkSource(source, this);
    if (m_chunks.empty() || m_chunks.back()->samples.empty() ||
        RecordTraits<T>::timestamp(m_chunks.back()->samples.back()) < start) {
      return createDataChunk(source, start, end, trigger, withNeighbours);
    }
    Chunk& chunk = *m_chunks.back();
    const tickType newest = RecordTraits<T>::timestamp(chunk.samples.back());
    for (const auto& sourceChunk : from.chunks()) {
      const auto& samples = sourceChunk->samples;
      auto lo = detail::upperBoundByTime<T>(samples.begin(), samples.end(), newest);
      auto hi = detail::lowerBoundByTime<T>(lo, samples.end(), end);
      if (withNeighbours && hi != samples.begin() && hi != samples.end()) {
        ++hi;
      }
      chunk.samples.insert(chunk.samples.end(), lo, hi);
    }
    return false;
  }
}

template <class T>
bool qmData<T>::createDataChunkResampled(const qmNode* source, ChunkMetaData& meta, tickType start, tickType delta,
                                         tickType trigger, std::size_t columns, uint32_t interpolation,
                                         uint32_t accumulate, bool newChunk, std::size_t row, std::size_t rows,
                                         uint32_t direction) {
  if constexpr (RecordTraits<T>::kGridRule == GridRule::None) {
    (void)source, (void)meta, (void)start, (void)delta, (void)trigger, (void)columns, (void)interpolation;
    (void)accumulate, (void)newChunk, (void)row, (void)rows, (void)direction;
    return false;
  } else {
    if (delta == 0) {
      QM_THROW(QMAPIException("Grid step 0 is not allowed: the grid points would coincide."));
    }
    if (row >= rows) {
      QM_THROW(QMAPIException("Grid row " + std::to_string(row) + " >= rows " + std::to_string(rows) + "."));
    }
    if (columns != 0 && rows > std::numeric_limits<std::size_t>::max() / columns / sizeof(T)) {
      QM_THROW(
          QMAPIException("Grid of " + std::to_string(rows) + " x " + std::to_string(columns) + " cells is too large."));
    }
    const qmData<T>& from = detail::chunkSource(source, this);
    const std::size_t cells = rows * columns;
    bool started = false;
    if (m_chunks.empty() || newChunk || meta.cellCounts.size() != cells) {
      m_chunks.push_back(makeDataChunk<T>());
      meta.cellCounts.clear();
      meta.rowValues.clear();
      meta.maxCount = 0;
      started = true;
    }
    meta.cellCounts.resize(cells, 0);
    meta.rowValues.resize(rows, 0);
    Chunk& chunk = *m_chunks.back();
    chunk.samples.resize(cells);
    chunk.trigger = trigger;
    detail::GridRowWriter<T> writer(chunk.samples, meta, row, columns, direction, accumulate);
    if (from.lastChunkMinDelta() == delta && (from.getLastTimestamp() - start) % delta == 0) {
      QM_LOG(logging::status) << "Ultra fast grid assignment possible";
      detail::fillGridRowDirect(from, writer, start, delta, columns);
    } else {
      detail::fillGridRowInterpolated(from, writer, start, delta, columns, interpolation);
    }
    return started;
  }
}

}  // namespace quelmar
