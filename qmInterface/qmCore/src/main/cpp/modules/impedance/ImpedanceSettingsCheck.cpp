// The impedance unit's settings that must stay the same over a compensation: recorded
// at its first step, put back at the start of later steps, and invalidating the
// compensation when they changed during a step.
#include "ImpedanceModuleImpl.h"

#include "QMLog.h"

#include <cmath>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

namespace {

/// How a setting is compared and restored.
enum class SettingKind {
  Number,         ///< compared as doubles, restored to the snapshot
  VoltageInvert,  ///< set or not; restored to what the compensation started with
  CurrentInvert,
  InputNumber,    ///< compared as 32-bit numbers, restored to the snapshot
};

/// One setting of CompensationSettings: its node and the line that names its change.
struct SettingRow {
  const char* path;
  const char* line;
  SettingKind kind;
};

// In the order the checks report them.
const SettingRow kSettingRows[] = {
    {"/$device$/imps/0/mode", "\nPlease do not change 2T/4T mode during compensation.", SettingKind::Number},
    {"/$device$/imps/0/auto/inputrange", "\nPlease do not enable or disable autoranging during compensation.",
     SettingKind::Number},
    {"/$device$/system/impedance/calib/cablelength", "\nPlease do not change the cable length during compensation.",
     SettingKind::Number},
    {"/$device$/imps/0/calib/internal/enable",
     "\nPlease do not enable or disable internal calibration during compensation.", SettingKind::Number},
    {"/$device$/imps/0/calib/user/enable", "\nPlease do not enable or disable user compensation during compensation.",
     SettingKind::Number},
    {"/$device$/imps/0/voltage/invert", "\nPlease do not enable or disable voltage invert during compensation.",
     SettingKind::VoltageInvert},
    {"/$device$/imps/0/current/invert", "\nPlease do not enable or disable current invert during compensation.",
     SettingKind::CurrentInvert},
    {"/$device$/imps/0/voltage/inputselect", "\nPlease do not change the voltage input during compensation.",
     SettingKind::InputNumber},
    {"/$device$/imps/0/current/inputselect", "\nPlease do not change the current input during compensation.",
     SettingKind::InputNumber},
};
constexpr std::size_t kSettingCount = sizeof(kSettingRows) / sizeof(kSettingRows[0]);

constexpr double kSettingTolerance = 1e-12;

/// The value row i of kSettingRows is compared with; inverts as 0 or 1.
int64_t snapshotValue(const CompensationSettings& s, std::size_t row) {
  const int64_t values[kSettingCount] = {s.impedanceMode,   s.autoInputRange,     s.cableLength,
                                         s.internalCalibEnable, s.userCalibEnable, s.voltageInverted ? 1 : 0,
                                         s.currentInverted ? 1 : 0, s.voltageInputSelection,
                                         s.currentInputSelection};
  return values[row];
}

bool settingChanged(const SettingRow& row, int64_t snapshot, int64_t read) {
  if (row.kind == SettingKind::InputNumber) return static_cast<int32_t>(snapshot) != static_cast<int32_t>(read);
  const double s = static_cast<double>(snapshot);
  const double v = static_cast<double>(read);
  // Relative to the snapshot's size: a negative snapshot must not count as changed
  // while the device still holds it.
  return std::fabs(s - v) > kSettingTolerance * std::fabs(s);
}

}  // namespace

void ImpedanceModuleImpl::updateAuxInputFlags() {
  // Input numbers 8 and above are the auxiliary inputs.
  currentInputIsAux = currentInputSelect > 7;
  voltageInputIsAux = voltageInputSelect > 7;
}

void ImpedanceModuleImpl::snapshotCompensationSettings() {
  auto read = [this](const char* pathTemplate) { return connection().getInt(devicePath(pathTemplate)); };
  CompensationSettings& s = compensationSettings;
  s.impedanceMode = read("/$device$/imps/0/mode");
  s.autoInputRange = read("/$device$/imps/0/auto/inputrange");
  s.cableLength = read("/$device$/system/impedance/calib/cablelength");
  s.internalCalibEnable = read("/$device$/imps/0/calib/internal/enable");
  s.userCalibEnable = read("/$device$/imps/0/calib/user/enable");
  s.voltageInverted = read("/$device$/imps/0/voltage/invert") != 0;
  s.currentInverted = read("/$device$/imps/0/current/invert") != 0;
  s.currentInputSelection = static_cast<int32_t>(read("/$device$/imps/0/current/inputselect"));
  s.voltageInputSelection = static_cast<int32_t>(read("/$device$/imps/0/voltage/inputselect"));
  updateAuxInputFlags();
}

bool ImpedanceModuleImpl::checkCompensationSettings(bool reset) {
  std::string lines;
  bool resetDone = false;
  bool invalid = false;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const SettingRow& row = kSettingRows[i];
    const std::string path = devicePath(row.path);
    int64_t read = connection().getInt(path);
    // An invert counts as set or not, whatever number the device holds.
    const bool invert = row.kind == SettingKind::VoltageInvert || row.kind == SettingKind::CurrentInvert;
    if (invert) read = read != 0 ? 1 : 0;
    const int64_t snapshot = snapshotValue(compensationSettings, i);
    if (!settingChanged(row, snapshot, read)) continue;
    lines += row.line;
    if (reset) {
      int64_t restore = snapshot;
      if (row.kind == SettingKind::VoltageInvert) restore = voltageInvert ? 1 : 0;
      if (row.kind == SettingKind::CurrentInvert) restore = currentInvert ? 1 : 0;
      connection().setInt(path, restore);
      resetDone = true;
    } else {
      invalid = true;
    }
  }
  if (invalid) {
    const std::string text = "Calibration data were invalidated as some settings changed during compensation." + lines;
    status.messages.clear();
    completedSteps = 0;
    appendMessage(status.messages, kImpedanceInfo, text);
    QM_LOG(logging::status) << text;
    return true;
  }
  if (resetDone) {
    const std::string text = "Reseted following parameters as they were changed between compensation steps:" + lines;
    appendMessage(status.messages, kImpedanceInfo, text);
    QM_LOG(logging::status) << text;
  }
  return false;
}

}  // namespace impl
}  // namespace quelmar
