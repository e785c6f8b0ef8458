// Which trigger each node gets, for every value type and trigger type, in both modules.
#include "CreateNodeTrigger.h"
#include "EventBuilder.h"
#include "QMEvent.h"
#include "QMException.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "TriggerSettings.h"
#include "qmAnalogTrigger.h"
#include "qmChangeTrigger.h"
#include "qmDigitalTrigger.h"
#include "qmEventCountTrigger.h"
#include "qmHWTrigger.h"
#include "qmPulseTrigger.h"
#include "qmTrackingEdgeTrigger.h"
#include "qmTrackingPulseTrigger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace quelmar {
namespace {

// Every trigger in these tests is built for this node path, and the settings name the same path,
// so only a call with a different path shows what happens when the two do not match.
const std::string kSource = "/dev1/demods/0/sample";

using Classes = std::vector<std::type_index>;  // per trigger type 1 to 8

// The plain qmTrigger type is what the tables expect wherever a value type and trigger type get no
// specialised trigger.
std::type_index base() { return typeid(qmTrigger); }

/// The expected class per value type code and trigger type, in the recorder; codes
/// that are absent throw on the source path.
std::map<uint32_t, Classes> recorderTable() {
  // Each row holds eight entries; entry k is the class for trigger type k + 1, so entry 0 is type
  // 1 and entry 4 is type 5.
  const auto b = base();
  std::map<uint32_t, Classes> t;
  for (uint32_t code : {1u, 32u}) {
    t[code] = {typeid(qmAnalogTrigger<double>), b, b, b, typeid(qmChangeTrigger<double>), b, b, b};
  }
  for (uint32_t code : {2u, 33u}) {
    t[code] = {typeid(qmAnalogTrigger<long long>), b, b, b, typeid(qmChangeTrigger<long long>), b, b, b};
  }
  // Demodulator samples get a class for six of the eight types; types 5 and 8 fall back to the
  // plain trigger.
  t[3] = {typeid(qmAnalogTrigger<qmDemodSample>),       typeid(qmDigitalTrigger<qmDemodSample>),
          typeid(qmPulseTrigger<qmDemodSample>),        typeid(qmTrackingEdgeTrigger<qmDemodSample>),
          b,                                            typeid(qmHWTrigger<qmDemodSample>),
          typeid(qmTrackingPulseTrigger<qmDemodSample>), b};
  for (uint32_t code : {4u, 35u, 36u}) t[code] = {typeid(qmAnalogTrigger<qmScopeWave>), b, b, b, b, b, b, b};
  t[5] = {typeid(qmAnalogTrigger<qmAuxInSample>), b, typeid(qmPulseTrigger<qmAuxInSample>),
          typeid(qmTrackingEdgeTrigger<qmAuxInSample>), b, b, typeid(qmTrackingPulseTrigger<qmAuxInSample>), b};
  t[6] = {b, typeid(qmDigitalTrigger<qmDioSample>), b, b, b, b, b, b};
  t[8] = {typeid(qmAnalogTrigger<qmPwaWave>), b, b, b, b, b, b, b};
  // Counter samples only get the hardware trigger (type 6) and the event count trigger (type 8).
  t[46] = {b, b, b, b, b, typeid(qmHWTrigger<CoreCounterSample>), b, typeid(qmEventCountTrigger<CoreCounterSample>)};
  t[68] = {typeid(qmAnalogTrigger<CoreImpedanceSample>),       typeid(qmDigitalTrigger<CoreImpedanceSample>),
           typeid(qmPulseTrigger<CoreImpedanceSample>),        typeid(qmTrackingEdgeTrigger<CoreImpedanceSample>),
           b,                                                  typeid(qmHWTrigger<CoreImpedanceSample>),
           typeid(qmTrackingPulseTrigger<CoreImpedanceSample>), b};
  // These codes are known but get the plain trigger for every type: they do not throw, unlike
  // codes missing from the map.
  for (uint32_t code : {7u, 16u, 38u, 48u, 50u, 67u}) t[code] = Classes(8, b);
  return t;
}

/// The data acquisition module's table: the recorder's plus complex values and trigger samples.
std::map<uint32_t, Classes> dataAcquisitionTable() {
  // The data acquisition table starts as a copy of the recorder table, so every recorder row holds
  // here too.
  auto t = recorderTable();
  // Code 34 is accepted but gets no working trigger for any type.
  t[34] = Classes(8, base());
  // Code 47 gets the hardware trigger for all eight types; types outside 1 to 8 still get the
  // plain trigger through checkTable.
  t[47] = Classes(8, typeid(qmHWTrigger<CoreTriggerSample>));
  return t;
}

// Codes 0 to 80 plus four edge values, 85 codes in all, so every code just past a listed one is
// also shown to throw.
std::vector<uint32_t> codesToTry() {
  std::vector<uint32_t> codes;
  for (uint32_t code = 0; code <= 80; ++code) codes.push_back(code);
  for (uint32_t code : {100u, 255u, 65535u, 0xFFFFFFFFu}) codes.push_back(code);
  return codes;
}

// For every code and every type from -1 to 9, a code missing from the table must throw. A listed
// code yields the row's class, keeps the time base and the caller's settings pointer, and gives a
// mismatched path the plain trigger.
void checkTable(TriggerCreationTable table, const std::map<uint32_t, Classes>& expected) {
  TriggerSettings settings;
  settings.nodePath = kSource;
  for (uint32_t code : codesToTry()) {
    test::EventBuilder event(code, kSource, 1);
    const auto row = expected.find(code);
    for (int64_t type = -1; type <= 9; ++type) {
      SCOPED_TRACE("code " + std::to_string(code) + ", type " + std::to_string(type));
      settings.type = type;
      if (row == expected.end()) {
        // The time base plays no part here, because creation throws before any trigger exists.
        test::expectThrowWith<QMException>([&] { createNodeTrigger(kSource, event.event(), settings, 1e-6, table); },
                                           "Unknown event type.");
        continue;
      }
      // The odd time base 2.5e-9 lets the check below tell a stored value from a default one.
      const auto trigger = createNodeTrigger(kSource, event.event(), settings, 2.5e-9, table);
      ASSERT_NE(trigger, nullptr);
      // Types outside 1 to 8 always expect the plain trigger. For example, code 3 with type 6
      // picks row entry 5, qmHWTrigger<qmDemodSample>.
      const std::type_index expectedClass = (type >= 1 && type <= 8) ? row->second[type - 1] : base();
      EXPECT_EQ(std::type_index(typeid(*trigger)), expectedClass) << typeid(*trigger).name();
      EXPECT_EQ(trigger->timeBase, 2.5e-9);
      // The trigger holds the address of the caller's settings rather than a copy, so later edits
      // to the settings reach it.
      EXPECT_EQ(trigger->settings, &settings);
      // Another node never gets a working trigger, whatever its data.
      const auto other = createNodeTrigger("/dev1/demods/1/sample", event.event(), settings, 1e-6, table);
      EXPECT_EQ(std::type_index(typeid(*other)), base());
    }
  }
}

// Runs the full matrix against the recorder's table.
TEST(CreateNodeTrigger, RecorderTable) { checkTable(TriggerCreationTable::Recorder, recorderTable()); }

// The same matrix, with the two extra data acquisition rows.
TEST(CreateNodeTrigger, DataAcquisitionTable) {
  checkTable(TriggerCreationTable::DataAcquisition, dataAcquisitionTable());
}

// Without a table argument, a trigger sample throws as an unlisted code does, which matches the
// recorder table's behaviour rather than the data acquisition table's.
TEST(CreateNodeTrigger, RecorderIsTheDefaultTable) {
  TriggerSettings settings;
  settings.nodePath = kSource;
  settings.type = 6;
  test::EventBuilder event(QM_VALUE_TRIGGER_SAMPLE, kSource, 1);
  test::expectThrowWith<QMException>([&] { createNodeTrigger(kSource, event.event(), settings, 1e-6); },
                                     "Unknown event type.");
}

// Path matching is case sensitive: "Demods" differs from "demods", so the node gets the plain
// trigger even with valid data and type.
TEST(CreateNodeTrigger, PathsCompareByteForByte) {
  TriggerSettings settings;
  settings.nodePath = kSource;
  settings.type = 1;
  test::EventBuilder event(QM_VALUE_DEMOD_SAMPLE, kSource, 1);
  const auto trigger = createNodeTrigger("/dev1/Demods/0/sample", event.event(), settings, 1e-6);
  EXPECT_EQ(std::type_index(typeid(*trigger)), base());
}

// For each of types 1, 3, 4 and 7, grid mode 4 turns interpolation off and every other mode turns
// it on. The flag is fixed when the trigger is created. The filter reads the bandwidth through a
// pointer into the settings and takes the creation time base.
TEST(CreateNodeTrigger, LevelKindsReadTheBandwidthAndFixInterpolation) {
  TriggerSettings settings;
  settings.nodePath = kSource;
  test::EventBuilder event(QM_VALUE_DEMOD_SAMPLE, kSource, 1);
  for (int32_t gridMode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(gridMode);
    settings.gridMode = gridMode;
    settings.type = 1;
    auto edge = std::dynamic_pointer_cast<qmAnalogTrigger<qmDemodSample>>(
        createNodeTrigger(kSource, event.event(), settings, 1e-6));
    settings.type = 3;
    auto pulse = std::dynamic_pointer_cast<qmPulseTrigger<qmDemodSample>>(
        createNodeTrigger(kSource, event.event(), settings, 1e-6));
    settings.type = 4;
    auto trackingEdge = std::dynamic_pointer_cast<qmTrackingEdgeTrigger<qmDemodSample>>(
        createNodeTrigger(kSource, event.event(), settings, 1e-6));
    settings.type = 7;
    auto trackingPulse = std::dynamic_pointer_cast<qmTrackingPulseTrigger<qmDemodSample>>(
        createNodeTrigger(kSource, event.event(), settings, 1e-6));
    ASSERT_TRUE(edge && pulse && trackingEdge && trackingPulse);
    settings.gridMode = gridMode == 4 ? 0 : 4;  // later changes do not reach the flag
    EXPECT_EQ(edge->interpolate, gridMode != 4);
    EXPECT_EQ(pulse->interpolate, gridMode != 4);
    EXPECT_EQ(trackingEdge->interpolate, gridMode != 4);
    EXPECT_EQ(trackingPulse->interpolate, gridMode != 4);
    // The address comparison shows that a later change to settings.bandwidth reaches every filter
    // without rebuilding the trigger.
    EXPECT_EQ(edge->filter.bandwidth, &settings.bandwidth);
    EXPECT_EQ(pulse->filter.bandwidth, &settings.bandwidth);
    EXPECT_EQ(trackingEdge->filter.bandwidth, &settings.bandwidth);
    EXPECT_EQ(trackingPulse->filter.bandwidth, &settings.bandwidth);
    EXPECT_EQ(edge->filter.timeBase, 1e-6);
  }
}

}  // namespace
}  // namespace quelmar
