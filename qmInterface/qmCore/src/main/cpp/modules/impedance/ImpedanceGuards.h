#pragma once
// Scope guards for the device settings that a compensation measurement changes. Each
// constructor writes the setting for the measurement and lets the connection's errors
// through (the guard then does not exist and restores nothing); each destructor writes
// the setting for normal operation, logs a warning when that fails and never throws.
// The connection is not owned and must outlive the guard; one thread (the impedance
// module's worker) uses a guard and its connection.
#include "Placeholders.h"

#include <complex>
#include <string>
#include <vector>

namespace quelmar {

class CoreConnection;

namespace impl {

/// The limit rows (range in A, frequency in Hz; 8 rows) that an open measurement runs
/// with, two-terminal or four-terminal.
const std::vector<std::complex<double>>& openMeasurementFreqLimits(bool twoTerminal);

/// Gives the device the frequency limits of the minimum current range that an open
/// measurement needs, and puts the device's own limits back afterwards.
class SetOpenFreqLimits {
 public:
  SetOpenFreqLimits(const std::string& deviceId, CoreConnection& connection);
  ~SetOpenFreqLimits();
  SetOpenFreqLimits(const SetOpenFreqLimits&) = delete;
  SetOpenFreqLimits& operator=(const SetOpenFreqLimits&) = delete;

 private:
  void saveOriginalLimits();
  void writeOpenLimits();
  void restoreOriginalLimits();

  CoreConnection& m_connection;
  PlaceholderList m_placeholders;  ///< device, and the row while rows are visited
  /// Rows (range in A, frequency in Hz) as the device had them.
  std::vector<std::complex<double>> m_saved4T;
  std::vector<std::complex<double>> m_saved2T;
};

/// Fixed input ranges while measuring: the compensation chooses each range itself.
class SetManualInputRange {
 public:
  SetManualInputRange(const std::string& deviceId, CoreConnection& connection);
  ~SetManualInputRange();
  SetManualInputRange(const SetManualInputRange&) = delete;
  SetManualInputRange& operator=(const SetManualInputRange&) = delete;

 private:
  CoreConnection& m_connection;
  PlaceholderList m_placeholders;
};

/// Switches the voltage input off for a two-terminal measurement; on LQ devices only
/// (deviceFamily is a DeviceFamily_enum code), elsewhere it does nothing.
class SetVoltageInputOff {
 public:
  SetVoltageInputOff(int deviceFamily, const std::string& deviceId, CoreConnection& connection);
  ~SetVoltageInputOff();
  SetVoltageInputOff(const SetVoltageInputOff&) = delete;
  SetVoltageInputOff& operator=(const SetVoltageInputOff&) = delete;

 private:
  std::string m_path;
  CoreConnection& m_connection;
  bool m_switched = false;  ///< the input was switched off, so it is switched on again
};

/// Two-terminal impedance mode while measuring; four-terminal afterwards, whatever the
/// device had before.
class SetTwoTerminalMode {
 public:
  SetTwoTerminalMode(const std::string& deviceId, CoreConnection& connection);
  ~SetTwoTerminalMode();
  SetTwoTerminalMode(const SetTwoTerminalMode&) = delete;
  SetTwoTerminalMode& operator=(const SetTwoTerminalMode&) = delete;

 private:
  std::string m_path;
  CoreConnection& m_connection;
};

}  // namespace impl
}  // namespace quelmar
