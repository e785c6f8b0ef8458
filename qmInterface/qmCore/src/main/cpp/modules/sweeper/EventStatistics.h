#pragma once
// Per-point statistics of one streamed signal while a sweep runs: running sums per
// measured quantity from which mean, standard deviation and power follow, and the
// test whether the point in progress has all the samples it needs. Samples are
// never stored; each one updates fixed-size accumulators in place.
#include "NodeTypes.h"
#include "StatAccumulator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

struct QMEvent;

/// All state of one signal's statistics. The fields are public because the sweep's
/// run loop and result writer read and move them between points; only the module's
/// worker thread touches an object, so nothing is locked.
class EventStatisticsBase {
 public:
  /// elementCount accumulators, all zero. Throws QMException when elementCount < 1.
  EventStatisticsBase(bool timestamped, int elementCount);
  /// The same, also keeping the device and signal indices and the unwrap switch
  /// (demodulator and impedance signals).
  EventStatisticsBase(bool timestamped, int elementCount, uint64_t deviceIndex, uint64_t signalIndex,
                      bool unwrapPhase);
  EventStatisticsBase(const EventStatisticsBase&) = delete;
  EventStatisticsBase& operator=(const EventStatisticsBase&) = delete;
  virtual ~EventStatisticsBase();

  /// Takes the records of event, from index `position` on, that belong to the point
  /// starting after startTimestamp; true once the point holds sampleCount samples
  /// (then `position` is the first record not looked at). The base takes nothing
  /// and returns false. Records the event declares but does not carry are ignored.
  virtual bool processEvent(const QMEvent& event, uint64_t startTimestamp, uint64_t sampleCount);

  /// Prepares the next point: every accumulator and `phaseOffset` zero. The last
  /// phase, last timestamp, indices and flags are kept, so a phase wrap between two
  /// points is still seen.
  void resetPoint() noexcept;

  std::vector<StatAccumulator> elements;  // sized at construction, never resized
  uint64_t lastTimestamp = 0;             // device ticks of the newest sample taken
  bool timestamped = false;               // the kind's records carry timestamps
  double phaseOffset = 0.0;               // multiples of 2 pi gathered during this point
  bool unwrapPhase = false;               // the derived phase includes phaseOffset
  double lastPhase = 0.0;                 // raw atan2 phase of the previous sample taken
  uint64_t deviceIndex = 0;               // the signal's device in the sweeper's device list
  uint64_t signalIndex = 0;               // demodulator or impedance channel number
  uint64_t pointIndex = 0;                // place of the accumulated point in the scan order
  uint64_t position = 0;                  // record index at which the last completed point stopped
};

/// The accumulation step for one value type. Accumulating kinds: double, long long,
/// qmDemodSample (8 elements), CoreImpedanceSample (11), qmAuxInSample (2),
/// CoreCounterSample (1). The others (qmScopeWave, qmDioSample, qmPwaWave,
/// std::string, CoreString, qmTreeChanged, CoreAsyncReply, CoreVectorData) take
/// nothing and never complete a point.
template <class T>
class EventStatistics final : public EventStatisticsBase {
 public:
  /// Throws QMException when elementCount is below what the kind fills.
  EventStatistics(bool timestamped, int elementCount);
  EventStatistics(bool timestamped, int elementCount, uint64_t deviceIndex, uint64_t signalIndex, bool unwrapPhase);
  bool processEvent(const QMEvent& event, uint64_t startTimestamp, uint64_t sampleCount) override;
};

extern template class EventStatistics<double>;
extern template class EventStatistics<long long>;
extern template class EventStatistics<qmDemodSample>;
extern template class EventStatistics<CoreImpedanceSample>;
extern template class EventStatistics<qmAuxInSample>;
extern template class EventStatistics<CoreCounterSample>;
extern template class EventStatistics<qmScopeWave>;
extern template class EventStatistics<qmDioSample>;
extern template class EventStatistics<qmPwaWave>;
extern template class EventStatistics<std::string>;
extern template class EventStatistics<CoreString>;
extern template class EventStatistics<qmTreeChanged>;
extern template class EventStatistics<CoreAsyncReply>;
extern template class EventStatistics<CoreVectorData>;

/// A new shared statistics object for value type T with elementCount zeroed
/// accumulators. Throws QMException when elementCount does not fit the kind.
template <class T>
std::shared_ptr<EventStatistics<T>> makeEventStatistics(bool timestamped, int elementCount) {
  return std::make_shared<EventStatistics<T>>(timestamped, elementCount);
}

/// The same for demodulator and impedance samples, which also keep the index of
/// their device, their channel number and the phase-unwrap switch.
template <class T>
std::shared_ptr<EventStatistics<T>> makeEventStatistics(bool timestamped, int elementCount, uint64_t deviceIndex,
                                                        uint64_t signalIndex, bool unwrapPhase) {
  return std::make_shared<EventStatistics<T>>(timestamped, elementCount, deviceIndex, signalIndex, unwrapPhase);
}

/// The statistics for the events of valueType at apiLevel: the kind that value
/// type's records belong to, its timestamped flag and the accumulators the kind
/// fills. Only demodulator and impedance samples keep deviceIndex, signalIndex and
/// unwrapPhase. nullptr for a value type without statistics (complex values, trigger
/// samples, unknown codes); the caller decides what that means.
std::shared_ptr<EventStatisticsBase> makeEventStatisticsFor(uint32_t valueType, int32_t apiLevel, uint64_t deviceIndex,
                                                            uint64_t signalIndex, bool unwrapPhase);

/// Bytes per record of a value type whose statistics accumulate; 0 for every other
/// value type, whose records the sweep never reads one by one.
std::size_t accumulatedRecordSize(uint32_t valueType);

}  // namespace quelmar
