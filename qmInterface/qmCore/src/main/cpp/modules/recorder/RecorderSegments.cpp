// The recorder's period step: cut a segment (or a grid row) out of the buffered input
// around every trigger event whose data have arrived, or move the whole period in
// continuous recording, then rotate the input buffers.
#include "RecorderRecording.h"

#include "ChunkNameGenerator.h"
#include "GridSize.h"
#include "LogThrottle.h"
#include "PathLevels.h"
#include "Placeholders.h"
#include "ModuleHelpers.h"
#include "RecorderNodes.h"
#include "RecorderParams.h"
#include "SampleRecords.h"
#include "TimeTicks.h"
#include "TimeTracker.h"
#include "TriggerSettings.h"
#include "ValueNodes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quelmar {
namespace impl {

namespace {

// One warning per interval about events that wait for a device clock.
constexpr uint64_t kWaitingEventsWarningUs = 5000000;

// Type 0 with a grid mode is not continuous: that case is the frame-clock grid.
bool isContinuous(const TriggerSettings& s) { return s.type == 0 && s.gridMode == 0; }

// A row or column count that is not positive counts as 1.
uint32_t gridRowsOf(const TriggerSettings& s) { return s.gridRows > 0 ? static_cast<uint32_t>(s.gridRows) : 1u; }
uint32_t gridColsOf(const TriggerSettings& s) { return s.gridCols > 0 ? static_cast<uint32_t>(s.gridCols) : 1u; }

}  // namespace

const uint64_t kRecorderGridCellBytes = sizeof(CoreImpedanceSample) + sizeof(uint32_t);

// The row and column counts passed on are at least 1, so a non-positive setting is checked as a
// single row or column.
void checkRecorderGridSize(const TriggerSettings& settings) {
  if (settings.gridMode == 0) return;
  checkGridSize({gridRowsOf(settings), gridColsOf(settings), kRecorderGridCellBytes, "trigger/0/grid/rows",
                 "trigger/0/grid/cols"});
}

// The step is the duration divided by (time base × columns), in ticks. For example, a duration of
// 1 ms, a time base of 10 ns and 100 columns give about 1000 ticks. A duration of 0 gives a step
// of 1.
uint64_t gridColumnStep(const TriggerSettings& settings, double timeBase) {
  const int64_t step = ticksFromSeconds(settings.duration, timeBase * gridColsOf(settings));
  return step > 0 ? static_cast<uint64_t>(step) : 1u;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // The product a × b exceeds the maximum exactly when b > max / a; a = 0 gives 0. For example,
  // 2^32 × 2^32 saturates, because max / 2^32 = 2^32 − 1.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

uint64_t shiftTicks(uint64_t t, int64_t delta) {
  if (delta >= 0) {
    const auto up = static_cast<uint64_t>(delta);
    return t > std::numeric_limits<uint64_t>::max() - up ? std::numeric_limits<uint64_t>::max() : t + up;
  }
  // The magnitude of the most negative delta does not fit int64_t: negate unsigned.
  const uint64_t down = ~static_cast<uint64_t>(delta) + 1u;
  return t < down ? 0u : t - down;
}

// NaN, infinities, zero and negative time bases all count as unknown.
bool timeBaseKnown(double timeBase) { return std::isfinite(timeBase) && timeBase > 0; }

// The throttle reads m_clock, so each throttled warning needs m_clock->updateTime() first.
RecorderRecording::RecorderRecording()
    : m_clock(TimeTracker::create()), m_throttle(std::make_unique<LogThrottle>(m_clock, kWaitingEventsWarningUs)) {}

RecorderRecording::~RecorderRecording() = default;

// A device d with triggerIndex 2 gives "/d/trigger/2/lowpass".
std::string RecorderRecording::lowpassNodePath(const TriggerSettings& settings) {
  const std::string device = getDeviceFromPath(settings.nodePath);
  if (device.empty()) return {};
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "index", std::to_string(settings.triggerIndex));
  return substitutePlaceholders(variables, "/$device$/trigger/$index$/lowpass");
}

// Clearing the triggers makes feedTrigger create new ones from the current settings at their next
// event.
void RecorderRecording::restart() {
  gridRowIndex = 0;
  completedRecordings = 0;
  periodTriggerCount = 0;
  triggerCount = 0;
  bookkeeping.clear();
  triggers.clear();
}

// setChunkCount(0) empties each node. Clearing the bookkeeping makes a grid being filled start
// over.
void RecorderRecording::clearHistory() {
  for (auto& entry : results) entry.second->setChunkCount(0);
  historySize = 0;
  bookkeeping.clear();
}

// The low-pass samples are moved into the buffer before the buffers rotate. Without a known clock,
// events stay queued rather than being dropped. closePeriod runs in every case, so the buffers
// rotate even then.
bool RecorderRecording::processBufferPeriod(const RecorderPeriodContext& context) {
  const TriggerSettings& s = context.settings;
  drainLowpass(lowpassNodePath(s));
  bool finished = false;
  if (timeBaseKnown(context.timeBase)) {
    const int64_t delayTicks = ticksFromSeconds(s.delay, context.timeBase);
    const std::size_t ready = takeReadyEvents(context, delayTicks);
    if (ready != 0) finished = recordEvents(context, ready, delayTicks);
  } else if (!events.empty()) {
    m_clock->updateTime();
    QM_LOG_THROTTLED(*m_throttle, logging::warning,
                     "The device's time base is unknown: set 'trigger/device' to a device ID. "
                         << events.size() << " trigger events wait to be recorded.");
  }
  closePeriod(context, latestTimestamp);
  return finished;
}

void RecorderRecording::closePeriod(const RecorderPeriodContext& context, uint64_t stamp) {
  shiftBuffers(inputs);
  if (isContinuous(context.settings)) recordContinuous(context, stamp);
  trimHistory(context.historyLength);
}

// The stamp is the larger of the latest time and the last result stamp + 1. For example, a last
// stamp of 1000 with a latest time of 990 gives 1001.
void RecorderRecording::completeContinuousPeriod(const RecorderPeriodContext& context) {
  if (!isContinuous(context.settings)) return;
  const bool holdsSamples = std::any_of(inputs.begin(), inputs.end(),
                                        [](const auto& entry) { return !entry.second->allChunksEmpty(); });
  // Without samples the period step would only add an empty chunk to every node.
  if (!holdsSamples) return;
  // The newest time may lag the last step's stamp when only a stream behind the others came
  // since, and a finish may follow a step at once. Chunks are told apart and ordered by
  // their stamp (the HDF5 file's groups): an equal one would not be written, an older one
  // would be written before the chunks it follows.
  closePeriod(context, std::max(latestTimestamp, shiftTicks(lastResultTimestamp.load(), 1)));
}

// Triggers, counters and results are left untouched.
void RecorderRecording::dropEndedRunLeftovers(uint32_t inputFlags) {
  events.clear();
  for (auto& entry : inputs) setUpInputBuffers(*entry.second, inputFlags);
}

// Each trigger's collected filter samples, as (first, second) pairs, are appended to the last
// chunk of the low-pass node, then cleared. A node of another kind leaves them in the triggers. An
// empty double node throws.
void RecorderRecording::drainLowpass(const std::string& lowpassPath) {
  if (lowpassPath.empty() || triggers.empty()) return;
  const auto found = inputs.find(lowpassPath);
  if (found == inputs.end()) return;
  qmNode& node = *found->second;
  for (auto& entry : triggers) {
    auto* doubles = dynamic_cast<qmData<CoreDouble>*>(&node);
    if (doubles != nullptr) {
      if (doubles->empty()) throwLastDataChunkNotFound();
      auto& samples = doubles->lastChunk().samples;
      for (const auto& pair : entry.second->lowpassSamples) samples.push_back(CoreDouble{pair.first, pair.second});
      entry.second->lowpassSamples.clear();
    }
    // Only a node without timestamps takes the module's time: the operation would
    // otherwise restamp the newest filter sample.
    if (!node.timestamped()) node.updateLastTimestamp(latestTimestamp);
  }
}

std::size_t RecorderRecording::takeReadyEvents(const RecorderPeriodContext& context, int64_t delayTicks) {
  const int64_t halfMargin = ticksFromSeconds(kRecorderBufferMargin, context.timeBase) / 2;
  std::size_t ready = 0;
  // Signed and saturated at 0: an event near tick 0 (a forced trigger before any data)
  // is ready at once instead of wrapping to a time that never comes.
  while (ready < events.size() &&
         shiftTicks(shiftTicks(events[ready].timestamp, delayTicks), -halfMargin) <= periodStartTimestamp) {
    ++ready;
  }
  const auto history = static_cast<uint64_t>(std::max<int64_t>(context.historyLength, 0));
  // At most rows × historyLength events are kept. For example, 1 row, a history of 100 and 150
  // ready events erase the oldest 50. A history of 0 or less erases every ready event.
  const uint64_t maxKept = saturatingProduct(gridRowsOf(context.settings), history);
  if (ready > maxKept) {
    // Overload drops the oldest: they could not be kept anyway.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(ready - maxKept));
    ready = static_cast<std::size_t>(maxKept);
  }
  return ready;
}

// Every input node records each event before the event is popped. When the count is reached, true
// is returned at once and the later events stay queued. Without endless mode and with a count of 0
// or less, the first completed event finishes. With no input node, nothing is counted.
bool RecorderRecording::recordEvents(const RecorderPeriodContext& context, std::size_t count, int64_t delayTicks) {
  const TriggerSettings& s = context.settings;
  for (std::size_t i = 0; i < count && !events.empty(); ++i) {
    const TriggerEvent event = events.front();
    const uint64_t start = shiftTicks(event.timestamp, delayTicks);
    EventOutcome outcome;
    for (const auto& entry : inputs) {
      const qmNode& input = *entry.second;
      qmNode& result = resultNodeFor(entry.first, input);
      if (s.gridMode == 0) {
        recordSegment(context, result, input, event, start, i == 0);
        outcome.complete = true;
        outcome.newChunk = true;
      } else {
        recordGridRow(context, entry.first, result, input, event, start, outcome);
      }
      // Result chunks carry the start of the current period as their last timestamp.
      if (!result.empty()) result.setLastTimestamp(periodStartTimestamp);
    }
    ++gridRowIndex;
    events.pop_front();
    if (outcome.newChunk) {
      ++historySize;
      ++triggerCount;
    }
    lastResultTimestamp = latestTimestamp;
    if (outcome.complete) {
      if (completedRecordings < triggerCount) ++completedRecordings;
      if (!context.endless && completedRecordings >= static_cast<uint64_t>(std::max<int64_t>(s.count, 0))) {
        return true;
      }
    }
  }
  return false;
}

qmNode& RecorderRecording::resultNodeFor(const std::string& path, const qmNode& input) {
  auto found = results.find(path);
  if (found == results.end()) {
    qmNode::Ptr_t node = input.createEmpty();
    node->setChunkCount(static_cast<std::size_t>(historySize));
    node->setChunkedOutput(true);
    node->setEquisampled(true);
    found = results.emplace(path, node).first;
  }
  return *found->second;
}

// The window runs from start to start plus the duration. With retrigger set, every event after the
// first one of this step is appended to the last chunk instead of opening a new one. A header is
// made only when data were taken.
void RecorderRecording::recordSegment(const RecorderPeriodContext& context, qmNode& result, const qmNode& input,
                                      const TriggerEvent& event, uint64_t start, bool first) {
  const TriggerSettings& s = context.settings;
  // gridRowIndex is reset to 0 here for each node.
  gridRowIndex = 0;
  const uint64_t end = shiftTicks(start, ticksFromSeconds(s.duration, context.timeBase));
  const bool created = (!s.retrigger || first) ? result.createDataChunk(&input, start, end, event.timestamp, true)
                                               : result.appendToDataChunk(&input, start, end, event.timestamp, true);
  if (!created) return;
  ChunkHeader::Ptr_t header = makeTimestampedChunkHeader(start, context.names.nextName(start));
  header->triggernumber = triggerCount;
  header->flags |= ChunkHeader::kFlagFinished;
  header->gridrows = 0;
  header->gridcols = 0;
  header->gridmode = static_cast<uint32_t>(s.gridMode);
  header->gridrepetitions = 1;
  result.setLastChunkHeader(header);
}

void RecorderRecording::recordGridRow(const RecorderPeriodContext& context, const std::string& path, qmNode& result,
                                      const qmNode& input, const TriggerEvent& event, uint64_t start,
                                      EventOutcome& outcome) {
  const TriggerSettings& s = context.settings;
  // The grid may have been made larger while the run went on.
  checkRecorderGridSize(s);
  const uint32_t columns = gridColsOf(s);
  const uint32_t rows = gridRowsOf(s);
  const uint64_t columnDelta = gridColumnStep(s, context.timeBase);
  // Without a duration the grid is placed by the delay alone.
  const double offset = s.duration > 0 ? s.delay / s.duration * columns * static_cast<double>(columnDelta)
                                       : static_cast<double>(ticksFromSeconds(s.delay, context.timeBase));
  const uint64_t gridStart = shiftTicks(event.timestamp, ticksFromSeconds(offset, 1.0));
  if (context.awgControl) {
    // Under AWG control the row is taken from the trigger value's bits above bit 17. Otherwise the
    // row set by recordEvents is kept, except that it restarts at 0 while the result is empty.
    gridRowIndex = event.trigger >> 18;
  } else if (result.empty()) {
    gridRowIndex = 0;
  }
  // The row wraps: with 4 rows, index 6 becomes 2.
  if (gridRowIndex >= rows) gridRowIndex = gridRowIndex % rows;
  const auto inserted = bookkeeping.emplace(path, ChunkMetaData());
  ChunkMetaData& meta = inserted.first->second;
  const bool newEntry = inserted.second;
  // outcome is shared by all nodes of one event. Once one node completes its grid, every later
  // node of that event also closes its chunk and starts a new grid.
  if (gridRowIndex == 0 && meta.maxCount >= s.gridRepetitions) outcome.complete = true;
  if (outcome.complete) {
    if (!result.empty()) {
      ChunkHeader::Ptr_t done = result.getLastChunkHeader();
      done->flags |= ChunkHeader::kFlagFinished;
      done->changedtimestamp = start;
    }
    const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(s.count, 0));
    // The grid that reaches the count is only closed, and no new grid is begun.
    if (!context.endless && completedRecordings + 1 >= count) return;
  }
  const bool created = result.createDataChunkResampled(
      &input, meta, gridStart, columnDelta, event.timestamp, columns, static_cast<uint32_t>(s.gridMode),
      static_cast<uint32_t>(s.gridOperation), newEntry || outcome.complete, static_cast<std::size_t>(gridRowIndex),
      rows, static_cast<uint32_t>(s.gridDirection));
  if (created) {
    ChunkHeader::Ptr_t header = makeTimestampedChunkHeader(start, context.names.nextName(start));
    header->triggernumber = triggerCount;
    header->flags &= ~ChunkHeader::kFlagFinished;
    header->gridrows = rows;
    header->gridcols = columns;
    header->gridmode = static_cast<uint32_t>(s.gridMode);
    header->gridoperation = static_cast<uint32_t>(s.gridOperation);
    header->griddirection = static_cast<uint32_t>(s.gridDirection);
    header->gridrepetitions = s.gridRepetitions;
    header->gridcoldelta = static_cast<double>(columnDelta) * context.timeBase;
    header->gridcoloffset = offset * context.timeBase;
    header->gridrowdelta = 1.0;
    header->gridrowoffset = 0.0;
    result.setLastChunkHeader(header);
    outcome.newChunk = true;
  }
  // Kinds without a grid (texts, tree changes) record nothing and hold no chunk.
  if (result.empty()) return;
  // The change time and the active row are updated even when no new chunk was made.
  ChunkHeader::Ptr_t current = result.getLastChunkHeader();
  current->changedtimestamp = start;
  current->activerow = static_cast<uint32_t>(gridRowIndex);
}

// One header object is set on every non-empty result node. The stamp stored here is the one
// completeContinuousPeriod goes past.
void RecorderRecording::recordContinuous(const RecorderPeriodContext& context, uint64_t stamp) {
  transferNodeTree(inputs, results, 1);
  growNodesByOne(inputs);
  ChunkHeader::Ptr_t header = makeTimestampedChunkHeader(stamp, context.names.nextName(stamp));
  header->triggernumber = triggerCount;
  header->flags |= ChunkHeader::kFlagFinished;
  header->gridrows = 0;
  header->gridcols = 0;
  header->gridmode = static_cast<uint32_t>(context.settings.gridMode);
  header->gridrepetitions = 1;
  for (auto& entry : results) {
    if (!entry.second->empty()) entry.second->setLastChunkHeader(header);
  }
  lastResultTimestamp = stamp;
}

void RecorderRecording::trimHistory(int64_t historyLength) {
  // "historylength" bounds what is kept: without reads an endless recording would
  // otherwise grow without limit.
  const auto limit = static_cast<uint64_t>(std::max<int64_t>(historyLength, 0));
  for (auto& entry : results) {
    if (entry.second->chunkCount() > limit) entry.second->setChunkCount(static_cast<std::size_t>(limit));
  }
  historySize = std::min(historySize, limit);
}

}  // namespace impl
}  // namespace quelmar
