#pragma once
// What every scope processor is: the owner of one wave path's history entries, told by
// the shot assembly where to assemble a segment and when the segment is complete.
#include "ScopeSettings.h"
#include "WaveNodes.h"

#include <cstdint>
#include <memory>

namespace quelmar {

struct ChunkHeader;
class ChunkNameGenerator;
class LogThrottle;
class SecondsTimeout;
class TimeTracker;

namespace impl {

using ScopeNode = qmData<qmScopeWave>;
using ScopeChunk = qmDataChunk<qmScopeWave>;

/// Worker thread only. Holds the module's settings, chunk names and clock by pointer:
/// the module owns them and outlives its processors.
class ScopeProcessorBase {
 public:
  ScopeProcessorBase(ScopeSettings* settings, std::shared_ptr<ScopeNode> node, std::shared_ptr<TimeTracker> clock,
                     ChunkNameGenerator* chunkNames);
  virtual ~ScopeProcessorBase();
  ScopeProcessorBase(const ScopeProcessorBase&) = delete;
  ScopeProcessorBase& operator=(const ScopeProcessorBase&) = delete;

  /// The shot settings of the path changed: start over with a new recording.
  virtual void reset() = 0;
  /// The chunk whose last wave the segment started by wave is assembled into.
  virtual std::shared_ptr<ScopeChunk> beginSegment(const qmScopeWave& wave) = 0;
  /// The segment in chunk is complete (every sample of it assembled).
  virtual void endSegment(ScopeChunk& chunk) = 0;
  /// A block that does not end its segment was assembled into chunk.
  virtual void blockAdded(ScopeChunk& chunk);

  /// Recordings finished since the processor was made or reset.
  int64_t records() const { return m_records; }
  /// Progress of this path, 0 to 1.
  double progress() const { return m_progress; }

 protected:
  /// A new last entry of the node with header, after dropping the oldest entries
  /// beyond historylength - 1 (historylength 0 and 1 keep every entry).
  ScopeChunk& newHistoryEntry(const std::shared_ptr<ChunkHeader>& header);
  /// The size the header reports for a history entry: each wave record and the
  /// capacity of its sample buffers.
  static uint64_t entrySizeBytes(const ScopeChunk& chunk);

  ScopeSettings* const m_settings;
  const std::shared_ptr<ScopeNode> m_node;
  const std::shared_ptr<TimeTracker> m_clock;
  ChunkNameGenerator* const m_chunkNames;
  /// Paces the partial-data notices of a growing segment.
  std::unique_ptr<SecondsTimeout> m_updateTimeout;
  /// Throttles the invalid-segment warning.
  std::unique_ptr<LogThrottle> m_logThrottle;
  int64_t m_records = 0;
  double m_progress = 0.0;
};

}  // namespace impl
}  // namespace quelmar
