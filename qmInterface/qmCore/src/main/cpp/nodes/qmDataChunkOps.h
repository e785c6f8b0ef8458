/*
 * Rearranges a node's chunk list: rotating or clearing the newest chunk for reuse, cutting the
 * first chunk at streaming transitions into new nodes, and copying, moving, recycling, swapping or
 * removing chunks between nodes of the same record type. Every operation that takes a target node
 * checks through sameKind that it holds the same record type. Chunks that are reused or recycled
 * take the options and last timestamp of the newest chunk through CarriedChunkState. The list is
 * kept oldest first: moves take from the front and append at the back.
 */
#pragma once
// Definitions of the node template's operations that reuse, cut, copy, move and
// prune chunks. Included only through qmDataInstantiation.h.
#include "qmDataImpl.h"

#include <algorithm>
#include <vector>

namespace quelmar {

namespace detail {
// Null when the node holds another record type or is null; the copy and transfer operations throw
// on that, while moveFirstChunkData just returns.
template <class T>
qmData<T>* sameKind(const qmNode::Ptr_t& node) {
  return dynamic_cast<qmData<T>*>(node.get());
}
}  // namespace detail

template <class T>
void qmData<T>::shiftBuffer() {
  // The oldest chunk becomes the newest: with fewer than two chunks there is no
  // newest one left to take options from, and the node must stay as it was.
  if (m_chunks.size() < 2) {
    throwLastDataChunkNotFound();
  }
  // The front chunk is popped before the newest is read, so with exactly two chunks the newest is
  // the one left in the list.
  ChunkPtr reused = m_chunks.front();
  m_chunks.pop_front();
  reused->clear();
  const Chunk& newest = *m_chunks.back();
  shrinkSampleCapacity(*reused, newest.samples.size());
  detail::CarriedChunkState::of(newest).applyTo(*reused);
  m_chunks.push_back(reused);
}

template <class T>
void qmData<T>::clearLastBuffer() {
  Chunk& chunk = lastChunk();
  // Captured before clear() so it can be put back afterwards; m_lastSample keeps the final value
  // so getLastValue still answers once the chunk is empty, and an already empty chunk leaves it
  // untouched.
  const detail::CarriedChunkState carried = detail::CarriedChunkState::of(chunk);
  const std::size_t held = chunk.samples.size();
  if (held > 0) {
    m_lastSample = chunk.samples.back();
  }
  chunk.clear();
  // The capacity passed on is twice what was held, e.g. 100 samples give 200.
  shrinkSampleCapacity(chunk, 2 * held);
  carried.applyTo(chunk);
}

template <class T>
void qmData<T>::split(std::vector<Ptr_t>& out, const StreamingTransitions_t& transitions, const std::string& path) {
  if constexpr (!RecordTraits<T>::kHasTimestamp) {
    // Values without timestamps cannot be cut: every segment gets the whole first chunk.
    if (transitions.empty()) {
      return;
    }
  }
  if (m_chunks.empty() || transitions.empty()) {
    QM_THROW(QMAPIException("No chunk available to split."));
  }
  const Chunk& first = *m_chunks.front();
  const auto& samples = first.samples;
  auto emit = [&](typename std::vector<T>::const_iterator from, typename std::vector<T>::const_iterator to) {
    auto node = std::make_shared<qmData<T>>(timestamped() != 0);
    auto chunk = makeDataChunk<T>();
    copyChunkMetadata(*chunk, first);
    chunk->samples.assign(from, to);
    node->m_chunks.push_back(chunk);
    node->m_lastSample = m_lastSample;
    out.push_back(node);
  };
  if constexpr (!RecordTraits<T>::kHasTimestamp) {
    // One whole copy per start/end pair, (transitions + 1) / 2 in all, so 3 or 4 transitions both
    // give 2 nodes.
    for (std::size_t i = 0; i < (transitions.size() + 1) / 2; ++i) {
      auto node = std::make_shared<qmData<T>>(timestamped() != 0, first);
      node->m_lastSample = m_lastSample;
      out.push_back(node);
    }
  } else if (timestamped() != 0) {
    // Transitions must come in time order, since each search resumes at pos, and only the first
    // chunk is cut. Example: samples at 10, 20, 30, 40 with a start at 15 and an end at 35 mark 20
    // as segment start and emit 20 and 30.
    auto pos = samples.begin();
    auto segmentStart = samples.begin();
    for (const auto& transition : transitions) {
      const tickType t = lookupStreamingTransition(transition, path);
      pos = detail::lowerBoundByTime<T>(pos, samples.end(), t);
      if (transition.segmentStart != 0) {
        segmentStart = pos;
      } else {
        // An end before any sample emits an empty node.
        emit(pos == samples.begin() ? pos : segmentStart, pos);
      }
    }
    // A segment still open after the last transition runs to the chunk's end.
    if (transitions.back().segmentStart != 0) {
      emit(segmentStart, samples.end());
    }
  } else if (transitions.back().keepWhole == 0) {
    emit(samples.begin(), samples.end());
  }
}

template <class T>
template <class Keep>
void qmData<T>::copyChunksTo(Ptr_t target, std::size_t count, Keep keep) const {
  // count must equal the chunk count exactly, even when keep then drops some chunks.
  if (count != m_chunks.size()) {
    QM_THROW(QMAPIException("Not enough or too many chunks available to copy."));
  }
  qmData<T>* node = detail::sameKind<T>(target);
  if (node == nullptr) {
    QM_THROW(QMAPIException("Nodes of different types cannot be transferred."));
  }
  node->setChunkedOutput(chunkedOutput() != 0);
  node->setEquisampled(equisampled() != 0);
  // Copies are made first so that copying a node into itself sees only the old chunks.
  ChunkList copies;
  for (const auto& chunk : m_chunks) {
    if (keep(*chunk)) copies.push_back(makeDataChunkCopy<T>(*chunk));
  }
  node->m_chunks.splice(node->m_chunks.end(), copies);
}

template <class T>
void qmData<T>::copyTo(Ptr_t target, std::size_t count) const {
  copyChunksTo(target, count, [](const qmDataChunk<T>&) { return true; });
}

template <class T>
void qmData<T>::copySelectedTo(Ptr_t target, std::size_t count) const {
  copyChunksTo(target, count, [](const qmDataChunk<T>& chunk) {
    return (chunk.header->status & ChunkHeader::kStatusSelected) != 0;
  });
}

template <class T>
void qmData<T>::transfer(Ptr_t target, std::size_t count) {
  qmData<T>* node = detail::sameKind<T>(target);
  if (node == nullptr) {
    QM_THROW(QMAPIException("Nodes of different types cannot be transferred."));
  }
  std::size_t moved = 0;
  // Chunk pointers move oldest first; on a shortfall the chunks already moved and m_lastSample
  // stay with the target before the throw.
  while (moved < count && !m_chunks.empty()) {
    node->m_chunks.push_back(m_chunks.front());
    m_chunks.pop_front();
    ++moved;
  }
  node->m_lastSample = m_lastSample;
  if (moved < count) {
    QM_THROW(QMAPIException("Not enough chunks available to transfer."));
  }
}

namespace detail {
/// Moves up to count of source's oldest chunks, cleared, to the end of target; each
/// takes the options and last timestamp of target's newest chunk. Returns how many moved.
template <class T>
std::size_t recycleChunks(std::list<typename qmDataChunk<T>::Ptr_t>& source,
                          std::list<typename qmDataChunk<T>::Ptr_t>& target, std::size_t count) {
  std::size_t moved = 0;
  while (moved < count && !source.empty()) {
    auto chunk = source.front();
    source.pop_front();
    chunk->clear();
    // Each chunk copies from the target's current back, which after the first pass is the chunk
    // recycled just before; into an empty target the first chunk keeps what clear() left.
    if (!target.empty()) {
      CarriedChunkState::of(*target.back()).applyTo(*chunk);
    }
    target.push_back(chunk);
    ++moved;
  }
  return moved;
}
}  // namespace detail

template <class T>
void qmData<T>::transferRecycle(Ptr_t target, std::size_t count) {
  qmData<T>* node = detail::sameKind<T>(target);
  if (node == nullptr) {
    QM_THROW(QMAPIException("Nodes of different types cannot be transferred."));
  }
  const std::size_t moved = detail::recycleChunks<T>(m_chunks, node->m_chunks, count);
  // Any shortfall is made up with new chunks, so the target always gains count chunks.
  node->grow(count - moved);
}

template <class T>
void qmData<T>::transferAndClear(Ptr_t target, std::size_t count) {
  qmData<T>* node = detail::sameKind<T>(target);
  if (node == nullptr) {
    QM_THROW(QMAPIException("Nodes of different types cannot be transferred."));
  }
  const std::size_t moved = detail::recycleChunks<T>(m_chunks, node->m_chunks, count);
  // Chunks recycled before the throw stay in the target.
  if (moved < count) {
    QM_THROW(QMAPIException("Not enough chunks available to transfer."));
  }
}

template <class T>
void qmData<T>::moveFirstChunkData(Ptr_t target) {
  qmData<T>* node = detail::sameKind<T>(target);
  if (node == nullptr || node->m_chunks.empty() || m_chunks.empty()) {
    return;
  }
  Chunk& destination = *node->m_chunks.back();
  ChunkPtr source = m_chunks.front();
  if (&destination == source.get()) {
    return;  // one chunk handed to itself: nothing to move
  }
  // Swapping hands the source's samples over without copying them; the target's old samples end up
  // in the source chunk, which is then dropped from this node's list.
  destination.samples.swap(source->samples);
  copyChunkMetadata(destination, *source);
  adoptChunkHeader(destination, source->header);
  m_chunks.pop_front();
}

template <class T>
void qmData<T>::removeEmptyChunks() {
  m_chunks.remove_if([](const ChunkPtr& chunk) { return chunk->samples.empty(); });
}

template <class T>
void qmData<T>::removeUnfinishedChunks() {
  // Only the newest chunk is checked, so at most one chunk goes.
  if (!m_chunks.empty() && (m_chunks.back()->header->flags & ChunkHeader::kFlagFinished) == 0) {
    m_chunks.pop_back();
  }
}

template <class T>
bool qmData<T>::removeChunk(tickType createdTimestamp) {
  auto found = std::find_if(m_chunks.begin(), m_chunks.end(), [createdTimestamp](const ChunkPtr& chunk) {
    return chunk->header->createdtimestamp == createdTimestamp;
  });
  if (found == m_chunks.end()) {
    return false;
  }
  const ChunkPtr removed = *found;
  const bool wasLast = removed == m_chunks.back();
  // Removes every list entry holding this pointer; the result is true only when that chunk was the
  // newest, and false both when none matched and when an older one went.
  m_chunks.remove(removed);
  return wasLast;
}

}  // namespace quelmar
