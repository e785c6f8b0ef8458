/*
 * Device settings for a compensation are changed and later put back through CoreConnection, on
 * nodes whose paths come from "/$device$/..." templates filled by placeholder substitution.
 * SetOpenFreqLimits reads eight 4T and eight 2T limit rows from the system nodes, writes the
 * open-measurement table to the raw nodes, and writes the saved rows back in its destructor. The
 * other three guards each set integer nodes in the constructor and reset one of them in the
 * destructor. Every destructor goes through restoreOrWarn, so a failed restore only logs.
 */
#include "ImpedanceGuards.h"

#include "CoreConnection.h"
#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "QMLog.h"

#include <cstddef>
#include <exception>

namespace quelmar {
namespace impl {

namespace {

// Number of rows per table that are read, written and restored, the same for 4T and 2T.
constexpr size_t kFreqLimitRows = 8;
// The open standard draws almost no current: the small ranges must reach far up in
// frequency, the two-terminal table going one range further than the four-terminal one.
const std::vector<std::complex<double>> kOpenFreqLimits4T = {{0.01, 1e7}, {0.001, 3e5}, {1e-5, 2000}, {0, 0},
                                                             {0, 0},      {0, 0},       {0, 0},       {0, 0}};
// The real part goes to the range node and the imaginary part to the frequency node: 2T row 2
// writes range 1e-4 and frequency 5e4.
const std::vector<std::complex<double>> kOpenFreqLimits2T = {{0.01, 1e7}, {0.001, 3e5}, {1e-4, 5e4}, {1e-5, 2000},
                                                             {0, 0},      {0, 0},       {0, 0},      {0, 0}};
// Rows 0 to this one of each table carry limits; the rows after them are cleared.
constexpr size_t kOpenRowsInUse4T = 3;
constexpr size_t kOpenRowsInUse2T = 4;

// The device reports its limits under system and takes new ones under raw.
struct FreqLimitPaths {
  // The saved paths are only read. The write paths take both the open rows and the restored rows.
  const char* savedRange;
  const char* savedFreq;
  const char* writeRange;
  const char* writeFreq;
};
const FreqLimitPaths kFreqLimitPaths4T = {"/$device$/system/impedance/freqlimit4T/$index$/range",
                                          "/$device$/system/impedance/freqlimit4T/$index$/freq",
                                          "/$device$/raw/impedance/calib/freqlimit4T/$index$/range",
                                          "/$device$/raw/impedance/calib/freqlimit4T/$index$/freq"};
const FreqLimitPaths kFreqLimitPaths2T = {"/$device$/system/impedance/freqlimit2T/$index$/range",
                                          "/$device$/system/impedance/freqlimit2T/$index$/freq",
                                          "/$device$/raw/impedance/calib/freqlimit2T/$index$/range",
                                          "/$device$/raw/impedance/calib/freqlimit2T/$index$/freq"};

// The list holds only the device variable. SetOpenFreqLimits adds the row index to its own copy.
PlaceholderList devicePlaceholders(const std::string& deviceId) {
  PlaceholderList placeholders;
  setTemplateVariable(placeholders, "device", deviceId);
  return placeholders;
}

// For fixed single nodes that need no row index.
std::string devicePath(const std::string& deviceId, const char* pathTemplate) {
  return substitutePlaceholders(devicePlaceholders(deviceId), pathTemplate);
}

// Destructors must not throw: the failure is the warning, its cause goes to the debug log.
template <class Action>
void restoreOrWarn(const char* warning, Action action) noexcept {
  // A std::exception also logs its what() text at debug level. Any other thrown type logs only the
  // warning.
  try {
    action();
  } catch (const std::exception& e) {
    QM_LOG(logging::warning) << warning;
    QM_LOG(logging::debug) << "Restore failed: " << e.what();
  } catch (...) {
    QM_LOG(logging::warning) << warning;
  }
}

}  // namespace

// Returns a reference to a static table that lives for the whole run. It has 8 rows either way.
const std::vector<std::complex<double>>& openMeasurementFreqLimits(bool twoTerminal) {
  return twoTerminal ? kOpenFreqLimits2T : kOpenFreqLimits4T;
}

SetOpenFreqLimits::SetOpenFreqLimits(const std::string& deviceId, CoreConnection& connection)
    : m_connection(connection), m_placeholders(devicePlaceholders(deviceId)) {
  // Saving comes first, so the destructor writes back the device's own rows and not the open rows.
  saveOriginalLimits();
  writeOpenLimits();
  QM_LOG(logging::debug) << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

SetOpenFreqLimits::~SetOpenFreqLimits() {
  restoreOrWarn("SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.", [this] {
    restoreOriginalLimits();
    QM_LOG(logging::debug) << "SetOpenFreqLimits: Restored original Frequency limits.";
  });
}

void SetOpenFreqLimits::saveOriginalLimits() {
  m_saved4T.clear();
  m_saved2T.clear();
  for (size_t k = 0; k < kFreqLimitRows; ++k) {
    // The index placeholder is set for each row before its four reads. Afterwards each saved
    // vector holds exactly 8 entries, which restoreOriginalLimits indexes from 0 to 7.
    setTemplateVariable(m_placeholders, "index", std::to_string(k));
    const double range4T = m_connection.getDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths4T.savedRange));
    const double freq4T = m_connection.getDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths4T.savedFreq));
    const double range2T = m_connection.getDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths2T.savedRange));
    const double freq2T = m_connection.getDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths2T.savedFreq));
    m_saved4T.emplace_back(range4T, freq4T);
    m_saved2T.emplace_back(range2T, freq2T);
  }
}

void SetOpenFreqLimits::writeOpenLimits() {
  // The frequency is written before the range, the same order that restoreOriginalLimits uses.
  auto writeRow = [this](const FreqLimitPaths& paths, const std::vector<std::complex<double>>& table, size_t k) {
    setTemplateVariable(m_placeholders, "index", std::to_string(k));
    m_connection.setDouble(substitutePlaceholders(m_placeholders, paths.writeFreq), table[k].imag());
    m_connection.setDouble(substitutePlaceholders(m_placeholders, paths.writeRange), table[k].real());
  };
  for (size_t k = 0; k < kOpenRowsInUse4T; ++k) writeRow(kFreqLimitPaths4T, kOpenFreqLimits4T, k);
  for (size_t k = 0; k < kOpenRowsInUse2T; ++k) writeRow(kFreqLimitPaths2T, kOpenFreqLimits2T, k);
  // A limit the device kept from its own table would let a range below the open's
  // current take part in the measurement.
  for (size_t k = kOpenRowsInUse4T; k < kFreqLimitRows; ++k) {
    writeRow(kFreqLimitPaths4T, kOpenFreqLimits4T, k);
    // With 3 and 4 rows in use, k runs from 3 to 7. The 4T rows 3 to 7 and the 2T rows 4 to 7 get
    // the zero rows, so all 8 rows of both tables hold known values.
    if (k >= kOpenRowsInUse2T) writeRow(kFreqLimitPaths2T, kOpenFreqLimits2T, k);
  }
}

void SetOpenFreqLimits::restoreOriginalLimits() {
  for (size_t k = 0; k < kFreqLimitRows; ++k) {
    setTemplateVariable(m_placeholders, "index", std::to_string(k));
    // Values read under the system paths are written back through the raw paths, row by row.
    m_connection.setDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths4T.writeFreq), m_saved4T[k].imag());
    m_connection.setDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths4T.writeRange), m_saved4T[k].real());
    m_connection.setDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths2T.writeFreq), m_saved2T[k].imag());
    m_connection.setDouble(substitutePlaceholders(m_placeholders, kFreqLimitPaths2T.writeRange), m_saved2T[k].real());
  }
}

SetManualInputRange::SetManualInputRange(const std::string& deviceId, CoreConnection& connection)
    : m_connection(connection), m_placeholders(devicePlaceholders(deviceId)) {
  // The destructor resets only the impedance auto input range to 1. The signal input autorange
  // write is not undone.
  m_connection.setInt(substitutePlaceholders(m_placeholders, "/$device$/imps/0/auto/inputrange"), 0);
  m_connection.setInt(substitutePlaceholders(m_placeholders, "/$device$/sigins/0/autorange"), 1);
}

SetManualInputRange::~SetManualInputRange() {
  restoreOrWarn("Could not change back to auto mode after compensation.", [this] {
    m_connection.setInt(substitutePlaceholders(m_placeholders, "/$device$/imps/0/auto/inputrange"), 1);
  });
}

SetVoltageInputOff::SetVoltageInputOff(int deviceFamily, const std::string& deviceId, CoreConnection& connection)
    : m_path(devicePath(deviceId, "/$device$/sigins/0/on")), m_connection(connection) {
  // On other families m_switched stays false, so the destructor writes nothing.
  if (deviceFamily != static_cast<int>(LQ)) return;
  m_connection.setInt(m_path, 0);
  m_switched = true;
}

SetVoltageInputOff::~SetVoltageInputOff() {
  if (!m_switched) return;
  restoreOrWarn("Could not turn voltage on after 2T compensation.", [this] { m_connection.setInt(m_path, 1); });
}

SetTwoTerminalMode::SetTwoTerminalMode(const std::string& deviceId, CoreConnection& connection)
    : m_path(devicePath(deviceId, "/$device$/imps/0/mode")), m_connection(connection) {
  // Writes 1 without reading the previous mode.
  m_connection.setInt(m_path, 1);
}

SetTwoTerminalMode::~SetTwoTerminalMode() {
  restoreOrWarn("Could not change impedance mode after compensation.", [this] { m_connection.setInt(m_path, 0); });
}

}  // namespace impl
}  // namespace quelmar
