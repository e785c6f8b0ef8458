/*
 * Fills a DeviceParams record with one device family's constants. Each family has one constexpr
 * column of signal-path delays, bandwidths, rate limits and loop sign, which is copied field by
 * field into the record. Each family also has two selector tables, given as integer pairs and
 * turned into maps of the input and output signal enums. setDeviceType picks the family from the
 * type string, and the order of its tests decides which family wins when several would match.
 */
#include "DeviceParams.h"

#include "QMException.h"
#include "QMLog.h"

#include <boost/algorithm/string/predicate.hpp>

#include <initializer_list>
#include <locale>
#include <utility>

namespace quelmar {

namespace device_params_tables {

// One column of per-family constants; the selector maps follow the column.
struct FamilyColumn {
  double filteredInputDelay;
  double filteredInputBandwidth;
  double outputFilterDelay;
  double outputFilterBandwidth;
  double demodInputDelay;
  double directInputDelay;
  double demodulatorDelay;
  double outputDelay;
  double harmonicOutputDelay;
  double maxDerivativeBandwidth;
  double maxPidRate;
  double maxBandwidth;
  bool phaseInverted;
};

// Aggregate order must follow the FamilyColumn members exactly, ending with phaseInverted; a
// swapped pair of doubles would compile silently.
constexpr FamilyColumn kVrz{1e-6, 1e5, 1.1e-6, 7e6, 2e-7, 2e-8, 1.2e-6, 2e-7, 1.6e-7, 1.4e7, 14062500.0, 6e8, true};
constexpr FamilyColumn kLq{8e-7, 5e6, 4e-6, 1.2e5, 2.5e-7, 5.5e-8, 8.5e-7, 5e-7, 3.1e-7, 4.28e6, 15e6 / 7.0, 5e6, true};
constexpr FamilyColumn kPx2Pll{4.89e-6, 1e5,  1.1e-6, 2e5,         1.01e-7, 2.4e-8, 1.533e-6,
                               2e-6,    2e-7, 1e6,    35e6 / 19.0, 5e7,     false};
constexpr FamilyColumn kPx2{1e-6, 1e5, 1.1e-6, 2e5, 2e-7, 2.4e-8, 4.8e-6, 2e-6, 3e-7, 1e6, 426000.0, 5e7, true};

using InputMap = std::map<int64_t, PidInputSignalType_enum>;
using OutputMap = std::map<int64_t, PidOutputSignalType_enum>;

// emplace keeps the first pair for a repeated selector, so a later duplicate in the list would be
// ignored.
InputMap inputMap(std::initializer_list<std::pair<int64_t, int64_t>> entries) {
  InputMap map;
  for (const auto& entry : entries) map.emplace(entry.first, static_cast<PidInputSignalType_enum>(entry.second));
  return map;
}

OutputMap outputMap(std::initializer_list<std::pair<int64_t, int64_t>> entries) {
  OutputMap map;
  for (const auto& entry : entries) map.emplace(entry.first, static_cast<PidOutputSignalType_enum>(entry.second));
  return map;
}

// Touches neither deviceType nor the selector maps; the caller sets those separately.
void applyColumn(DeviceParams& params, const FamilyColumn& column) {
  params.filteredInputDelay = column.filteredInputDelay;
  params.filteredInputBandwidth = column.filteredInputBandwidth;
  params.outputFilterDelay = column.outputFilterDelay;
  params.outputFilterBandwidth = column.outputFilterBandwidth;
  params.demodInputDelay = column.demodInputDelay;
  params.directInputDelay = column.directInputDelay;
  params.demodulatorDelay = column.demodulatorDelay;
  params.outputDelay = column.outputDelay;
  params.harmonicOutputDelay = column.harmonicOutputDelay;
  params.maxDerivativeBandwidth = column.maxDerivativeBandwidth;
  params.maxPidRate = column.maxPidRate;
  params.maxBandwidth = column.maxBandwidth;
  params.phaseInverted = column.phaseInverted;
}

}  // namespace device_params_tables

void DeviceParams::setDeviceType(const std::string& type) {
  namespace tables = device_params_tables;
  deviceType = type;
  // Cleared before matching, so an unknown type leaves both maps empty. The numeric fields keep
  // their previous family's values or the defaults.
  inputSignalTypes.clear();
  outputSignalTypes.clear();
  // VRZ and LQ are matched in exact case on purpose; the PX2 family in any case.
  const std::locale locale;
  if (boost::algorithm::starts_with(type, "VRZ")) {
    tables::applyColumn(*this, tables::kVrz);
    // Selectors 6 and 7 map to types 8 and 9, which the loop model handles like a demodulated
    // input.
    inputSignalTypes = tables::inputMap({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}});
    // Selectors absent here, such as 4 or 6, stay unsupported because lookups use find.
    outputSignalTypes = tables::outputMap({{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {11, 0}});
  } else if (boost::algorithm::starts_with(type, "LQ")) {
    tables::applyColumn(*this, tables::kLq);
    inputSignalTypes = tables::inputMap({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}});
    outputSignalTypes = tables::outputMap({{0, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}});
  } else if (boost::algorithm::iequals(type, "PX2PLL", locale)) {
    tables::applyColumn(*this, tables::kPx2Pll);
    inputSignalTypes = tables::inputMap({{3, 0}});
    outputSignalTypes = tables::outputMap({{0, 1}});
  } else if (boost::algorithm::istarts_with(type, "PX2", locale) ||
             boost::algorithm::iequals(type, "DEFAULT", locale)) {
    tables::applyColumn(*this, tables::kPx2);
    inputSignalTypes =
        tables::inputMap({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}});
    outputSignalTypes = tables::outputMap({{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}});
  } else {
    QM_LOG(logging::error) << "Device has unknown device type '" << type << "'.";
    // deviceType already holds the rejected string when this throws.
    QM_THROW(QMAPIException("Unknown device type."));
  }
}

}  // namespace quelmar
