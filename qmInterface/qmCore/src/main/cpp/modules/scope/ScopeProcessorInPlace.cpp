/*
 * Holds the steps shared by processors that reuse one private chunk for incoming segments and
 * write one float history entry per recording. beginSegment refills the private chunk. A
 * subclass's endSegment then calls acceptSegment, which checks order and flags and opens or
 * reopens the entry. The subclass writes its values through outputWave and ends with
 * finishSegment. Between calls the processor keeps the expected segment number, the skip flag and
 * the new-record flag.
 */
#include "ScopeProcessorInPlace.h"

#include "ChunkHeader.h"
#include "ChunkNameGenerator.h"
#include "CoreNodeTree.h"
#include "LogThrottle.h"
#include "QMLog.h"
#include "ScopeWaveFields.h"
#include "SecondsTimeout.h"

#include <utility>

namespace quelmar {
namespace impl {

namespace {
// Output values of one recording (all channels): a bogus segment count must not make
// the history entry exhaust memory. 1 GiB of floats is far above any real recording.
constexpr uint64_t kScopeMaxRecordValues = uint64_t{1} << 28;
}  // namespace

// The next accepted segment opens a fresh entry, ordering restarts at segment 0, and progress is
// counted by segment again because m_records is 0.
void ScopeProcessorInPlace::reset() {
  m_newRecord = true;
  m_expectedSegment = 0;
  m_skipToNextRecord = false;
  m_records = 0;
}

std::shared_ptr<ScopeChunk> ScopeProcessorInPlace::beginSegment(const qmScopeWave& wave) {
  m_inPlaceChunk->header = makeTimestampedChunkHeader(wave.firstsampletimestamp, "");
  if (m_inPlaceChunk->samples.empty()) {
    m_inPlaceChunk->samples.push_back(scopeWaveFields(wave));
    return m_inPlaceChunk;
  }
  // scopeWaveFields copies no sample buffers, so assigning its result would drop their memory; the
  // buffers are moved out first and moved back afterwards.
  qmScopeWave& last = m_inPlaceChunk->samples.back();
  ScopeSampleBuffer<int16_t> int16 = std::move(last.waveint16);
  ScopeSampleBuffer<int32_t> int32 = std::move(last.waveint32);
  ScopeSampleBuffer<float> floats = std::move(last.wavefloat);
  last = scopeWaveFields(wave);
  // Emptied, not freed: the next segment of the same size needs no allocation.
  int16.clear();
  int32.clear();
  floats.clear();
  last.waveint16 = std::move(int16);
  last.waveint32 = std::move(int32);
  last.wavefloat = std::move(floats);
  return m_inPlaceChunk;
}

// Returns false only for an out-of-order segment while skipping; otherwise it logs any gap and
// resynchronises on the segment received. Example: total 4, expected 3, segment 3 arrives: it is
// in order, and the next expected segment wraps to 0.
bool ScopeProcessorInPlace::orderSegment(uint32_t segment, uint32_t total, bool& inOrder) {
  inOrder = segment == m_expectedSegment;
  if (!inOrder && m_skipToNextRecord) return false;
  if (!inOrder) {
    QM_LOG(logging::warning) << "Segments lost: received segment " << segment << ", expected " << m_expectedSegment;
  }
  m_skipToNextRecord = false;
  m_expectedSegment = segment + 1 >= total ? 0 : segment + 1;
  return true;
}

SegmentAcceptance ScopeProcessorInPlace::acceptSegment(ScopeChunk& chunk, uint64_t outputLength) {
  qmScopeWave& wave = chunk.samples.back();
  const uint32_t segment = wave.segmentnumber;
  const uint32_t total = wave.totalsegments;
  bool inOrder = false;
  // Order is checked before the range, so the range check below overrides the expectation that
  // orderSegment just set.
  bool process = orderSegment(segment, total, inOrder);
  // An out-of-range segment starts skipping. Only a segment 0 is taken next, because orderSegment
  // drops every out-of-order segment while skipping.
  if (segment >= total) {
    QM_LOG(logging::warning) << "Scope segment number higher than configured segments - skipping until next "
                                "record. Using API level larger than 4 may resolve this issue.";
    m_expectedSegment = 0;
    m_skipToNextRecord = true;
    return {};
  }
  // The segment is dropped and its flags are published as the error, but orderSegment has already
  // advanced, so the next segment still counts as in order.
  if (wave.flags != 0) {
    QM_LOG_THROTTLED(*m_logThrottle, logging::warning, "Invalid scope segment - skipping");
    m_settings->error = wave.flags;
    m_settings->errorChanged = true;
    return {};
  }
  if (!process) return {};
  // Example: 2 channels, 8 segments and 1024 values per segment give 16384 values, far below the
  // limit. The product is formed in 64 bits.
  const uint64_t entryValues = uint64_t{wave.enabledchannels} * total * outputLength;
  if (entryValues > kScopeMaxRecordValues) {
    QM_LOG_THROTTLED(*m_logThrottle, logging::warning,
                     "Scope recording of " << entryValues << " values exceeds the limit of " << kScopeMaxRecordValues
                                           << " - skipping");
    return {};
  }
  fillMissingScaling(wave, m_settings->externalScaling);
  // Without lastReplace each segment 0 opens a new entry; with it, segment 0 overwrites the last
  // entry once one exists.
  if (!m_settings->lastReplace && segment == 0) m_newRecord = true;
  if (m_newRecord) {
    openEntry(chunk, wave, outputLength);
  } else if (segment == 0) {
    // The recording replaces the one in the last entry.
    outputWave().flags = kScopeFlagTotalSamples;
    m_settings->error = wave.flags;
    m_settings->errorChanged = true;
    m_node->getLastChunkHeader()->flags &= ~ChunkHeader::kFlagFinished;
  }
  qmScopeWave& output = outputWave();
  output.timestamp = wave.timestamp;
  output.firstsampletimestamp = wave.firstsampletimestamp;
  output.triggertimestamp = wave.triggertimestamp;
  output.segmentnumber = wave.segmentnumber;
  output.sequencenumber = wave.sequencenumber;
  output.flags |= wave.flags;
  if (!inOrder) output.flags |= kScopeFlagOutOfOrder;
  // Example: in the first recording, segment 1 of 4 gives 0.5; after one finished recording
  // progress stays 1.0.
  m_progress = m_records >= 1 ? 1.0 : static_cast<double>(segment + 1) / output.totalsegments;
  return {true, m_progress};
}

// Clones the private chunk's header, names the clone and sizes a zero-filled float buffer for all
// enabled channels, segments and values per segment. Example: 4 segments of 1024 give 4096 values
// per channel.
void ScopeProcessorInPlace::openEntry(const ScopeChunk& chunk, const qmScopeWave& wave, uint64_t outputLength) {
  std::shared_ptr<ChunkHeader> header = chunk.header->clone();
  ScopeChunk& entry = newHistoryEntry(header);
  header->name = m_chunkNames->nextName(header->createdtimestamp);
  entry.samples.push_back(scopeWaveFields(wave));
  qmScopeWave& output = entry.samples.back();
  const uint64_t total = wave.totalsegments;
  // Format 2 takes the float branch of missingScaling, and kScopeFlagTotalSamples makes
  // samplesPerChannel use totalsamples rather than the samplecount of 0.
  output.sampleformat = 2;
  output.flags |= kScopeFlagTotalSamples;
  output.wavefloat.assign(static_cast<std::size_t>(wave.enabledchannels * total * outputLength), 0.0f);
  output.totalsamples = total * outputLength;
  output.samplecount = 0;
  header->gridrows = static_cast<uint32_t>(total);
  header->gridcols = static_cast<uint32_t>(outputLength);
  header->chunksizebytes = entrySizeBytes(entry);
  m_newRecord = false;
  m_settings->error = wave.flags;
  m_settings->errorChanged = true;
}

qmScopeWave& ScopeProcessorInPlace::outputWave() { return m_node->lastChunk().samples.back(); }

// The recording's last segment marks the entry finished and counts a record, which pins progress
// at 1.0 from then on.
void ScopeProcessorInPlace::finishSegment(const ScopeChunk& chunk) {
  m_updateTimeout->restart();
  const qmScopeWave& wave = chunk.samples.back();
  m_node->setLastTimestamp(wave.timestamp);
  if (wave.segmentnumber + 1 >= wave.totalsegments) {
    m_node->getLastChunkHeader()->flags |= ChunkHeader::kFlagFinished;
    ++m_records;
  }
}

}  // namespace impl
}  // namespace quelmar
