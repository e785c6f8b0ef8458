#pragma once
// The append with sample-loss detection and hole filling, shared by every kind whose
// events are equidistant streams. Included only through qmDataInstantiation.h.
#include "AppendSupport.h"
#include "HugePageAdvice.h"
#include "QMAPISampleLoss.h"
#include "qmDataImpl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

/// An event's records still in its bytes: loss detection reads their timestamps
/// there, and storing copies each record once, straight into the chunk.
template <class T>
struct WireRecords {
  const uint8_t* data;
  std::size_t count;

  const uint8_t* at(std::size_t i) const { return data + i * RecordTraits<T>::kWireSize; }
  tickType timestamp(std::size_t i) const { return RecordTraits<T>::wireTimestamp(at(i)); }
  T record(std::size_t i) const { return RecordTraits<T>::readRecord(at(i)); }
};

/// The records of an event as a random-access range of values, so that a run of them
/// joins the storage in one insert: one capacity check and a plain copy loop, where a
/// push_back per record checks and bumps the size every time.
template <class T>
class WireRecordIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  WireRecordIterator(const WireRecords<T>& records, std::size_t index) : m_records(&records), m_index(index) {}
  T operator*() const { return m_records->record(m_index); }
  T operator[](difference_type n) const { return m_records->record(m_index + n); }
  WireRecordIterator& operator++() { return *this += 1; }
  WireRecordIterator operator++(int) { auto old = *this; *this += 1; return old; }
  WireRecordIterator& operator--() { return *this -= 1; }
  WireRecordIterator operator--(int) { auto old = *this; *this -= 1; return old; }
  WireRecordIterator& operator+=(difference_type n) { m_index += n; return *this; }
  WireRecordIterator& operator-=(difference_type n) { m_index -= n; return *this; }
  friend WireRecordIterator operator+(WireRecordIterator it, difference_type n) { return it += n; }
  friend WireRecordIterator operator+(difference_type n, WireRecordIterator it) { return it += n; }
  friend WireRecordIterator operator-(WireRecordIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const WireRecordIterator& a, const WireRecordIterator& b) {
    return static_cast<difference_type>(a.m_index) - static_cast<difference_type>(b.m_index);
  }
  friend bool operator==(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index == b.m_index; }
  friend bool operator!=(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index != b.m_index; }
  friend bool operator<(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index < b.m_index; }
  friend bool operator>(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index > b.m_index; }
  friend bool operator<=(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index <= b.m_index; }
  friend bool operator>=(const WireRecordIterator& a, const WireRecordIterator& b) { return a.m_index >= b.m_index; }

 private:
  const WireRecords<T>* m_records;
  std::size_t m_index;
};

/// Room for n more samples. The storage grows geometrically: an exact reserve per
/// event would reallocate (and copy everything held) on every event. Large storage is
/// advised onto huge pages as it grows, and in a PopulateAheadScope its new room is made
/// resident ahead of the appends (see HugePageAdvice.h).
template <class T>
void reserveMore(std::vector<T>& samples, std::size_t n) {
  const std::size_t needed = samples.size() + n;
  if (needed > samples.capacity()) {
    // The new storage is advised before the samples held move into it: moved by
    // reserve() itself, they would land on ordinary pages, a fault for every 4 KiB.
    std::vector<T> grown;
    grown.reserve(std::max(needed, 2 * samples.capacity()));
    adviseHugePages(grown.data(), grown.capacity() * sizeof(T));
    if (PopulateAheadScope::active()) {
      populateAhead(grown.data() + samples.size(), (grown.capacity() - samples.size()) * sizeof(T));
    }
    grown.insert(grown.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    samples.swap(grown);
  }
}

/// Appends records [first, count) as they are.
template <class T>
void storeRecords(std::vector<T>& samples, const WireRecords<T>& records, std::size_t first = 0) {
  reserveMore(samples, records.count - first);
  samples.insert(samples.end(), WireRecordIterator<T>(records, first), WireRecordIterator<T>(records, records.count));
}

template <class T>
void judgeSpacing(qmDataChunk<T>& chunk, const WireRecords<T>& records) {
  LossJudge<T> judge(chunk);
  const tickType first = records.timestamp(0);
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
  const std::size_t n = records.count;
  if (n < 2) {
    return;
  }
  if (chunk.mindelta == 0) {
    chunk.mindelta = records.timestamp(1) - first;
  }
  if (chunk.mindelta * (n - 1) == records.timestamp(n - 1) - first) {
    judge.normal();
    return;
  }
  tickType spacing = chunk.mindelta;
  tickType previous = first;
  for (std::size_t j = 1; j < n; ++j) {
    const tickType current = records.timestamp(j);
    const tickType step = current - previous;
    previous = current;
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
void storeEquisampled(qmDataChunk<T>& chunk, const WireRecords<T>& records) {
  const bool filling = chunk.fillholes != 0 && chunk.dataloss != 0 && chunk.mindelta != 0;
  if (filling && chunk.ratechange != 0) {
    chunk.invalidtimestamp = 1;
  }
  std::size_t i = 0;
  if (filling && chunk.ratechange == 0) {
    // Hole filling, record by record, until the delta no longer fits.
    reserveMore(chunk.samples, records.count);
    for (; i < records.count; ++i) {
      const tickType ts = records.timestamp(i);
      // A step backwards is only warned about: it has no hole to fill.
      if (!chunk.samples.empty() && ts > chunk.lasttimestamp) {
        if ((ts - chunk.lasttimestamp) % chunk.mindelta != 0) {
          // The delta no longer fits: keep the measured records, without placeholders.
          chunk.invalidtimestamp = 1;
          break;
        }
        fillHole(chunk, ts);
      }
      chunk.samples.push_back(records.record(i));
      chunk.lasttimestamp = ts;
    }
  }
  if (i < records.count) {
    storeRecords(chunk.samples, records, i);
    chunk.lasttimestamp = records.timestamp(records.count - 1);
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
  storeRecords(chunk.samples, WireRecords<T>{eventBytes(event).data, n});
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
      const detail::WireRecords<T> records{eventBytes(event).data, n};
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
