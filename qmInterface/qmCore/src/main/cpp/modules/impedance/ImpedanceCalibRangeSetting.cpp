// Puts the device into one calibration range before a trace is measured in it: the
// input ranges, on PX2 the transimpedance amplifier, and a drive amplitude small enough
// that neither input clips on the standard about to be measured.
#include "ImpedanceModuleImpl.h"

#include "CoreConnection.h"
#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "ModuleHelpers.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

namespace quelmar {
namespace impl {

// Named, so that the helpers cannot meet those of another file in a unity build.
namespace range_setting {

const char* const kAmplitudePath = "/$device$/sigouts/$sigout$/amplitudes/$amplitude$";
const char* const kOutputRangePath = "/$device$/sigouts/$sigout$/range";
const char* const kCurrentInputRangePath = "/$device$/currins/0/range";
const char* const kSignalInput0RangePath = "/$device$/sigins/0/range";
const char* const kSignalInput1RangePath = "/$device$/sigins/1/range";
const char* const kCurrentGainPath = "/$device$/zctrls/0/tamp/0/currentgain";
const char* const kVoltageGainPath = "/$device$/zctrls/0/tamp/0/voltagegain";
const char* const kOffsetPath = "/$device$/zctrls/0/tamp/0/offset";

// An internal calibration drives the instrument's own fixture, whatever the user set.
constexpr double kInternalAmplitude = 0.3;  // V
// The amplifier needs a moment to settle after a change before it is measured through.
constexpr auto kAmplifierSettle = std::chrono::milliseconds(500);
// Offsets closer than this are the same setting read back with rounding.
constexpr double kOffsetTolerance = 1e-7;  // V

// Share of an input range the drive may use, and the resistance in series with the
// standard, per family: the amplitude must keep A / (series + R) and A * R / (series + R)
// below that share of the current and the voltage range.
struct DriveBound {
  double headroom;
  double seriesResistance;  // ohm
};
constexpr DriveBound kLqBound{0.9, 100.0};
constexpr DriveBound kPx2Bound{0.5, 50.0};

double boundAmplitude(double deviceAmplitude, const DriveBound& bound, const CalibRange& range, double r) {
  double amplitude = std::min(deviceAmplitude, bound.headroom * (bound.seriesResistance + r) * range.currentRange);
  // A short puts no voltage on the voltage input; an ideal open all of the drive.
  if (r > 0) {
    const double voltageShare = std::isinf(r) ? 1.0 : (bound.seriesResistance + r) / r;
    amplitude = std::min(amplitude, bound.headroom * range.voltageRange * voltageShare);
  }
  return amplitude;
}

}  // namespace range_setting

double ImpedanceModuleImpl::applyCalibRange(const CalibRange& range, double targetResistance) {
  namespace rs = range_setting;
  // A negative or NaN reference would give a negative (or NaN) drive amplitude, which
  // must never reach the signal output.
  if (!(targetResistance >= 0)) {
    std::ostringstream text;
    text << "Invalid reference resistance " << targetResistance
         << " &#8486; for the calibration range: it must be zero or positive.";
    QM_THROW(QMException(text.str()));
  }
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "sigout", std::to_string(sigoutIndex));
  setTemplateVariable(variables, "amplitude", std::to_string(amplitudeIndex));
  const auto path = [&variables](const char* pathTemplate) { return substitutePlaceholders(variables, pathTemplate); };

  double deviceAmplitude = connection().getDouble(path(rs::kAmplitudePath));
  if (mode == INTERNAL) deviceAmplitude = rs::kInternalAmplitude;

  switch (deviceFamily) {
    case PX2: {
      if (connection().getInt(path(rs::kCurrentGainPath)) != range.taCurrentGain) {
        connection().setInt(path(rs::kCurrentGainPath), range.taCurrentGain);
        std::this_thread::sleep_for(rs::kAmplifierSettle);
      }
      if (connection().getInt(path(rs::kVoltageGainPath)) != range.taVoltageGain) {
        connection().setInt(path(rs::kVoltageGainPath), range.taVoltageGain);
        std::this_thread::sleep_for(rs::kAmplifierSettle);
      }
      const double offset = connection().getDouble(path(rs::kOffsetPath));
      if (std::fabs(offset - range.taOffset) > rs::kOffsetTolerance) {
        connection().setDouble(path(rs::kOffsetPath), range.taOffset);
        QM_LOG(logging::status) << "Changed TA offset from " << offset << " to " << range.taOffset;
        std::this_thread::sleep_for(rs::kAmplifierSettle);
      }
      // On PX2 the current arrives as a voltage on input 0, through the amplifier.
      connection().setDouble(path(rs::kSignalInput0RangePath), range.currentInputRange);
      connection().setDouble(path(rs::kSignalInput1RangePath), range.voltageRange);
      currentRangeUsed = range.currentInputRange;
      voltageRangeUsed = range.voltageRange;
      if (mode == INTERNAL) {
        QM_LOG(logging::status) << "Current input range set to " << range.currentInputRange
                                << ", voltage input range set to " << range.voltageRange << ".";
      }
      const double amplitude = rs::boundAmplitude(deviceAmplitude, rs::kPx2Bound, range, targetResistance);
      connection().setDouble(path(rs::kAmplitudePath), amplitude);
      return amplitude;
    }
    case LQ: {
      connection().setDouble(path(rs::kCurrentInputRangePath), range.currentRange);
      connection().setDouble(path(rs::kSignalInput0RangePath), range.voltageRange);
      currentRangeUsed = range.currentInputRange;
      voltageRangeUsed = range.voltageRange;
      if (mode == INTERNAL) {
        QM_LOG(logging::status) << "Current input range set to " << range.currentRange
                                << ", voltage input range set to " << range.voltageRange << ".";
      }
      const double amplitude = rs::boundAmplitude(deviceAmplitude, rs::kLqBound, range, targetResistance);
      connection().setDouble(path(rs::kAmplitudePath), amplitude);
      // The output range just above the amplitude keeps the drive's resolution.
      connection().setDouble(path(rs::kOutputRangePath), amplitude / rs::kLqBound.headroom);
      return amplitude;
    }
    case VRZ:
      QM_LOG(logging::warning) << "Impedance Analyzer not implemented for VRZ device family.";
      return deviceAmplitude;
    default:
      QM_LOG(logging::error) << "Illegal device type.";
      return deviceAmplitude;
  }
}

}  // namespace impl
}  // namespace quelmar
