#pragma once
// The records the sweeper keeps per device and per channel, and its run states.
// Plain data, used on the sweeper's worker thread only.
#include "DeviceFamily.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// States of the sweep's run loop.
enum SweepState_enum : int32_t {
  SWEEP_STATE_NEXT = 0,       ///< choose the next grid point
  SWEEP_STATE_SET = 1,        ///< apply the point's settings and set the grid value
  SWEEP_STATE_FEEDBACK = 2,   ///< wait until the devices report the new frequency
  SWEEP_STATE_ECHO = 3,       ///< wait for the first sample after a synchronised set
  SWEEP_STATE_AWG_INDEX = 4,  ///< AWG-driven sweep: points are armed by trigger edges
  SWEEP_STATE_SETTLING = 5,   ///< feed samples to the statistics until the point is complete
  SWEEP_STATE_FINISHED = 6,   ///< one sweep is done: loop, restart or finish
};

/// One demodulator channel of a device.
struct DemodInfo {
  bool controlled = false;      ///< its oscillator is the swept oscillator
  bool subscribed = false;      ///< its sample stream is subscribed
  bool sinc = false;            ///< its sinc filter is on
  uint64_t harmonic = 1;
  uint64_t order = 1;           ///< filter order
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  double rate = std::numeric_limits<double>::quiet_NaN();  ///< samples per second
  uint64_t oscIndex = 0;
  double nebw = std::numeric_limits<double>::quiet_NaN();  ///< noise-equivalent bandwidth, Hz
  uint64_t samplesPerPoint = 1;
  bool impedanceUsed = false;   ///< measures voltage or current of a subscribed impedance channel

  /// A demodulator is used by a sweep when it is subscribed or serves an impedance channel.
  bool used() const { return subscribed || impedanceUsed; }
};

/// One impedance channel of a device.
struct ImpedanceInfo {
  bool enabled = false;
  bool controlled = false;
  bool subscribed = false;
  double demodRate = std::numeric_limits<double>::quiet_NaN();
  uint64_t currentDemodIndex = 0;  ///< the demodulator that measures the current
};

/// One boxcar channel of a device.
struct BoxcarInfo {
  bool enabled = false;
  bool subscribed = false;
};

/// Seconds per tick and oscillator resolution of a device until its properties are read.
constexpr double kSweepDefaultTimeBase = 1.0 / 210e6;
constexpr double kSweepDefaultFrequencyResolution = 420e6 / 281474976710656.0;  // 420 MHz / 2^48

/// A grid value 1 % off the target is written ahead of the target where the devices
/// must see a change: far enough that the target write shows as one, near enough that
/// filters and input ranges already see about the right value.
constexpr double kSweepNudgeFactor = 1.01;

/// One device of the sweep.
struct SweepDevice {
  explicit SweepDevice(std::string deviceId = "") : id(std::move(deviceId)) {}

  std::string id;  ///< as written in the device list
  DeviceFamily_enum family = PX2;
  bool isPx2 = false;
  double timeBase = kSweepDefaultTimeBase;
  double frequencyResolution = kSweepDefaultFrequencyResolution;
  std::vector<DemodInfo> demods;
  std::vector<ImpedanceInfo> imps;
  std::vector<BoxcarInfo> boxcars;
  uint64_t suppressUntil = 0;       ///< device tick at which impedance auto-suppression is requested again
  bool frequencyChanged = false;    ///< this device has shown the current point's frequency
  bool hasControlledDemod = false;  ///< must confirm every point of a fast sweep
  uint64_t changeTimestamp = 0;     ///< first sample that showed the new frequency
  std::string gridPath;             ///< absolute path of the grid node on this device

  /// The demodulator at index, or null when the device has none there (not controlled).
  DemodInfo* demodAt(uint64_t index) { return index < demods.size() ? &demods[index] : nullptr; }
  const DemodInfo* demodAt(uint64_t index) const { return index < demods.size() ? &demods[index] : nullptr; }
  /// The demodulator measuring the current of impedance channel index, or null.
  const DemodInfo* impedanceDemodAt(uint64_t index) const {
    return index < imps.size() ? demodAt(imps[index].currentDemodIndex) : nullptr;
  }
};

}  // namespace quelmar
