#pragma once
// The append with sample-loss detection and hole filling, shared by every kind whose
// events are equidistant streams. Included only through qmDataInstantiation.h.
#include "AppendSupport.h"
#include "QMAPISampleLoss.h"
#include "qmDataImpl.h"

#include <iterator>
#include <limits>
#include <vector>

namespace quelmar {

namespace detail {

/// Boundary steps may deviate from the learned delta by this many ticks and still count as normal.
constexpr uint64_t kBoundaryTolerance = 15;
/// Steps inside one event may deviate by this many ticks.
constexpr uint64_t kInEventTolerance = 16;
/// At most this many delta positions of one gap are considered for placeholders.
constexpr uint64_t kFillLimit = 10000;

/// |a - b| of two ticks read as a signed difference.
inline uint64_t tickDeviation(uint64_t a, uint64_t b) {
  const uint64_t d = a - b;
  return static_cast<int64_t>(d) < 0 ? uint64_t{0} - d : d;
}

/// The judge of loss detection: a normal step after one anomaly means lost samples,
/// a second anomaly in a row means the rate changed.
template <class T>
class LossJudge {
 public:
  explicit LossJudge(qmDataChunk<T>& chunk) : m_chunk(chunk) {}
  void normal() {
    if (m_chunk.pending != 0) {
      m_chunk.pending = 0;
      m_chunk.dataloss = 1;
      m_chunk.blockloss = 1;
    }
  }
  /// Returns true when the anomaly confirmed a rate change (gap is then the new delta).
  bool anomaly(tickType gap) {
    if (m_chunk.pending == 0) {
      m_chunk.pending = 1;
      return false;
    }
    m_chunk.pending = 0;
    m_chunk.ratechange = 1;
    m_chunk.mindelta = gap;
    return true;
  }

 private:
  qmDataChunk<T>& m_chunk;
};

template <class T>
void judgeSpacing(qmDataChunk<T>& chunk, const std::vector<T>& records) {
  using Traits = RecordTraits<T>;
  LossJudge<T> judge(chunk);
  const tickType first = Traits::timestamp(records.front());
  if (!chunk.samples.empty()) {
    const tickType last = chunk.lasttimestamp;
    if (first < last) {
      checkTimestampOrder(first, last);
    } else if (chunk.mindelta == 0) {
      chunk.mindelta = first - last;
    } else if (tickDeviation(first - last, chunk.mindelta) > kBoundaryTolerance) {
      judge.anomaly(first - last);
    } else {
      judge.normal();
    }
  }
  const std::size_t n = records.size();
  if (n < 2) {
    return;
  }
  if (chunk.mindelta == 0) {
    chunk.mindelta = Traits::timestamp(records[1]) - first;
  }
  if (chunk.mindelta * (n - 1) == Traits::timestamp(records.back()) - first) {
    judge.normal();
    return;
  }
  tickType spacing = chunk.mindelta;
  for (std::size_t j = 1; j < n; ++j) {
    const tickType step = Traits::timestamp(records[j]) - Traits::timestamp(records[j - 1]);
    if (tickDeviation(step, spacing) > kInEventTolerance) {
      if (judge.anomaly(step)) {
        spacing = step;
      }
    } else {
      judge.normal();
    }
  }
}

/// Placeholders for the whole delta positions between the chunk's last timestamp
/// and ts (at most kFillLimit - 1 of them).
template <class T>
void fillHole(qmDataChunk<T>& chunk, tickType ts) {
  const tickType delta = chunk.mindelta;
  const tickType last = chunk.lasttimestamp;
  const tickType diff = ts - last;
  tickType offset = delta;
  for (uint64_t k = 1; k < kFillLimit && offset < diff; ++k) {
    T placeholder{};
    RecordTraits<T>::setTimestamp(placeholder, last + offset);
    chunk.samples.push_back(placeholder);
    if (offset > std::numeric_limits<tickType>::max() - delta) {
      break;
    }
    offset += delta;
  }
}

template <class T>
void storeEquisampled(qmDataChunk<T>& chunk, const std::vector<T>& records) {
  using Traits = RecordTraits<T>;
  const bool filling = chunk.fillholes != 0 && chunk.dataloss != 0 && chunk.mindelta != 0;
  if (filling && chunk.ratechange != 0) {
    chunk.invalidtimestamp = 1;
  }
  bool fillGaps = filling && chunk.ratechange == 0;
  for (const T& record : records) {
    const tickType ts = Traits::timestamp(record);
    // A step backwards is only warned about: it has no hole to fill.
    if (fillGaps && !chunk.samples.empty() && ts > chunk.lasttimestamp) {
      if ((ts - chunk.lasttimestamp) % chunk.mindelta != 0) {
        // The delta no longer fits: keep the measured records, without placeholders.
        chunk.invalidtimestamp = 1;
        fillGaps = false;
      } else {
        fillHole(chunk, ts);
      }
    }
    chunk.samples.push_back(record);
    chunk.lasttimestamp = ts;
  }
}

/// Appends the event's records as they are (no loss detection); the newest becomes
/// the chunk's last timestamp and the node's last sample. An empty event changes nothing.
template <class T>
void appendRecordsAsIs(qmData<T>& node, const QMEvent& event) {
  using Traits = RecordTraits<T>;
  const std::size_t n = completeRecords(event, Traits::kWireSize);
  if (n == 0) {
    return;
  }
  auto& chunk = node.lastChunk();
  const EventBytes bytes = eventBytes(event);
  chunk.samples.reserve(chunk.samples.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    chunk.samples.push_back(Traits::readRecord(bytes.data + i * Traits::kWireSize));
  }
  chunk.lasttimestamp = Traits::timestamp(chunk.samples.back());
  node.lastSample() = chunk.samples.back();
}

}  // namespace detail

template <class T>
void qmData<T>::appendDataEquisampled(const QMEvent& event) {
  using Traits = RecordTraits<T>;
  if constexpr (!Traits::kEquisampled) {
    (void)event;
    QM_THROW(QMException("Equisampled append is not available for this node kind."));
  } else {
    Chunk& chunk = lastChunk();
    const std::size_t n = completeRecords(event, Traits::kWireSize);
    if (n > 0) {
      const EventBytes bytes = eventBytes(event);
      std::vector<T> records;
      records.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        records.push_back(Traits::readRecord(bytes.data + i * Traits::kWireSize));
      }
      if (chunk.samples.empty() && m_chunks.size() >= 2) {
        // A fresh chunk continues the stream of the one before it.
        const Chunk& previous = **std::prev(m_chunks.end(), 2);
        chunk.lasttimestamp = previous.lasttimestamp;
        chunk.mindelta = previous.mindelta;
        chunk.pending = previous.pending;
      }
      if (chunk.detectloss != 0 || chunk.fillholes != 0) {
        detail::judgeSpacing(chunk, records);
      }
      detail::storeEquisampled(chunk, records);
      m_lastSample = chunk.samples.back();
    }
    if (chunk.throwonloss != 0 && chunk.dataloss != 0) {
      QM_THROW(QMAPISampleLoss(eventPath(event)));
    }
  }
}

}  // namespace quelmar
