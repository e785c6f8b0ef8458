#pragma once
// The recorder's recording state and its once-per-buffer-period step: the buffered
// input of every polled node, the recorded segments or grids, the triggers and their
// pending events. Kept apart from the module so that tests can drive a period step on
// input trees they build themselves, without a server.
#include "ChunkMetaData.h"
#include "CoreNodeTree.h"
#include "TriggerEvent.h"
#include "qmTrigger.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelmar {

class ChunkNameGenerator;
class LogThrottle;
class TimeTracker;
struct TriggerSettings;

namespace impl {

/// What a period step reads of the module besides the recording state.
struct RecorderPeriodContext {
  const TriggerSettings& settings;
  double timeBase;         // seconds per device tick; 0 (or not finite) while no device is set
  int64_t historyLength;   // "historylength": result chunks kept per node
  bool awgControl;         // grid row from the trigger field
  bool endless;            // no count ends the measurement
  ChunkNameGenerator& names;
};

/// The step between two grid columns in ticks: the duration over the columns, at least
/// one tick, so that a short duration (or none) still gives distinct columns.
uint64_t gridColumnStep(const TriggerSettings& settings, double timeBase);
/// t moved by delta ticks, kept within 0 .. 2^64 - 1 instead of wrapping.
uint64_t shiftTicks(uint64_t t, int64_t delta);
/// a x b, or 2^64 - 1 when that does not fit.
uint64_t saturatingProduct(uint64_t a, uint64_t b);

/// Memory of one grid cell: the widest sample kind a cell holds (an impedance sample)
/// with its count of values.
extern const uint64_t kRecorderGridCellBytes;

/// With a grid mode set, throws QMAPIException when the grid of "0/grid/rows" x
/// "0/grid/cols" would take more memory than the grids' limit (GridSize.h).
void checkRecorderGridSize(const TriggerSettings& settings);
/// Whether a device clock is known: ticks can be computed.
bool timeBaseKnown(double timeBase);

/// Worker thread only, apart from the three atomics that progress and hasNewData read.
class RecorderRecording {
 public:
  using TriggerMap = std::map<std::string, qmTrigger::Ptr_t>;

  RecorderRecording();
  ~RecorderRecording();
  RecorderRecording(const RecorderRecording&) = delete;
  RecorderRecording& operator=(const RecorderRecording&) = delete;

  /// Records the ready trigger events (or, continuous, the whole period) into results
  /// and rotates the input buffers. Returns true when the recording reached its count
  /// (the module finishes). Throws the node operations' errors; the counters keep the
  /// events recorded before.
  bool processBufferPeriod(const RecorderPeriodContext& context);
  /// A continuous recording that is finished: what its running period has taken in goes
  /// into results as each node's newest chunk, as the period step would move it, so that
  /// the finished result holds every sample the recording took. Nothing in the other
  /// modes, nor when the running period holds no sample.
  void completeContinuousPeriod(const RecorderPeriodContext& context);
  /// A run that starts after the last one ended: the trigger events still pending and the
  /// samples the input buffers hold are the ended run's, and are dropped, so that none of
  /// them reaches the new run's result. inputFlags sets the emptied buffers up as new
  /// ones. Results stay.
  void dropEndedRunLeftovers(uint32_t inputFlags);
  /// Starts the count anew (a measurement starts or its source changes): counters,
  /// grid bookkeeping and triggers; results and pending events stay.
  void restart();
  /// Empties every result node; the nodes themselves stay.
  void clearHistory();
  /// The path of the trigger source's low-pass node, empty when the source names no device.
  static std::string lowpassNodePath(const TriggerSettings& settings);

  CoreNodeTree inputs;    // path -> two chunks: the previous and the current period
  CoreNodeTree results;   // path -> recorded segments or grids
  TriggerMap triggers;    // path -> trigger (a working one only for the source)
  TriggerEventQueue events;
  std::map<std::string, ChunkMetaData> bookkeeping;  // path -> grid being filled
  uint64_t latestTimestamp = 1;       // newest device time taken from the nodes
  uint64_t periodStartTimestamp = 1;  // latestTimestamp when the period began
  uint64_t historySize = 0;           // chunks each result node holds
  uint64_t triggerCount = 0;          // stamped into new chunks
  uint64_t periodTriggerCount = 0;
  std::atomic<uint64_t> completedRecordings{0};
  std::atomic<uint64_t> gridRowIndex{0};
  std::atomic<uint64_t> lastResultTimestamp{0};

 private:
  struct EventOutcome {
    bool complete = false;
    bool newChunk = false;
  };

  void drainLowpass(const std::string& lowpassPath);
  std::size_t takeReadyEvents(const RecorderPeriodContext& context, int64_t delayTicks);
  bool recordEvents(const RecorderPeriodContext& context, std::size_t count, int64_t delayTicks);
  qmNode& resultNodeFor(const std::string& path, const qmNode& input);
  void recordSegment(const RecorderPeriodContext& context, qmNode& result, const qmNode& input,
                     const TriggerEvent& event, uint64_t start, bool first);
  void recordGridRow(const RecorderPeriodContext& context, const std::string& path, qmNode& result,
                     const qmNode& input, const TriggerEvent& event, uint64_t start, EventOutcome& outcome);
  /// Rotates the input buffers, moves the period into results when continuous (its chunks
  /// stamped with stamp), and trims the history: the end of every period step.
  void closePeriod(const RecorderPeriodContext& context, uint64_t stamp);
  void recordContinuous(const RecorderPeriodContext& context, uint64_t stamp);
  void trimHistory(int64_t historyLength);

  std::shared_ptr<TimeTracker> m_clock;
  std::unique_ptr<LogThrottle> m_throttle;
};

}  // namespace impl
}  // namespace quelmar
