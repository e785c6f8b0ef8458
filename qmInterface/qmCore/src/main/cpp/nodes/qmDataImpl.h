/*
 * Manages a node's chunk list: constructors that start empty, from a copied chunk or from one
 * record, accessors that throw when no chunk exists, per-chunk option setters, header and
 * annotation lookup, and timestamp updates on the newest chunk. Record-specific work such as
 * appending, values, gaps and timestamps goes to RecordTraits<T>, and if constexpr drops steps a
 * record type does not support. CarriedChunkState moves options and last timestamp from the newest
 * chunk to chunks added later, and the chunk operations use it too. The time searches assume the
 * samples of a chunk are in time order.
 */
#pragma once
// Definitions of the node template's basic operations: construction, chunk list,
// options, headers, annotations and timestamps. Included only by the files that
// instantiate the template for a record type (see qmDataInstantiation.h).
#include "CoreNodeVisitor.h"
#include "QMException.h"
#include "QMLog.h"
#include "RecordTraits.h"
#include "qmData.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace quelmar {

namespace detail {
/// First sample not before t; "before" compares the signed difference, so the
/// search stays right across a wrap of the tick counter.
template <class T, class It>
It lowerBoundByTime(It first, It last, tickType t) {
  // partition_point needs samples sorted by time. Example: t = 5 and a sample at 3 give a
  // difference of 2 > 0, so that sample lies before t; a sample at 5 gives 0 and is the result.
  return std::partition_point(
      first, last, [t](const T& sample) { return static_cast<int64_t>(t - RecordTraits<T>::timestamp(sample)) > 0; });
}

/// First sample after t (signed difference, as lowerBoundByTime).
template <class T, class It>
It upperBoundByTime(It first, It last, tickType t) {
  // A sample exactly at t gives a difference of 0 and counts as not after, so it is skipped.
  return std::partition_point(
      first, last, [t](const T& sample) { return static_cast<int64_t>(RecordTraits<T>::timestamp(sample) - t) <= 0; });
}
}  // namespace detail

template <class T>
qmData<T>::qmData(bool timestamped) : qmNode(timestamped), m_lastSample() {}

template <class T>
qmData<T>::qmData(bool timestamped, const Chunk& chunk) : qmNode(timestamped), m_lastSample() {
  m_chunks.push_back(makeDataChunkCopy<T>(chunk));
}

template <class T>
qmData<T>::qmData(bool timestamped, const T& record) : qmNode(timestamped), m_lastSample() {
  auto chunk = makeDataChunk<T>();
  chunk->samples.push_back(record);
  m_chunks.push_back(chunk);
}

template <class T>
qmData<T>::~qmData() {
  m_chunks.clear();
}

template <class T>
void qmData<T>::accept(CoreNodeVisitor& visitor) {
  visitor.visit(*this);
}

template <class T>
qmNode::Ptr_t qmData<T>::createEmpty() const {
  auto node = std::make_shared<qmData<T>>(timestamped() != 0);
  node->copySettingsFrom(*this);
  return node;
}

template <class T>
qmNode::Ptr_t qmData<T>::clone() const {
  std::shared_ptr<qmData<T>> node;
  if (m_chunks.empty()) {
    node = std::make_shared<qmData<T>>(timestamped() != 0);
  } else {
    // Only the newest chunk is copied; older chunks are not carried over.
    node = std::make_shared<qmData<T>>(timestamped() != 0, *m_chunks.back());
  }
  node->copySettingsFrom(*this);
  return node;
}

template <class T>
bool qmData<T>::empty() const {
  return m_chunks.empty();
}

template <class T>
bool qmData<T>::allChunksEmpty() const {
  // True also when there are no chunks at all.
  for (const auto& chunk : m_chunks) {
    if (!chunk->samples.empty()) {
      return false;
    }
  }
  return true;
}

template <class T>
void qmData<T>::appendData(const QMEvent& event) {
  RecordTraits<T>::append(*this, event);
}

template <class T>
double qmData<T>::getLastValue() const {
  // With no chunk, or an empty newest one, the value comes from m_lastSample, which
  // clearLastBuffer fills before clearing.
  if (!m_chunks.empty() && !m_chunks.back()->samples.empty()) {
    return RecordTraits<T>::lastValue(m_chunks.back()->samples.back());
  }
  return RecordTraits<T>::lastValue(m_lastSample);
}

template <class T>
std::size_t qmData<T>::chunkCount() const {
  return m_chunks.size();
}

namespace detail {
/// The options and last timestamp that new chunks take over from the newest one.
struct CarriedChunkState {
  // Copied field by field in both of() and applyTo(), so a new carried option has to be added to
  // both.
  uint8_t detectloss = 0;
  uint8_t fillholes = 0;
  uint8_t throwonloss = 0;
  tickType lasttimestamp = 0;

  template <class T>
  static CarriedChunkState of(const qmDataChunk<T>& chunk) {
    return CarriedChunkState{chunk.detectloss, chunk.fillholes, chunk.throwonloss, chunk.lasttimestamp};
  }
  template <class T>
  void applyTo(qmDataChunk<T>& chunk) const {
    chunk.detectloss = detectloss;
    chunk.fillholes = fillholes;
    chunk.throwonloss = throwonloss;
    chunk.lasttimestamp = lasttimestamp;
  }
};
}  // namespace detail

template <class T>
void qmData<T>::setChunkCount(std::size_t count) {
  // With no chunks, new chunks get the default zero options and timestamp.
  const detail::CarriedChunkState carried =
      m_chunks.empty() ? detail::CarriedChunkState{} : detail::CarriedChunkState::of(*m_chunks.back());
  // Growing appends at the newest end and shrinking drops from the oldest end, e.g. 3 chunks with
  // count 1 keep only the newest, and count 0 empties the node.
  while (m_chunks.size() < count) {
    auto chunk = makeDataChunk<T>();
    carried.applyTo(*chunk);
    m_chunks.push_back(chunk);
  }
  while (m_chunks.size() > count) {
    m_chunks.pop_front();
  }
}

template <class T>
void qmData<T>::grow(std::size_t count) {
  // Zero adds nothing; otherwise count new chunks carry the newest chunk's state.
  if (count == 0) {
    return;
  }
  setChunkCount(m_chunks.size() + count);
}

template <class T>
bool qmData<T>::alignToTimestamp(tickType& start) {
  return RecordTraits<T>::alignToTimestamp(*this, start);
}

template <class T>
void qmData<T>::setThrowOnSampleLoss(bool value) {
  // Only chunks that exist now change; chunks added later by setChunkCount copy the newest chunk's
  // value.
  for (auto& chunk : m_chunks) {
    chunk->throwonloss = value ? 1 : 0;
  }
}

template <class T>
void qmData<T>::setDetectSampleLoss(bool value) {
  for (auto& chunk : m_chunks) {
    chunk->detectloss = value ? 1 : 0;
  }
}

template <class T>
void qmData<T>::setFillHoles(bool value) {
  for (auto& chunk : m_chunks) {
    chunk->fillholes = value ? 1 : 0;
  }
}

template <class T>
typename qmData<T>::Chunk& qmData<T>::lastChunk() {
  // Both lastChunk overloads throw on an empty node, and so do the accessors built on them.
  if (m_chunks.empty()) {
    throwLastDataChunkNotFound();
  }
  return *m_chunks.back();
}

template <class T>
const typename qmData<T>::Chunk& qmData<T>::lastChunk() const {
  if (m_chunks.empty()) {
    throwLastDataChunkNotFound();
  }
  return *m_chunks.back();
}

template <class T>
tickType qmData<T>::lastChunkMinDelta() const {
  return lastChunk().mindelta;
}

template <class T>
ChunkHeader::Ptr_t qmData<T>::getChunkHeader(std::size_t index) const {
  // A bad index is refused like a missing chunk rather than walking off the list.
  if (index >= m_chunks.size()) {
    throwLastDataChunkNotFound();
  }
  // Index 0 is the oldest chunk; the list is walked, so the cost grows with the index.
  return (*std::next(m_chunks.begin(), static_cast<std::ptrdiff_t>(index)))->header;
}

template <class T>
ChunkHeader::Ptr_t qmData<T>::getLastChunkHeader() const {
  return lastChunk().header;
}

template <class T>
void qmData<T>::setLastChunkHeader(const ChunkHeader::Ptr_t& header) {
  Chunk& chunk = lastChunk();
  // A chunk's header is never null: a null argument would break every later reader.
  chunk.header = header ? header : makeChunkHeader();
}

template <class T>
Annotation::Ptr_t qmData<T>::getAnnotation(std::string id) const {
  // Chunks are searched oldest first and the first match wins.
  for (const auto& chunk : m_chunks) {
    if (Annotation::Ptr_t found = findAnnotation(*chunk, id)) {
      return found;
    }
  }
  QM_THROW(QMException("qmData has no Annotation with id '" + id + "'."));
}

template <class T>
const Annotation::Ptr_t qmData<T>::getConstAnnotation(std::string id) const {
  return getAnnotation(id);
}

template <class T>
void qmData<T>::addAnnotation(tickType createdTimestamp, std::string name, tickType tick, double d1, double d2,
                              double d3, std::string s1, std::string s2, std::string s3, int64_t i1, int64_t i2,
                              std::string s4) {
  // Goes to the first chunk whose header's created timestamp matches; with no match it only logs
  // an error, while looking up or removing an annotation throws.
  for (auto& chunk : m_chunks) {
    if (chunk->header->createdtimestamp == createdTimestamp) {
      chunk->annotations.push_back(makeAnnotation(name, tick, d1, d2, d3, s1, s2, s3, i1, i2, s4));
      return;
    }
  }
  QM_LOG(logging::error) << "Unable to create annotation '" << name << "'. Cannot find Chunk with created TS "
                         << createdTimestamp << ".";
}

template <class T>
void qmData<T>::removeAnnotation(std::string id) {
  // Stops after the first chunk that erased the id.
  for (auto& chunk : m_chunks) {
    if (eraseAnnotation(*chunk, id)) {
      return;
    }
  }
  QM_THROW(QMException("qmData has no Annotation with id '" + id + "'."));
}

template <class T>
void qmData<T>::updateLastTimestamp(tickType timestamp) {
  Chunk& chunk = lastChunk();
  // Depending on the record's traits, the newest sample's own timestamp and the header's changed
  // timestamp follow too; the chunk's lasttimestamp always does.
  if constexpr (RecordTraits<T>::kUpdateSampleTimestamp) {
    if (!chunk.samples.empty()) {
      RecordTraits<T>::setTimestamp(chunk.samples.back(), timestamp);
    }
  }
  if constexpr (RecordTraits<T>::kHeaderTracksChanges) {
    chunk.header->changedtimestamp = timestamp;
  }
  chunk.lasttimestamp = timestamp;
}

template <class T>
void qmData<T>::setLastTimestamp(tickType timestamp) {
  // Unlike updateLastTimestamp, only the chunk's field changes.
  lastChunk().lasttimestamp = timestamp;
}

template <class T>
tickType qmData<T>::getLastTimestamp() const {
  return lastChunk().lasttimestamp;
}

template <class T>
bool qmData<T>::isGapSample(const T& sample) const {
  return RecordTraits<T>::isGap(sample);
}

}  // namespace quelmar
