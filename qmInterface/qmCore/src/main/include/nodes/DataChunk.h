#pragma once
// One stretch of a node's samples with its loss-detection options and indicators,
// its header and its annotations, and the chunk-level helpers of the node operations.
#include "Annotation.h"
#include "ChunkHeader.h"
#include "NodeTypes.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

namespace detail {
/// Logs the "Buffer shrinking" line at severity debug (kept out of the template).
void logBufferShrinking(std::size_t capacity, std::size_t target);
}  // namespace detail

/// A chunk of samples of type T, held by a node through a shared pointer. Not
/// thread-safe: the owner of the node serialises every access.
template <class T>
class qmDataChunk {
 public:
  using Ptr_t = std::shared_ptr<qmDataChunk<T>>;

  qmDataChunk() : header(makeChunkHeader()) {}
  /// Copies options, indicators, trigger, last timestamp and samples; the header is
  /// cloned so the two chunks never share one; annotations are never copied.
  qmDataChunk(const qmDataChunk& other)
      : detectloss(other.detectloss),
        fillholes(other.fillholes),
        throwonloss(other.throwonloss),
        mindelta(other.mindelta),
        pending(other.pending),
        dataloss(other.dataloss),
        blockloss(other.blockloss),
        ratechange(other.ratechange),
        invalidtimestamp(other.invalidtimestamp),
        trigger(other.trigger),
        lasttimestamp(other.lasttimestamp),
        samples(other.samples),
        header(other.header ? other.header->clone() : makeChunkHeader()) {}
  qmDataChunk& operator=(const qmDataChunk&) = delete;
  ~qmDataChunk() {
    annotations.clear();
    header.reset();
  }

  /// Empties the samples (capacity kept), zeroes every number and gives the chunk a
  /// fresh header; the annotations stay.
  void clear() {
    samples.clear();
    detectloss = fillholes = throwonloss = 0;
    mindelta = 0;
    pending = dataloss = blockloss = ratechange = invalidtimestamp = 0;
    trigger = 0;
    lasttimestamp = 0;
    header = makeChunkHeader();
  }

  uint8_t detectloss = 0;
  uint8_t fillholes = 0;
  uint8_t throwonloss = 0;
  uint64_t mindelta = 0;
  uint8_t pending = 0;
  uint8_t dataloss = 0;
  uint8_t blockloss = 0;
  uint8_t ratechange = 0;
  uint8_t invalidtimestamp = 0;
  tickType trigger = 0;
  tickType lasttimestamp = 0;
  std::vector<T> samples;
  ChunkHeader::Ptr_t header;  // never null
  std::list<Annotation::Ptr_t> annotations;
};

template <class T>
typename qmDataChunk<T>::Ptr_t makeDataChunk() {
  return std::make_shared<qmDataChunk<T>>();
}

template <class T>
typename qmDataChunk<T>::Ptr_t makeDataChunkCopy(const qmDataChunk<T>& chunk) {
  return std::make_shared<qmDataChunk<T>>(chunk);
}

/// Copies options, mindelta, the indicators, trigger and lasttimestamp.
template <class T>
void copyChunkMetadata(qmDataChunk<T>& target, const qmDataChunk<T>& source) {
  target.detectloss = source.detectloss;
  target.fillholes = source.fillholes;
  target.throwonloss = source.throwonloss;
  target.mindelta = source.mindelta;
  target.pending = source.pending;
  target.dataloss = source.dataloss;
  target.blockloss = source.blockloss;
  target.ratechange = source.ratechange;
  target.invalidtimestamp = source.invalidtimestamp;
  target.trigger = source.trigger;
  target.lasttimestamp = source.lasttimestamp;
}

/// For a just-cleared chunk expected to hold about n samples: gives memory back only
/// when the buffer is more than twice that and n is above 20, so small and steady
/// buffers are never reallocated. Never grows a buffer.
template <class T>
void shrinkSampleCapacity(qmDataChunk<T>& chunk, std::size_t n) {
  if (n <= 20 || chunk.samples.capacity() <= 2 * n) {
    return;
  }
  detail::logBufferShrinking(chunk.samples.capacity(), n);
  std::vector<T> fresh;
  fresh.reserve(n);
  fresh.assign(chunk.samples.begin(), chunk.samples.end());
  chunk.samples.swap(fresh);
}

/// The first annotation named id, or null.
template <class T>
Annotation::Ptr_t findAnnotation(const qmDataChunk<T>& chunk, const std::string& id) {
  for (const auto& annotation : chunk.annotations) {
    if (annotation->name == id) {
      return annotation;
    }
  }
  return nullptr;
}

/// Erases the first annotation named id; false when there is none.
template <class T>
bool eraseAnnotation(qmDataChunk<T>& chunk, const std::string& id) {
  for (auto it = chunk.annotations.begin(); it != chunk.annotations.end(); ++it) {
    if ((*it)->name == id) {
      chunk.annotations.erase(it);
      return true;
    }
  }
  return false;
}

namespace detail {
/// Carries colour and name of the old header into the new one where the old status
/// asks for it (non-template part of adoptChunkHeader).
void carryHeaderKeeps(const ChunkHeader& oldHeader, ChunkHeader& newHeader);
}  // namespace detail

/// Makes the chunk hold newHeader (shared, not copied), keeping the old colour and
/// name where the old header's status bits ask for it.
template <class T>
void adoptChunkHeader(qmDataChunk<T>& chunk, const ChunkHeader::Ptr_t& newHeader) {
  const ChunkHeader::Ptr_t old = chunk.header;
  chunk.header = newHeader;
  if (old && newHeader && old != newHeader) {
    detail::carryHeaderKeeps(*old, *newHeader);
  }
}

}  // namespace quelmar
