// Point confirmation from frequency feedback and trigger edges, on a module whose
// worker never starts: the test thread plays the worker with hand-made events.
#include "SweeperModuleImpl.h"

#include "CoreSweeperWave.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "ModuleHelpers.h"
#include "QMEvent.h"
#include "SampleRecords.h"
#include "SweeperTestAccess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace {

using impl::SweeperModuleImpl;
using impl::SweeperTestAccess;

// Copies count records into an event and points value at the copied data, the way a polled event
// looks to the module.
void fillEvent(QMEvent& event, uint32_t valueType, const std::string& path, const void* records, uint32_t count,
               std::size_t bytes) {
  event.valueType = valueType;
  event.count = count;
  std::snprintf(event.path, sizeof(event.path), "%s", path.c_str());
  // The caller must keep bytes within the event's data buffer; nothing here checks it.
  std::memcpy(event.data, records, bytes);
  // dataSize may be cut afterwards to test events that declare more records than they carry.
  event.dataSize = static_cast<uint32_t>(bytes);
  event.value = event.data;
}

// A demodulator sample with unit x and zero y; only the timestamp, the frequency and the trigger
// bits matter to these tests.
qmDemodSample demodSample(uint64_t timestamp, double frequency, uint32_t trigger = 0) {
  qmDemodSample s;
  s.timestamp = timestamp;
  s.x = 1;
  s.y = 0;
  s.frequency = frequency;
  // Trigger bits default to 0, so a sample carries no trigger edge unless one is asked for.
  s.trigger = trigger;
  return s;
}

class SweeperTriggersTest : public ::testing::Test {
 protected:
  // Builds the module on a fake server without starting its worker, plus a separate event that the
  // direct checkFrequencyChange calls read.
  SweeperTriggersTest()
      : server(std::make_unique<test::FakeServer>()),
        module(std::make_shared<SweeperModuleImpl>(nullptr, "127.0.0.1", server->port(), 6,
                                                   test::tempHome() + "/triggers", "session")),
        event(std::make_unique<QMEvent>()) {}

  // A device with one controlled demodulator (harmonic h) and a plan of n points.
  SweepDevice& addDevice(const std::string& id, uint64_t harmonic = 1, bool controlled = true) {
    // Each device gets exactly one demodulator, channel 0, already subscribed.
    SweepDevice entry(id);
    entry.family = VRZ;
    DemodInfo demod;
    demod.controlled = controlled;
    demod.subscribed = true;
    demod.harmonic = harmonic;
    entry.demods.push_back(demod);
    // hasControlledDemod mirrors the flag of the single demodulator; the confirmation tests change
    // it on its own to test devices without one.
    entry.hasControlledDemod = controlled;
    // The grid node is the device's oscillator 0 frequency; GridNodeValueEvents matches events
    // against this path.
    entry.gridPath = "/" + id + "/oscs/0/freq";
    // Returns a reference into the module's vector, which stays valid only until the next device
    // is added.
    arrange().devices().push_back(entry);
    return arrange().devices().back();
  }

  // Every grid point is 1000 Hz with the same settling time, and all schedule vectors are sized n
  // and zeroed. The scan order runs backwards, n-1 down to 0. currentPoint and armedPointCount are
  // left as they were.
  void plan(std::size_t n, double settling) {
    arrange().plan().grid.assign(n, 1000.0);
    arrange().plan().settlingTimes.assign(n, settling);
    arrange().schedule().setTimestamps.assign(n, 0);
    arrange().schedule().nextTimestamps.assign(n, 0);
    arrange().schedule().pointSkipped.assign(n, 0);
    arrange().plan().pointOrder.clear();
    for (std::size_t i = 0; i < n; ++i) arrange().plan().pointOrder.push_back(n - 1 - i);
  }

  // Fills both the test's event and the module's event with the same samples: checkFrequencyChange
  // is handed the test's event, while armPointsFromTriggers reads the module's own.
  void demodEvent(const std::vector<qmDemodSample>& samples, const std::string& path = "/dev1/demods/0/sample") {
    fillEvent(*event, QM_VALUE_DEMOD_SAMPLE, path, samples.data(), static_cast<uint32_t>(samples.size()),
              samples.size() * sizeof(qmDemodSample));
    fillEvent(arrange().event(), QM_VALUE_DEMOD_SAMPLE, path, samples.data(),
              static_cast<uint32_t>(samples.size()), samples.size() * sizeof(qmDemodSample));
  }

  SweeperTestAccess arrange() { return SweeperTestAccess(*module); }
  SweeperModuleImpl::View view() const { return module->inspect(); }

  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<SweeperModuleImpl> module;
  std::unique_ptr<QMEvent> event;
};

// Harmonic 2 with an expected grid frequency of 1e6, so the demodulator should show 2e6.
TEST_F(SweeperTriggersTest, FrequencyChangeAtAHarmonic) {
  SweepDevice& entry = addDevice("dev1", 2);
  // The resolution is read from the device entry, so the offsets below scale with whatever value
  // it holds.
  const double resolution = entry.frequencyResolution;
  // Tolerance: twice the resolution at harmonic 2.
  demodEvent({demodSample(10, 2e6 + 1.5 * resolution)});
  // 1.5 resolutions off lies inside the tolerance of twice the resolution, so the change is
  // confirmed at the sample's timestamp.
  EXPECT_TRUE(module->checkFrequencyChange(*event, 0, entry, 1e6));
  EXPECT_EQ(entry.changeTimestamp, 10u);
  demodEvent({demodSample(11, 2e6 + 2.5 * resolution)});
  // 2.5 resolutions off is outside the tolerance; changeTimestamp keeps the 10 from the confirmed
  // sample.
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1e6));
  // The same frequency at the fundamental is not the harmonic's.
  demodEvent({demodSample(12, 1e6)});
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1e6));
}

TEST_F(SweeperTriggersTest, FrequencyChangeTakesTheFirstNewSample) {
  // Harmonic 1: the target frequency is the grid value itself.
  SweepDevice& entry = addDevice("dev1");
  demodEvent({demodSample(100, 500), demodSample(110, 500), demodSample(120, 1000), demodSample(130, 1000)});
  // The first sample at 1000 Hz is at timestamp 120; the later matching sample at 130 does not
  // move it.
  EXPECT_TRUE(module->checkFrequencyChange(*event, 0, entry, 1000));
  EXPECT_EQ(entry.changeTimestamp, 120u);
  // The last sample still old: not yet, even though an earlier one showed it.
  entry.changeTimestamp = 0;
  // Only the last sample decides whether the change is seen; the match at timestamp 100 is ignored
  // because 500 follows it.
  demodEvent({demodSample(100, 1000), demodSample(110, 500)});
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1000));
  EXPECT_EQ(entry.changeTimestamp, 0u);
}

TEST_F(SweeperTriggersTest, UncontrolledOrUnknownDemodulatorsNeverConfirm) {
  SweepDevice& entry = addDevice("dev1", 1, false);
  demodEvent({demodSample(100, 1000)});
  // The demodulator is not controlled, so even a matching frequency confirms nothing.
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1000));
  entry.demods[0].controlled = true;
  // A channel index beyond the device's demodulators is not controlled.
  EXPECT_FALSE(module->checkFrequencyChange(*event, 7, entry, 1000));
  // An event that declares more samples than it carries is read only as far as it goes.
  demodEvent({demodSample(100, 500), demodSample(110, 1000)});
  // The event declares two samples but carries bytes for one; only the 500 Hz sample is readable,
  // so the 1000 Hz sample must not confirm.
  event->dataSize = sizeof(qmDemodSample);
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1000));
}

TEST_F(SweeperTriggersTest, GridNodeValueEvents) {
  SweepDevice& entry = addDevice("dev1");
  struct Timed {
    uint64_t timestamp;
    double value;
  };
  // The first value is off target; 1000 appears first at timestamp 60.
  const Timed values[] = {{50, 900}, {60, 1000}, {70, 1000}};
  // The device part is upper case and still matches dev1's grid path, so the comparison ignores
  // case.
  fillEvent(*event, QM_VALUE_DOUBLE_TS, "/DEV1/oscs/0/freq", values, 3, sizeof(values));
  EXPECT_TRUE(module->checkFrequencyChange(*event, 0, entry, 1000));
  EXPECT_EQ(entry.changeTimestamp, 60u);
  // The same node of another device is not this device's grid.
  fillEvent(*event, QM_VALUE_DOUBLE_TS, "/dev2/oscs/0/freq", values, 3, sizeof(values));
  EXPECT_FALSE(module->checkFrequencyChange(*event, 0, entry, 1000));
}

TEST_F(SweeperTriggersTest, ConfirmationWithOneDevice) {
  addDevice("dev1");
  // Four points with 1 ms settling; plan() leaves currentPoint alone, so it is set to 2 after it.
  plan(4, 1e-3);
  arrange().schedule().currentPoint = 2;
  demodEvent({demodSample(1000, 1000)});
  // With a single controlled device, one matching sample is enough to confirm the current point.
  ASSERT_TRUE(module->confirmGridPoint(*event, 0, arrange().devices()[0], 1000));
  EXPECT_EQ(view().schedule.setTimestamps[2], 1000u);
  // 1 ms at 210 MHz, rounded up to whole ticks.
  EXPECT_EQ(view().schedule.nextTimestamps[2], 1000u + 210000u);
  // Confirming arms the point: one point armed so far, and the schedule waits for it to settle.
  EXPECT_EQ(view().schedule.armedPointCount, 1u);
  EXPECT_EQ(view().schedule.state, SWEEP_STATE_SETTLING);
  // The device's change flag is cleared once the point is confirmed, ready for the next point.
  EXPECT_FALSE(view().devices[0].frequencyChanged);

  // Re-planning with zero settling zeroes the timestamps and keeps currentPoint at 2.
  plan(4, 0);
  demodEvent({demodSample(2000, 1000)});
  // With zero settling the next timestamp equals the set timestamp.
  ASSERT_TRUE(module->confirmGridPoint(*event, 0, arrange().devices()[0], 1000));
  EXPECT_EQ(view().schedule.nextTimestamps[2], view().schedule.setTimestamps[2]);
}

TEST_F(SweeperTriggersTest, ConfirmationWaitsForEveryControlledDevice) {
  // Both devices have a controlled demodulator, so both have to report the change.
  addDevice("dev1");
  addDevice("dev2");
  plan(3, 0);
  arrange().schedule().currentPoint = 0;
  demodEvent({demodSample(500, 1000)}, "/dev2/demods/0/sample");
  // dev2 alone is not enough while dev1 has not changed; its flag stays set and waits for dev1.
  EXPECT_FALSE(module->confirmGridPoint(*event, 0, arrange().devices()[1], 1000));
  EXPECT_TRUE(view().devices[1].frequencyChanged);
  demodEvent({demodSample(400, 1000)});
  // Once dev1 reports at 400, the point is confirmed.
  ASSERT_TRUE(module->confirmGridPoint(*event, 0, arrange().devices()[0], 1000));
  // The latest change of the devices sets the point.
  EXPECT_EQ(view().schedule.setTimestamps[0], 500u);

  // A device without controlled demodulator (and no TORVA) does not hold the point back.
  arrange().devices()[0].hasControlledDemod = false;
  // Both change flags are cleared by hand so that the next confirmations start from scratch.
  arrange().devices()[0].frequencyChanged = false;
  arrange().devices()[1].frequencyChanged = false;
  demodEvent({demodSample(900, 1000)}, "/dev2/demods/0/sample");
  // dev1 has no controlled demodulator now and is of the VRZ family, so dev2 alone confirms the
  // point.
  EXPECT_TRUE(module->confirmGridPoint(*event, 0, arrange().devices()[1], 1000));
  // ... but a TORVA device does.
  arrange().devices()[0].family = TORVA;
  // Cleared again after the confirmation above; dev1 still has no controlled demodulator and its
  // flag is false, so only its family now differs.
  arrange().devices()[1].frequencyChanged = false;
  EXPECT_FALSE(module->confirmGridPoint(*event, 0, arrange().devices()[1], 1000));
}

TEST_F(SweeperTriggersTest, TriggerEdgesArmPoints) {
  addDevice("dev1");
  plan(4, 1e-3);
  // Only bit 1024 of a sample's trigger field counts as the trigger input.
  module->triggerMask = 1024;
  // Edges from 0 to 1024 occur at timestamps 20 and 50; the sample at 30 stays high and is no new
  // edge.
  demodEvent({demodSample(10, 0, 0), demodSample(20, 0, 1024), demodSample(30, 0, 1024), demodSample(40, 0, 0),
              demodSample(50, 0, 1024)});
  // Reads the module's event, filled by demodEvent, and the device's time base for the settling
  // ticks.
  EXPECT_TRUE(module->armPointsFromTriggers(view().devices[0].timeBase));
  // Two rising edges arm two points, starting from none armed.
  EXPECT_EQ(view().schedule.armedPointCount, 2u);
  // pointOrder is 3, 2, 1, 0.
  EXPECT_EQ(view().schedule.setTimestamps[3], 20u);
  EXPECT_EQ(view().schedule.setTimestamps[2], 50u);
  // The 1 ms settling gives the same 210000 ticks as in the confirmation test.
  EXPECT_EQ(view().schedule.nextTimestamps[3], 20u + 210000u);
  // An event seen before arms nothing.
  EXPECT_FALSE(module->armPointsFromTriggers(view().devices[0].timeBase));
  EXPECT_EQ(view().schedule.armedPointCount, 2u);
  // Other value types take no part.
  const double values[] = {1.0};
  // Only the module's event is replaced; a plain double event brings no trigger bits.
  fillEvent(arrange().event(), QM_VALUE_DOUBLE, "/dev1/x", values, 1, sizeof(values));
  EXPECT_FALSE(module->armPointsFromTriggers(view().devices[0].timeBase));
}

TEST_F(SweeperTriggersTest, TriggerCounterSkipsMissedPoints) {
  addDevice("dev1");
  plan(6, 0);
  // In AWG trigger mode the trigger field also carries a counter.
  module->awgTriggerSweep = true;
  module->triggerMask = 1024;
  // One point is already armed before this event.
  arrange().schedule().armedPointCount = 1;
  // The edge sample carries 1024 plus the value 3 in the bits from 18 up.
  demodEvent({demodSample(10, 0, 0), demodSample(20, 0, (3u << 18) | 1024u)});
  // The test expects the counter value 3 to select scan position 3, so positions 1 and 2 between
  // the previous count and it are marked skipped.
  EXPECT_TRUE(module->armPointsFromTriggers(view().devices[0].timeBase));
  // Points 2 and 3 of the scan order were skipped, the fourth is armed.
  EXPECT_EQ(view().schedule.armedPointCount, 4u);
  EXPECT_EQ(view().schedule.pointSkipped[view().plan.pointOrder[1]], 1);
  EXPECT_EQ(view().schedule.pointSkipped[view().plan.pointOrder[2]], 1);
  EXPECT_EQ(view().schedule.pointSkipped[view().plan.pointOrder[3]], 0);
  // The armed point takes the edge's timestamp; the skipped points keep their zero timestamps.
  EXPECT_EQ(view().schedule.setTimestamps[view().plan.pointOrder[3]], 20u);
}

TEST_F(SweeperTriggersTest, NoPointsBeyondTheGrid) {
  addDevice("dev1");
  plan(2, 0);
  // Both points of the two-point grid are already armed, so any further edge would be index 2.
  arrange().schedule().armedPointCount = 2;
  // Set up before the call so that the warning it logs is captured.
  test::LogCapture log;
  demodEvent({demodSample(10, 0, 0), demodSample(20, 0, 1024)});
  EXPECT_FALSE(module->armPointsFromTriggers(view().devices[0].timeBase));
  // The edge is rejected: nothing beyond the grid is armed, and the count stays at 2.
  EXPECT_EQ(view().schedule.armedPointCount, 2u);
  EXPECT_TRUE(log.contains("Large trigger index 2"));
}

TEST_F(SweeperTriggersTest, PhaseUnwrapSkipsMissingPoints) {
  // A NaN marks a point without data.
  const double nan = std::nan("");
  // A five-point demodulator wave; the trailing zero arguments are not used by this test.
  CoreSweeperWave wave(QM_SWEEP_RESULT_DEMOD, 5, 0, 0, 0);
  auto& phase = wave.getSignal("phase");
  // Writes through the reference into the wave's own signal, which is unwrapped in place.
  phase = {3.0, nan, -3.0, 3.0, -3.1};
  // The NaN at index 1 is skipped, so index 2 is compared with the 3.0 at index 0.
  SweeperModuleImpl::unwrapSignalPhase(wave, "phase");
  const double twoPi = 6.283185307179586;
  EXPECT_DOUBLE_EQ(phase[0], 3.0);
  EXPECT_TRUE(std::isnan(phase[1]));
  // From 3.0 to -3.0 is a jump of -6, beyond pi, so 2 pi is added.
  EXPECT_DOUBLE_EQ(phase[2], -3.0 + twoPi);
  // The unwrapped neighbour is -3.0 + 2 pi, about 3.283; 3.0 is within pi of it and stays as it
  // is.
  EXPECT_DOUBLE_EQ(phase[3], 3.0);
  // From 3.0 to -3.1 is beyond pi again, so 2 pi is added once more.
  EXPECT_DOUBLE_EQ(phase[4], -3.1 + twoPi);
  test::LogCapture log;
  // A missing signal is only logged; nothing is thrown.
  SweeperModuleImpl::unwrapSignalPhase(wave, "nosuch");
  EXPECT_TRUE(log.contains("Signal 'nosuch' not found."));
}

TEST_F(SweeperTriggersTest, NumberPlaceholders) {
  // Builds a list with a single placeholder, demod, set to 3; it replaces $demod$ in a path.
  PlaceholderList list = makePathPlaceholder("demod", uint64_t{3});
  EXPECT_EQ(substitutePlaceholders(list, "/dev1/demods/$demod$/order"), "/dev1/demods/3/order");
  // Setting demod overwrites its value, and setting osc, which is not in the list yet, adds it.
  setTemplateVariable(list, "demod", uint64_t{12});
  setTemplateVariable(list, "osc", uint64_t{1});
  EXPECT_EQ(substitutePlaceholders(list, "$demod$ $osc$"), "12 1");
}

}  // namespace
}  // namespace quelmar
