/*
 * Writes every segment straight into a history entry of its own, keeping the device's sample
 * format. blockAdded refreshes scaling, size and progress as blocks arrive. endSegment finishes
 * the entry and counts a record.
 */
#include "ScopeProcessorPassThrough.h"

#include "ChunkHeader.h"
#include "ChunkNameGenerator.h"
#include "CoreNodeTree.h"
#include "ScopeWaveFields.h"
#include "SecondsTimeout.h"

namespace quelmar {
namespace impl {

std::shared_ptr<ScopeChunk> ScopeProcessorPassThrough::beginSegment(const qmScopeWave& wave) {
  const std::string name = m_chunkNames->nextName(wave.firstsampletimestamp);
  ScopeChunk& entry = newHistoryEntry(makeTimestampedChunkHeader(wave.firstsampletimestamp, name));
  entry.samples.push_back(scopeWaveFields(wave));
  m_progress = 0.0;
  // The node's last chunk is the entry just created, returned so that blocks are assembled into
  // it.
  return m_node->chunks().back();
}

void ScopeProcessorPassThrough::blockAdded(ScopeChunk& chunk) {
  qmScopeWave& wave = chunk.samples.back();
  fillMissingScaling(wave, m_settings->externalScaling);
  chunk.header->chunksizebytes = entrySizeBytes(chunk);
  // The node's timestamp moves only once the update timeout has expired, which limits how often
  // new data is signalled.
  if (m_updateTimeout->expired()) {
    m_updateTimeout->restart();
    m_node->setLastTimestamp(wave.timestamp);
  }
  // Example: 512 of 2048 samples gives 0.25. After the first record, or with a totalsamples of 0,
  // progress is 1.0.
  m_progress = m_records < 1 && wave.totalsamples != 0
                   ? static_cast<double>(wave.samplecount) / static_cast<double>(wave.totalsamples)
                   : 1.0;
}

void ScopeProcessorPassThrough::endSegment(ScopeChunk& chunk) {
  chunk.header->flags |= ChunkHeader::kFlagFinished;
  ++m_records;
  m_progress = 1.0;
}

}  // namespace impl
}  // namespace quelmar
