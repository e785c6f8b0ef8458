#include "ScopeProcessorBase.h"

#include "ChunkHeader.h"
#include "ChunkNameGenerator.h"
#include "LogThrottle.h"
#include "SecondsTimeout.h"
#include "TimeTracker.h"

#include <chrono>

namespace quelmar {
namespace impl {

namespace {
// A growing pass-through segment is announced as new data at most this often.
constexpr std::chrono::seconds kUpdateInterval{10};
// The invalid-segment warning of a path is written at most this often.
constexpr uint64_t kInvalidWarningIntervalUs = 5000000;
// The size one wave record counts in a history entry, besides its samples.
constexpr uint64_t kWaveRecordBytes = 240;
}  // namespace

ScopeProcessorBase::ScopeProcessorBase(ScopeSettings* settings, std::shared_ptr<ScopeNode> node,
                                       std::shared_ptr<TimeTracker> clock, ChunkNameGenerator* chunkNames)
    : m_settings(settings),
      m_node(std::move(node)),
      m_clock(std::move(clock)),
      m_chunkNames(chunkNames),
      m_updateTimeout(std::make_unique<SecondsTimeout>(*m_clock, kUpdateInterval, 0)),
      m_logThrottle(std::make_unique<LogThrottle>(m_clock, kInvalidWarningIntervalUs)) {}

ScopeProcessorBase::~ScopeProcessorBase() = default;

void ScopeProcessorBase::blockAdded(ScopeChunk&) {}

ScopeChunk& ScopeProcessorBase::newHistoryEntry(const std::shared_ptr<ChunkHeader>& header) {
  const uint64_t limit = m_settings->historyLength;
  if (limit >= 2 && m_node->chunkCount() >= limit) m_node->setChunkCount(static_cast<std::size_t>(limit - 1));
  m_node->grow(1);
  m_node->setLastChunkHeader(header);
  return m_node->lastChunk();
}

uint64_t ScopeProcessorBase::entrySizeBytes(const ScopeChunk& chunk) {
  uint64_t bytes = 0;
  for (const qmScopeWave& wave : chunk.samples) {
    bytes += kWaveRecordBytes + wave.waveint16.capacity() * sizeof(int16_t) +
             wave.waveint32.capacity() * sizeof(int32_t) + wave.wavefloat.capacity() * sizeof(float);
  }
  return bytes;
}

}  // namespace impl
}  // namespace quelmar
