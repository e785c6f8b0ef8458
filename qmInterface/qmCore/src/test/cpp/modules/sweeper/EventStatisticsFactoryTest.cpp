// Which statistics a value type gets (kind, timestamp flag, accumulators, the channel
// kept by demodulator and impedance samples), and the record sizes the sweep reads.
#include "EventStatistics.h"

#include "CoreVectorData.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelmar {
namespace {

using KindCheck = bool (*)(const EventStatisticsBase&);

template <class T>
bool isKind(const EventStatisticsBase& statistics) {
  // The factory returns the base type, so the concrete EventStatistics<T> can only be found by a
  // checked downcast.
  return dynamic_cast<const EventStatistics<T>*>(&statistics) != nullptr;
}

struct FactoryCase {
  const char* name;
  uint32_t valueType;
  int32_t apiLevel;
  KindCheck kind;
  bool timestamped;
  std::size_t elements;
  // Set for the kinds that keep the device and signal indices and the unwrap flag passed to the
  // factory.
  bool keepsChannel;
};

// Only value type 38 depends on the API level: level 5 builds std::string statistics and level 6
// builds CoreString. The element counts are 8 for demodulator, 11 for impedance and 2 for aux-in
// samples.
const FactoryCase kFactoryCases[] = {
    {"double", 1, 6, &isKind<double>, false, 1, false},
    {"double with timestamp", 32, 6, &isKind<double>, true, 1, false},
    {"integer", 2, 6, &isKind<long long>, false, 1, false},
    {"integer with timestamp", 33, 6, &isKind<long long>, true, 1, false},
    {"demodulator sample", 3, 6, &isKind<qmDemodSample>, true, 8, true},
    {"impedance sample", 68, 6, &isKind<CoreImpedanceSample>, true, 11, true},
    {"aux-in sample", 5, 6, &isKind<qmAuxInSample>, true, 2, false},
    {"counter sample", 46, 6, &isKind<CoreCounterSample>, true, 1, false},
    {"oldest scope layout", 4, 6, &isKind<qmScopeWave>, false, 1, false},
    {"scope wave", 35, 6, &isKind<qmScopeWave>, true, 1, false},
    {"extended scope wave", 36, 6, &isKind<qmScopeWave>, true, 1, false},
    {"DIO sample", 6, 6, &isKind<qmDioSample>, true, 1, false},
    {"PWA wave", 8, 6, &isKind<qmPwaWave>, true, 1, false},
    {"byte array", 7, 6, &isKind<std::string>, false, 1, false},
    {"time-stamped byte array at level 5", 38, 5, &isKind<std::string>, true, 1, false},
    {"time-stamped byte array at level 6", 38, 6, &isKind<CoreString>, true, 1, false},
    {"tree change", 16, 6, &isKind<qmTreeChanged>, false, 1, false},
    {"tree change with timestamp", 48, 6, &isKind<qmTreeChanged>, true, 1, false},
    {"asynchronous reply", 50, 6, &isKind<CoreAsyncReply>, true, 1, false},
    {"vector", 67, 6, &isKind<CoreVectorData>, true, 1, false},
};

TEST(EventStatisticsFactory, KindPerValueType) {
  for (const auto& c : kFactoryCases) {
    SCOPED_TRACE(c.name);
    // Device 2, signal 5 and unwrap true are passed each time; kinds that don't keep the channel
    // must report 0, 0 and false.
    const auto statistics = makeEventStatisticsFor(c.valueType, c.apiLevel, 2, 5, true);
    ASSERT_NE(statistics, nullptr);
    EXPECT_TRUE(c.kind(*statistics));
    EXPECT_EQ(statistics->timestamped, c.timestamped);
    EXPECT_EQ(statistics->elements.size(), c.elements);
    EXPECT_EQ(statistics->deviceIndex, c.keepsChannel ? 2u : 0u);
    EXPECT_EQ(statistics->signalIndex, c.keepsChannel ? 5u : 0u);
    EXPECT_EQ(statistics->unwrapPhase, c.keepsChannel);
  }
}

TEST(EventStatisticsFactory, ValueTypesWithoutStatistics) {
  // The factory returns null for these types; 1000 is far outside any listed type.
  for (uint32_t valueType : {34u, 47u, 0u, 9u, 1000u}) {
    SCOPED_TRACE(valueType);
    EXPECT_EQ(makeEventStatisticsFor(valueType, 6, 0, 0, false), nullptr);
  }
}

TEST(EventStatisticsFactory, RecordSizesOfAccumulatingKindsOnly) {
  struct Case {
    uint32_t valueType;
    std::size_t size;
  };
  // The sizes match the record layouts written in EventStatisticsTest: 8 for a bare double or
  // integer, 16 with a tick, 16 for a counter (tick, two 32-bit words), 24 for aux-in (tick, two
  // doubles), 64 for demodulator and 80 for impedance. Every kind that keeps no sums reads 0.
  const Case cases[] = {{1, 8},  {2, 8},  {32, 16}, {33, 16}, {46, 16}, {5, 24}, {3, 64}, {68, 80},
                        {34, 0}, {6, 0},  {47, 0},  {50, 0},  {16, 0},  {48, 0}, {7, 0},  {38, 0},
                        {4, 0},  {35, 0}, {8, 0},   {67, 0},  {0, 0},   {1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueType);
    EXPECT_EQ(accumulatedRecordSize(c.valueType), c.size);
  }
}

}  // namespace
}  // namespace quelmar
